#!/usr/bin/env python3
"""kvorc compiles very long flat operator chains without running out of stack.

Builds programs whose one expression has 10,000 and 100,000 terms (a + b + c ...,
and a mixed chain of arithmetic, comparison and logical operators), runs them with
`kvorc --run` and checks what they print.

  deep_input.py KVORC
"""
import os
import subprocess
import sys
import tempfile


def program(terms):
    plus = " + ".join(["1"] * terms)
    mixed = " && ".join(["x > 0"] * (terms // 10))
    return ("void Main() {\n"
            "    int<64> x = %s;\n"
            "    bool all = %s;\n"
            "    println(x, \" \", all);\n"
            "}\n") % (plus, mixed)


def main():
    kvorc = os.path.abspath(sys.argv[1])
    failed = False
    with tempfile.TemporaryDirectory(prefix="kvor-deep-") as tmp:
        for terms in (10000, 100000):
            source = os.path.join(tmp, "deep%d.kvor" % terms)
            with open(source, "w", encoding="utf-8") as f:
                f.write(program(terms))
            run = subprocess.run([kvorc, source, "--run", "-o", os.path.join(tmp, "deep%d" % terms)],
                                 cwd=tmp, capture_output=True, text=True, timeout=600)
            last = run.stdout.strip().splitlines()[-1:] if run.stdout.strip() else []
            expected = ["%d true" % terms]
            if run.returncode != 0 or last != expected:
                failed = True
                print("FAIL %d terms: exit %d, last line %r, expected %r" % (terms, run.returncode, last, expected))
                print(run.stderr[-2000:])
            else:
                print("ok %d terms" % terms)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
