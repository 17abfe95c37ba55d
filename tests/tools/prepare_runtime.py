#!/usr/bin/env python3
"""Brings the runtime objects that kvorc keeps beside the runtime sources up to date, once,
before the tests that build programs run (the suite's `kvor_runtime` fixture).

kvorc compiles the runtime when its kept object is older than a source; concurrent builds
wait for the one that compiles it. Without this step that compile, minutes long on a
loaded machine, would fall inside the time limit of whichever test case came first. Here
it runs alone and without a time limit: a program is built through each flavour's path,
the x64 back end (the Microsoft-convention object) and the LLVM back end (the native one).

  prepare_runtime.py --kvorc PATH
"""
import argparse
import os
import subprocess
import sys
import tempfile

PROGRAM = 'void Main() { println("runtime ready"); }\n'
FLAVOURS = [("x64", []), ("native", ["--backend", "llvm"])]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kvorc", required=True)
    a = ap.parse_args()
    kvorc = os.path.abspath(a.kvorc)
    with tempfile.TemporaryDirectory(prefix="kvor-runtime-") as tmp:
        with open(os.path.join(tmp, "ready.kvor"), "w", encoding="utf-8") as f:
            f.write(PROGRAM)
        for flavour, args in FLAVOURS:
            proc = subprocess.run([kvorc, "ready.kvor", "--run", *args], cwd=tmp, capture_output=True, text=True,
                                  stdin=subprocess.DEVNULL)
            if proc.returncode != 0 or "runtime ready" not in proc.stdout:
                print("FAIL: the %s runtime: exit %d\nstdout:\n%s\nstderr:\n%s" %
                      (flavour, proc.returncode, proc.stdout, proc.stderr))
                return 1
            print("%s runtime ready" % flavour)
    return 0


if __name__ == "__main__":
    sys.exit(main())
