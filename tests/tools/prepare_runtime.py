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
from concurrent.futures import ThreadPoolExecutor

PROGRAM = 'void Main() { println("runtime ready"); }\n'
FLAVOURS = [("x64", []), ("native", ["--backend", "llvm"])]


def build(kvorc, tmp, flavour, args):
    """Builds and runs the program through one flavour's path, in a directory of its own;
    returns its exit status, standard output and standard error."""
    directory = os.path.join(tmp, flavour)
    os.mkdir(directory)
    with open(os.path.join(directory, "ready.kvor"), "w", encoding="utf-8") as f:
        f.write(PROGRAM)
    proc = subprocess.run([kvorc, "ready.kvor", "--run", *args], cwd=directory, capture_output=True, text=True,
                          stdin=subprocess.DEVNULL)
    return proc.returncode, proc.stdout, proc.stderr


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kvorc", required=True)
    a = ap.parse_args()
    kvorc = os.path.abspath(a.kvorc)
    with tempfile.TemporaryDirectory(prefix="kvor-runtime-") as tmp:
        # The two flavours compile side by side: nothing else of the suite runs before
        # them but the unit tests.
        with ThreadPoolExecutor(max_workers=len(FLAVOURS)) as pool:
            results = list(pool.map(lambda f: build(kvorc, tmp, *f), FLAVOURS))
        for (flavour, _), (code, out, err) in zip(FLAVOURS, results):
            if code != 0 or "runtime ready" not in out:
                print("FAIL: the %s runtime: exit %d\nstdout:\n%s\nstderr:\n%s" % (flavour, code, out, err))
                return 1
            print("%s runtime ready" % flavour)
    return 0


if __name__ == "__main__":
    sys.exit(main())
