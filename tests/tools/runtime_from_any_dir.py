#!/usr/bin/env python3
"""A kvorc that lives outside the source tree (as after `cmake -B <any dir>`) still finds
the runtime of the tree it was configured from, with no KVOR_HOME or KVOR_EXE_DIR set:
it builds and runs a program from an unrelated directory."""
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    kvorc = os.path.abspath(sys.argv[1])
    env = {k: v for k, v in os.environ.items() if k not in ("KVOR_HOME", "KVOR_EXE_DIR")}
    with tempfile.TemporaryDirectory(prefix="kvor-anydir-") as tmp:
        bindir = os.path.join(tmp, "bin")
        work = os.path.join(tmp, "work")
        os.makedirs(bindir)
        os.makedirs(work)
        copy = os.path.join(bindir, "kvorc")
        shutil.copy2(kvorc, copy)
        with open(os.path.join(work, "hello.kvor"), "w") as f:
            f.write('void Main() { println("hello from anywhere"); }\n')
        proc = subprocess.run([copy, "hello.kvor", "--run"], cwd=work, env=env, capture_output=True,
                              text=True, timeout=900)
        if proc.returncode != 0 or "hello from anywhere" not in proc.stdout:
            print("FAIL: exit %d\nstdout:\n%s\nstderr:\n%s" % (proc.returncode, proc.stdout, proc.stderr))
            return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
