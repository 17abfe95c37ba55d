#!/usr/bin/env python3
"""scripts/sanitize_program.sh builds a program with its runtime and generated code under
ThreadSanitizer and runs it clean: a program that catches 80,000 throws on one thread and
more in tasks, counting under a lock, prints its count with no report and no abort.
Skipped (exit 77) where the thread sanitizer's runtime or the LLVM tools are missing.

  sanitize_program_test.py KVORC SCRIPT PROGRAM OUT_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

SKIPPED = 77
WANT = "caught 100000 counted 100000\n"


def thread_sanitizer_links():
    with tempfile.TemporaryDirectory(prefix="kvor-tsan-probe-") as tmp:
        source = os.path.join(tmp, "probe.c")
        with open(source, "w") as f:
            f.write("int main(void) { return 0; }\n")
        probe = subprocess.run(["gcc", "-fsanitize=thread", source, "-o", os.path.join(tmp, "probe")],
                               capture_output=True, stdin=subprocess.DEVNULL)
        return probe.returncode == 0


def thread_sanitizer_missing():
    """Why programs cannot be built under ThreadSanitizer here, or None when they can."""
    missing = [tool for tool in ("opt-22", "llc-22", "gcc") if shutil.which(tool) is None]
    if missing:
        return ", ".join(missing)
    return None if thread_sanitizer_links() else "gcc cannot link -fsanitize=thread"


def main():
    kvorc, script, program, out_dir = sys.argv[1:5]
    missing = thread_sanitizer_missing()
    if missing:
        print("skipped: %s" % missing)
        return SKIPPED
    run = subprocess.run(["bash", script, "--kvorc", kvorc, "--out", out_dir, "--sanitizer", "thread",
                          "--backend", "llvm", program], capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if run.returncode != 0 or run.stdout != WANT:
        print("FAIL: exit %d\nstdout:\n%s\nstderr:\n%s" % (run.returncode, run.stdout, run.stderr[-4000:]))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
