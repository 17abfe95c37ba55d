#!/usr/bin/env python3
"""Each module source of the runtime compiles on its own, in both calling-convention
flavours, without a warning: it includes every header it uses instead of relying on
the order in which the runtime's root source includes the modules."""
import glob
import os
import subprocess
import sys


def main():
    if len(sys.argv) != 3:
        print("usage: runtime_modules_standalone.py <cc> <runtime dir>")
        return 2
    cc, root = sys.argv[1], sys.argv[2]
    sources = sorted(glob.glob(os.path.join(root, "*", "*.c")))
    if not sources:
        print("no module sources under " + root)
        return 1
    failures = 0
    for source in sources:
        for flavour in ([], ["-DKVOR_MSABI"]):
            cmd = [cc, "-fsyntax-only", "-D_GNU_SOURCE", "-Wall", "-Wextra", "-Werror", *flavour, source]
            result = subprocess.run(cmd, capture_output=True, text=True)
            if result.returncode != 0:
                failures += 1
                print("FAIL: " + " ".join(cmd))
                print(result.stderr.strip()[:4000])
    print("%d module sources, %d failures" % (len(sources), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
