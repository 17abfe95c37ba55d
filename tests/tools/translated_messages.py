#!/usr/bin/env python3
"""What --language translates: kvorc builds a table of faulty programs under en, es and
ptbr. A catalogued text reads differently in each language; every other text is the same
Portuguese in all three and only the words that open the line change. The README's
`--language` row and `kvorc --help` must say so: each case names the words by which they
list it, among the translated texts or among those that stay Portuguese.
Usage: translated_messages.py KVORC README
"""
import os
import re
import subprocess
import sys
import tempfile

LANGUAGES = ("en", "es", "ptbr")
# The words that open a diagnostic, per language: catalogued.
OPENINGS = {
    "syntax": ("syntax error: ", "error de sintaxis: ", "erro de sintaxe: "),
    "semantic": ("semantic error: ", "error semántico: ", "erro semântico: "),
}

# (label, program, translated, opening, words in the README row and --help, words that
# must not stand among the translated texts). For a translated case the whole line
# differs between languages; for another, the text after its opening (the syntax error's
# "(found ...)" frame taken off) is the same.
CASES = [
    ("missing module", "import nosuchmod;\nvoid Main() {\n}\n", True, None, "module", None),
    ("local arrays past the stack", "int f() {\n    int[300000] a;\n    int[300000] b;\n    return a[0] + b[0];\n}\n"
     "void Main() { println(f()); }\n", True, "semantic", "local arrays", None),
    ("break outside a loop", "void Main() {\n    break;\n}\n", True, "semantic", "outside a loop", None),
    ("continue outside a loop", "void Main() {\n    continue;\n}\n", True, "semantic", "outside a loop", None),
    ("syntax error", "void Main() {\n    int x = ;\n}\n", False, "syntax", "texts of syntax", "syntax errors,"),
    ("unknown name", "void Main() {\n    int a = 1;\n    println(zz);\n}\n", False, "semantic", "semantic errors",
     "undeclared"),
    ("duplicate local", "void Main() {\n    int a = 1;\n    int a = 2;\n}\n", False, "semantic", "semantic errors",
     "duplicate"),
    ("argument count", "int two(int a, int b) { return a + b; }\nvoid Main() {\n    println(two(1));\n}\n", False,
     "semantic", "semantic errors", "argument"),
    ("initialiser type", 'void Main() {\n    int x = "s";\n}\n', False, "semantic", "semantic errors", "mismatch"),
    ("duplicate function", "int f() { return 1; }\nint f() { return 2; }\nvoid Main() { }\n", False, "semantic",
     "semantic errors", "duplicate"),
]


def diagnostic(kvorc, source, language, tmp):
    """The first line kvorc writes on standard error for `source`, without its file prefix."""
    r = subprocess.run([kvorc, source, "--language", language, "-o", os.path.join(tmp, "out")], cwd=tmp,
                       capture_output=True, text=True, timeout=120)
    lines = r.stderr.splitlines()
    if r.returncode != 1 or not lines:
        return None
    return re.sub(r"^\S+\.kvor:[\d:]+ ", "", lines[0])


def claim_parts(text, translated_end, portuguese_start):
    """The part of a help text that lists translated texts, and the part that lists the
    Portuguese ones."""
    end = text.index(translated_end)
    return text[:end], text[text.index(portuguese_start, end):]


def main():
    kvorc, readme = os.path.abspath(sys.argv[1]), sys.argv[2]
    with open(readme, encoding="utf-8") as f:
        row = next(line for line in f if line.startswith("| `--language"))
    usage = subprocess.run([kvorc, "--help"], capture_output=True, text=True, timeout=60).stdout
    usage = " ".join(usage[usage.index("--language"):].split("\n  -v")[0].split())
    claims = {"README": claim_parts(row, "Every other text", "Every other text"),
              "--help": claim_parts(usage, "; ", "; ")}
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for label, program, translated, opening, words, not_translated in CASES:
            source = os.path.join(tmp, "case.kvor")
            with open(source, "w", encoding="utf-8") as f:
                f.write(program)
            texts = [diagnostic(kvorc, source, language, tmp) for language in LANGUAGES]
            if None in texts:
                failures.append(f"{label}: no diagnostic in some language: {texts}")
                continue
            if opening:
                if not all(t.startswith(o) for t, o in zip(texts, OPENINGS[opening])):
                    failures.append(f"{label}: openings {texts}")
                    continue
                texts = [t[len(o):] for t, o in zip(texts, OPENINGS[opening])]
            bodies = [re.sub(r" \((found|encontrado) .*\)$", "", t) for t in texts]
            if translated and len(set(texts)) != len(texts):
                failures.append(f"{label}: a catalogued text reads alike in two languages: {texts}")
            if not translated and len(set(bodies)) != 1:
                failures.append(f"{label}: the text changes with the language: {texts}")
            for where, (listed, portuguese) in claims.items():
                if words not in (listed if translated else portuguese):
                    failures.append(f"{label}: {where} does not list '{words}' among the "
                                    f"{'translated' if translated else 'Portuguese'} texts")
                if not_translated and not_translated in listed:
                    failures.append(f"{label}: {where} lists '{not_translated}' among the translated texts")
    for failure in failures:
        print("FAIL " + failure)
    failed = {failure.split(":")[0] for failure in failures}
    print(f"{len(CASES) - len(failed)} passed, {len(failed)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
