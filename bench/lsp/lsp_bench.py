#!/usr/bin/env python3
"""Latency of `kvorc --lsp` on a generated program of 10,000 lines (and of 5,000, to show
how each request grows with the file), next to `kvorc --dump-hir` of the same file.

Prints the median of several runs of: didChange -> publishDiagnostics with a clean text
and with a broken one, hover, definition, references, documentSymbol, completion (where
an expression starts, and after a local's dot) and inlayHint. Nothing here is a test:
timings depend on the machine.

Usage: bench/lsp/lsp_bench.py [path/to/kvorc] [--runs N]"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "lsp"))
from lsp_session import Session, file_uri  # noqa: E402

CHUNK = """class Item{i} {{
    int value;
    int weight;
    Item{i}(int v) {{ value = v; weight = v * 2; }}
    int total() {{ return value + weight; }}
}}

int compute{i}(int a, int b) {{
    var sum = a + b;
    var scaled = sum * {factor};
    if (scaled > 100) {{
        var capped = 100;
        return capped;
    }}
    return scaled;
}}

int global{i} = {i};
"""

MAIN = """void Main() {{
    Item0 first = new Item0(3);
    var result = compute{last}(first.total(), global0);
    println(result);
}}
"""


def generate(lines):
    """A program of about `lines` lines; returns (text, number of chunks)."""
    per_chunk = CHUNK.count("\n")
    chunks = max(1, (lines - 5) // per_chunk)
    parts = [CHUNK.format(i=i, factor=i % 7 + 1) for i in range(chunks)]
    parts.append(MAIN.format(last=chunks - 1))
    return "".join(parts), chunks


def median_ms(samples):
    return statistics.median(samples) * 1000.0


def time_dump_hir(kvorc, path, runs):
    samples = []
    for _ in range(runs):
        start = time.perf_counter()
        proc = subprocess.run([kvorc, path, "--dump-hir"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        samples.append(time.perf_counter() - start)
        if proc.returncode != 0:
            sys.exit("kvorc --dump-hir failed: " + proc.stderr.decode("utf-8", "replace"))
    return median_ms(samples)


def position(text, needle, offset=0):
    index = text.index(needle) + offset
    line = text.count("\n", 0, index)
    return {"line": line, "character": index - (text.rfind("\n", 0, index) + 1)}


def measure(kvorc, lines, runs, workdir):
    text, chunks = generate(lines)
    path = os.path.join(workdir, "bench%d.kvor" % lines)
    with open(path, "w") as f:
        f.write(text)
    figures = {"lines": text.count("\n"), "dump-hir": time_dump_hir(kvorc, path, runs)}

    uri = file_uri(path)
    session = Session(kvorc, cwd=workdir)
    try:
        session.open(uri, text)
        broken = text.replace("    println(result);", "    println(result)")
        version = [2]

        def change(new_text, expect_errors):
            session.notify("textDocument/didChange", {"textDocument": {"uri": uri, "version": version[0]},
                                                      "contentChanges": [{"text": new_text}]})
            version[0] += 1
            start = time.perf_counter()
            body = session.next_body()  # the publication ends the handling of the change
            elapsed = time.perf_counter() - start
            assert b"publishDiagnostics" in body and (b'"diagnostics":[]' not in body) == expect_errors, body[:200]
            return elapsed

        # A trailing comment makes every clean text differ from the one before.
        figures["didChange clean"] = median_ms([change(text + "// %d\n" % n, False) for n in range(runs)])
        figures["didChange broken"] = median_ms([change(broken + "// %d\n" % n, True) for n in range(runs)])
        change(text, False)

        def request(method, params):
            samples = []
            for _ in range(runs):
                start = time.perf_counter()
                session.request(method, params)
                samples.append(time.perf_counter() - start)
            return median_ms(samples)

        at = lambda needle, offset: {"textDocument": {"uri": uri}, "position": position(text, needle, offset)}
        call = "compute%d(first" % (chunks - 1)
        figures["hover"] = request("textDocument/hover", at(call, 2))
        figures["definition"] = request("textDocument/definition", at(call, 2))
        figures["references"] = request("textDocument/references", at("int weight;", 5))
        figures["documentSymbol"] = request("textDocument/documentSymbol", {"textDocument": {"uri": uri}})
        figures["completion"] = request("textDocument/completion", at(call, 0))
        figures["completion ."] = request("textDocument/completion", at("first.total()", 6))
        figures["inlayHint"] = request("textDocument/inlayHint", {"textDocument": {"uri": uri}})
        session.close()
    finally:
        session.kill()
    return figures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kvorc", nargs="?", default=os.path.join(HERE, "..", "..", "build", "kvorc"))
    parser.add_argument("--runs", type=int, default=9)
    args = parser.parse_args()
    kvorc = os.path.abspath(args.kvorc)
    with tempfile.TemporaryDirectory() as workdir:
        small = measure(kvorc, 5000, args.runs, workdir)
        large = measure(kvorc, 10000, args.runs, workdir)
    print("median latency in ms over %d runs (10k/5k: growth when the file doubles)" % args.runs)
    print("%-18s %10s %10s %8s %14s" % ("", "%d lines" % small["lines"], "%d lines" % large["lines"], "10k/5k",
                                        "/ dump-hir 10k"))
    for key in ["dump-hir", "didChange clean", "didChange broken", "hover", "definition", "references",
                "documentSymbol", "completion", "completion .", "inlayHint"]:
        print("%-18s %10.2f %10.2f %8.2f %14.2f" % (key, small[key], large[key], large[key] / small[key],
                                                   large[key] / large["dump-hir"]))


if __name__ == "__main__":
    main()
