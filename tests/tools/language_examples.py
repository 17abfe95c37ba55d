"""Builds and runs the checked example programs of docs/LANGUAGE.md.

A checked example is a ```kvor block right after a line `<!-- checked -->`; it is a whole
program. A line of it whose comment reads `// refused: TEXT` shows code the compiler
refuses: the program without those lines must build on the x64 back end (the default)
and on `--backend llvm` and run with exit status 0, printing exactly the ```text block
that follows the program, when there is one; each refused line, put back alone into that
program, must make the default build fail with TEXT in the compiler's output.
"""
import re
import subprocess
import tempfile
from pathlib import Path

MARKER = "<!-- checked -->"
REFUSED = re.compile(r"//\s*refused:\s*(.*?)\s*$")
BACK_ENDS = (("x64", []), ("llvm", ["--backend", "llvm"]))
BUILD_TIMEOUT = 600
RUN_TIMEOUT = 120


class Example:
    def __init__(self, line, code, output):
        self.line = line        # line of the ```kvor fence in the document, from 1
        self.code = code        # the block's lines
        self.output = output    # the expected stdout lines, or None

    def program(self, keep=None):
        """The program without its refused lines, except the one at index keep, put back
        without its comment (the compiler quotes the line, which must not supply the text)."""
        lines = []
        for i, text in enumerate(self.code):
            refused = REFUSED.search(text)
            if i == keep:
                lines.append(text[:refused.start()].rstrip())
            elif not refused:
                lines.append(text)
        return "\n".join(lines) + "\n"

    def refusals(self):
        return [(i, REFUSED.search(text).group(1)) for i, text in enumerate(self.code)
                if REFUSED.search(text)]


def fenced(lines, start, info):
    """The lines of the fenced block opening at lines[start] with info, and the index past it."""
    if start >= len(lines) or lines[start].strip() != "```" + info:
        return None, start
    end = start + 1
    while end < len(lines) and lines[end].strip() != "```":
        end += 1
    return lines[start + 1:end], end + 1


def examples(doc):
    lines = doc.splitlines()
    found, problems = [], []
    for i, text in enumerate(lines):
        if text.strip() != MARKER:
            continue
        code, after = fenced(lines, i + 1, "kvor")
        if code is None:
            problems.append("line %d: %s is not followed by a ```kvor block" % (i + 1, MARKER))
            continue
        while after < len(lines) and not lines[after].strip():
            after += 1
        output, _ = fenced(lines, after, "text")
        found.append(Example(i + 2, code, output))
    return found, problems


def build(kvorc, source, exe, flags):
    done = subprocess.run([str(kvorc), str(source), "-o", str(exe)] + flags,
                          capture_output=True, text=True, timeout=BUILD_TIMEOUT)
    return done.returncode, done.stdout + done.stderr


def check_runs(kvorc, example, work):
    problems = []
    source = work / "example.kvor"
    source.write_text(example.program(), encoding="utf-8")
    for name, flags in BACK_ENDS:
        exe = work / ("example_" + name)
        status, text = build(kvorc, source, exe, flags)
        if status != 0:
            problems.append("example at line %d does not build (%s):\n%s" % (example.line, name, text))
            continue
        run = subprocess.run([str(exe)], capture_output=True, text=True, timeout=RUN_TIMEOUT, cwd=work)
        if run.returncode != 0:
            problems.append("example at line %d exits with %d (%s):\n%s"
                            % (example.line, run.returncode, name, run.stdout + run.stderr))
        elif example.output is not None and run.stdout.splitlines() != example.output:
            problems.append("example at line %d prints (%s):\n%s" % (example.line, name, run.stdout))
    return problems


def check_refusals(kvorc, example, work):
    problems = []
    for index, text in example.refusals():
        source = work / "refused.kvor"
        source.write_text(example.program(keep=index), encoding="utf-8")
        status, out = build(kvorc, source, work / "refused", [])
        where = "line %d" % (example.line + 1 + index)
        if status == 0:
            problems.append("%s builds, though marked refused" % where)
        elif text not in out:
            problems.append("%s is refused without '%s':\n%s" % (where, text, out))
    return problems


def check(doc, kvorc):
    """Every problem found in the document's checked examples, as text."""
    found, problems = examples(doc)
    with tempfile.TemporaryDirectory(prefix="kvor_tour_") as tmp:
        work = Path(tmp)
        for example in found:
            problems += check_runs(kvorc, example, work)
            problems += check_refusals(kvorc, example, work)
    return problems
