#!/usr/bin/env python3
"""Builds a Kvor program with kvorc and runs it under valgrind, which must report no
memory error (exit status 0). Exits 77 (skipped) when valgrind is not installed.
usage: valgrind_run.py <kvorc> <program.kvor>"""
import os
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77


def main():
    kvorc, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    valgrind = shutil.which("valgrind")
    if valgrind is None:
        print("valgrind not installed: skipped")
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="kvor-valgrind-") as tmp:
        exe = os.path.join(tmp, "prog")
        build = subprocess.run([kvorc, os.path.basename(source), "-o", exe], cwd=os.path.dirname(source),
                               capture_output=True, text=True, timeout=900)
        if build.returncode != 0:
            print("FAIL: build exit %d\n%s%s" % (build.returncode, build.stdout, build.stderr))
            return 1
        run = subprocess.run([valgrind, "-q", "--error-exitcode=1", exe], capture_output=True, text=True,
                             timeout=300)
        if run.returncode != 0:
            print("FAIL: valgrind exit %d\n%s%s" % (run.returncode, run.stdout, run.stderr))
            return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
