#!/usr/bin/env python3
"""Checks the IR files of `kvorc --backend ir` with the LLVM tools themselves.

For every selected run program: kvorc writes the .ll file, llc-22 -relocation-model=pic
parses and verifies it (as llvm-as-22 would) and turns it into an object, gcc links that
object with the runtime's native flavour, and the program prints what the file's expectations say
(its own output and exit status; kvorc's build lines are not compared). kvorc's
compile-time warnings are compared with the file's `//~` lines on the compile step.
gcc links through gold where it is installed, as kvorc's own links do: gold takes
about a third less time than gcc's default linker over the runtime's large object.

The runtime object is the native one that kvorc keeps beside the runtime sources
(--runtime-object, brought up to date by the suite's kvor_runtime fixture); without it,
the runtime is compiled from --runtime-source once, with no time limit.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_golden  # noqa: E402



def run(cmd, cwd=None, timeout=run_golden.TIMEOUT_SECONDS):
    proc = subprocess.run(cmd, cwd=cwd, capture_output=True, timeout=timeout, stdin=subprocess.DEVNULL)
    return proc.returncode, proc.stdout.decode("utf-8", "surrogateescape"), proc.stderr.decode("utf-8", "surrogateescape")


def check(case, kvorc, runtime_object, tools):
    stem = os.path.splitext(os.path.basename(case.path))[0]
    directory = os.path.dirname(case.path)
    with tempfile.TemporaryDirectory(prefix="kvor-ir-") as tmp:
        ll = os.path.join(tmp, stem + ".ll")
        steps = [
            ([kvorc, os.path.basename(case.path), "--backend", "ir", "-o", ll], directory),
            ([tools["llc"], "-relocation-model=pic", "-filetype=obj", ll, "-o", os.path.join(tmp, stem + ".o")], None),
            (["gcc"] + tools["link"] + ["-o", os.path.join(tmp, stem), os.path.join(tmp, stem + ".o"), runtime_object,
              "-lz", "-lpthread", "-lm", "-ldl"], None),
        ]
        for step, (cmd, cwd) in enumerate(steps):
            code, out, err = run(cmd, cwd)
            if code != 0:
                return "FAIL %s\n  %s returned %d:\n%s" % (case.path, " ".join(cmd), code, (out + err)[-2000:])
            warnings = run_golden.split_warnings(run_golden.split_output(err))[0]
            if step == 0 and warnings != case.warnings:
                return "FAIL %s\n  compile warnings %r\n  expected %r" % (case.path, warnings, case.warnings)
        args = [a for a in case.args if a != "--run"]
        code, out, err = run([os.path.join(tmp, stem)] + args, directory)
        out = run_golden.program_lines(run_golden.split_output(out))
        err = run_golden.split_output(err)
        want_out = run_golden.program_lines(case.stdout)
        if code != case.exit or out != want_out or err != case.stderr:
            return "FAIL %s\n  exit %d (expected %d)\n  stdout %r\n  expected %r\n  stderr %r\n  expected %r" % (
                case.path, code, case.exit, out, want_out, err, case.stderr)
    return None


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kvorc", required=True)
    ap.add_argument("--runtime-source", required=True, help="the runtime's root source (main.c)")
    ap.add_argument("--runtime-object", default=None, help="a current native runtime object to link instead")
    ap.add_argument("--skip-source", default=None)
    ap.add_argument("--llc", default="llc-22")
    ap.add_argument("-j", "--jobs", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("targets", nargs="+")
    a = ap.parse_args()
    cases = [c for c in run_golden.collect(a.targets) if "--run" in c.args]
    if a.skip_source:
        cases = [c for c in cases if not run_golden.source_matches(c, a.skip_source)]
    kvorc = os.path.abspath(a.kvorc)
    with tempfile.TemporaryDirectory(prefix="kvor-ir-rt-") as rt:
        if a.runtime_object and os.path.isfile(a.runtime_object):
            runtime_object = os.path.abspath(a.runtime_object)
        else:
            runtime_object = os.path.join(rt, "runtime.o")
            code, out, err = run(["gcc", "-O2", "-c", a.runtime_source, "-o", runtime_object], timeout=None)
            if code != 0:
                print("runtime build failed:\n" + out + err)
                return 1
        tools = {"llc": a.llc, "link": ["-fuse-ld=gold"] if shutil.which("ld.gold") else []}
        with ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
            results = list(pool.map(lambda c: check(c, kvorc, runtime_object, tools), cases))
    failed = [r for r in results if r]
    for r in failed:
        print(r)
    print("%d passed, %d failed" % (len(results) - len(failed), len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
