#!/usr/bin/env python3
"""WebAssembly modules run by a plain Node.js host print what the x64 build prints.

Every programs/*.kvor (and each golden program that GOLDEN names) is built twice with kvorc: for the host by the
default x64 generator (--run), and as a module with --target wasm32-unknown-unknown, which the shipped host
scripts/wasm_host.cjs runs. An AArch64 build names the object file it writes.
The program's standard output and exit status must agree, and the run-time error lines
(`kvor: ...`) on standard error must be exactly the module's. Every module exports exactly the names that
README's WebAssembly section lists, no more.
Usage: check_wasm.py KVORC
"""
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
HOST = os.path.join(ROOT, "scripts", "wasm_host.cjs")
HOST_TABLE = os.path.join(ROOT, "compiler", "src", "driver", "wasm_host_functions.def")
README = os.path.join(ROOT, "README.md")

# Golden programs (paths from the repository's root) that a module runs as the host build does.
GOLDEN = ["tests/golden/run/globals_constant_initialisers.kvor", "examples/debug/dbgsample.kvor"] + [
    # Integer arithmetic's checks and policies, downcasts, assert and the float functions
    # the host gives: what they print and the line each failure ends with.
    "tests/golden/run/" + name + ".kvor" for name in (
        "arithmetic", "division_policies", "error_divide_by_zero", "division_minus_one_wide", "error_overflow",
        "error_overflow_wide", "integer_policy_matrix", "builtin_results_beyond_signed", "error_float_cast_checked",
        "class_casts", "class_cast_failure", "class_cast_failure_generic", "error_assert", "contracts_properties",
        "conversion_unsigned_floats", "float_compound_policies", "error_match_no_arm")]

# Programs that need what the host lacks: the build refuses them and names the functions.
REFUSED = [
    ("list", "void Main() { list<int> xs = new list<int>(); xs.Add(1); println(xs.Length); }\n", "kvor_list_new"),
    ("concat", 'void Main() { string s = "a"; int n = 2; println(s + n); }\n', "kvor_str_concat"),
    ("task", "int f() { return 1; }\nvoid Main() { var t = spawn { return f(); }; println(await t); }\n", "kvor_"),
    ("ord", 'void Main() { string s = "A"; println(ord(s)); }\n', "kvor_str_ord"),
    ("sin", "void Main() { double x = 0.5; println(sin(x)); }\n", "kvor_sin"),
    ("extern", 'extern "m" double cbrt(double x);\nvoid Main() { println(cbrt(27.0)); }\n', "cbrt"),
    ("shared", "void Main() { shared int s = 6; println(s); }\n", "kvor_shared_release"),
    ("gc_pressure", "void Main() { println(gc_pressure()); }\n", "kvor_gc_pressure"),
]


def readme_exports():
    """The names README's WebAssembly section says a module exports: the quoted words of
    its sentence "... exports exactly `a` and `b`:" (up to the first colon or semicolon)."""
    with open(README, encoding="utf-8") as f:
        text = f.read()
    section = text[text.index("## WebAssembly"):]
    sentence = re.search(r"exports exactly (.*?)[;:]", section, re.S)
    return re.findall(r"`(\w+)`", sentence.group(1)) if sentence else []


def run(argv, cwd):
    return subprocess.run(argv, cwd=cwd, capture_output=True, text=True, timeout=120)


def program_lines(text):
    return [line for line in text.splitlines() if not line.startswith("kvorc: ")]


def check_program(kvorc, source, tmp, exports):
    """Builds `source` for the host and as a WebAssembly module and runs both: None when
    the module prints and ends as the host build does, else the failure's text."""
    name = os.path.basename(source)
    stem = name[:-5]
    host = run([kvorc, source, "--run", "-o", os.path.join(tmp, stem)], tmp)
    built = run([kvorc, source, "--target", "wasm32-unknown-unknown", "-o", os.path.join(tmp, stem)], tmp)
    if built.returncode != 0:
        return f"FAIL {name}: wasm build failed\n{built.stdout}{built.stderr}"
    module = run(["node", HOST, os.path.join(tmp, stem + ".wasm")] + exports, tmp)
    problems = []
    if program_lines(module.stdout) != program_lines(host.stdout):
        problems.append(f"stdout: host {program_lines(host.stdout)} module {program_lines(module.stdout)}")
    if module.returncode != host.returncode:
        problems.append(f"exit: host {host.returncode} module {module.returncode} {module.stderr.strip()}")
    errors = [line for line in host.stderr.splitlines() if line.startswith("kvor: ")]
    if errors != module.stderr.splitlines():
        problems.append(f"stderr: host {errors!r} module {module.stderr.splitlines()!r}")
    return f"FAIL {name}: " + "; ".join(problems) if problems else None


def main():
    kvorc = os.path.abspath(sys.argv[1])
    programs = sorted(os.path.join(HERE, "programs", f) for f in os.listdir(os.path.join(HERE, "programs"))
                      if f.endswith(".kvor"))
    programs += [os.path.join(ROOT, *name.split("/")) for name in GOLDEN]
    failures = 0
    exports = readme_exports()
    if not exports:
        failures += 1
        print(f"FAIL README names the exports {exports}")
    with tempfile.TemporaryDirectory() as tmp:
        # The programs are checked side by side (each in files of its own name): the
        # suite's other tests run beside this one from its start to its end.
        with ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0))) as pool:
            reports = list(pool.map(lambda source: check_program(kvorc, source, tmp, exports), programs))
        for report in reports:
            if report:
                failures += 1
                print(report)
        # The build knows exactly the functions the host gives.
        with open(HOST, encoding="utf-8") as f:
            host_text = f.read()
        host_object = host_text[host_text.index("const host = {"):host_text.index("};", host_text.index("const host = {"))]
        given = set(re.findall(r"^  (\w+):", host_object, re.M))
        with open(HOST_TABLE, encoding="utf-8") as f:
            table = set(re.findall(r"^KVOR_WASM_HOST_FUNCTION\((\w+)\)", f.read(), re.M))
        if given != table:
            failures += 1
            print(f"FAIL host table: only in the host {sorted(given - table)}, only in the table {sorted(table - given)}")
        for stem, text, needed in REFUSED:
            source = os.path.join(tmp, "refused_" + stem + ".kvor")
            with open(source, "w", encoding="utf-8") as f:
                f.write(text)
            built = run([kvorc, source, "--target", "wasm32-unknown-unknown"], tmp)
            if (built.returncode != 1 or "does not provide: " + needed not in built.stderr
                    or "WASM module generated" in built.stdout or os.path.exists(source[:-5] + ".wasm")):
                failures += 1
                print(f"FAIL refused {stem}: exit {built.returncode}\n{built.stdout}{built.stderr}")
        # Another cross target writes an object file: the line names that file, and the
        # target it is for.
        source = os.path.join(HERE, "programs", "arith_loops_recursion.kvor")
        cross = run([kvorc, source, "--target", "aarch64-linux-gnu", "-o", os.path.join(tmp, "cross")], tmp)
        obj = os.path.join(tmp, "cross.cross.o")
        if (cross.returncode != 0 or not os.path.exists(obj) or not cross.stdout.startswith(
                f"kvorc: object file '{obj}' gerado para o alvo 'aarch64-linux-gnu' (-O0")):
            failures += 1
            print(f"FAIL aarch64 object: exit {cross.returncode}\n{cross.stdout}{cross.stderr}")
    total = len(programs) + 3 + len(REFUSED)
    print(f"{total - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
