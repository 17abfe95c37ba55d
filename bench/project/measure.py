#!/usr/bin/env python3
"""Project-build speed of `kvorc --project app.kvproj --jobs N` on a generated project of
independent library tasks and an app that depends on them: wall time, CPU time (user +
system, gcc and the linker included) and peak resident memory for each number of jobs,
and the wall-time speed-up over --jobs 1. Nothing here is a test: timings depend on the
machine and on what else runs on it.

Every build is a full one (--incremental forces it). The runs of the different job counts
alternate, so a burst of load from elsewhere touches them alike; each figure is that of
the fastest run. The load average is printed before and after.

Usage: bench/project/measure.py [path/to/kvorc] [--runs N] [--jobs 1,2,4,8]
                                [--libraries N] [--lines N]"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import generate  # noqa: E402


def load():
    with open("/proc/loadavg", encoding="ascii") as f:
        return " ".join(f.read().split()[:3])


def build(kvorc, project, jobs):
    """One full build: wall seconds, CPU seconds (kvorc and the tools it waited for) and
    peak RSS in MB (the largest of kvorc and those tools)."""
    start = time.perf_counter()
    child = subprocess.Popen([kvorc, "--project", project, "--incremental", "--jobs", str(jobs)],
                             cwd=os.path.dirname(project), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    err = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit("kvorc --jobs {} failed ({}): {}".format(jobs, child.returncode, err.decode("utf-8", "replace")[:2000]))
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kvorc", nargs="?", default=os.path.join(HERE, "..", "..", "build", "kvorc"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--jobs", default="1,2,4,8")
    parser.add_argument("--libraries", type=int, default=8)
    parser.add_argument("--lines", type=int, default=20_000, help="lines per library")
    args = parser.parse_args()
    kvorc = os.path.realpath(args.kvorc)
    counts = [int(j) for j in args.jobs.split(",")]
    with tempfile.TemporaryDirectory() as work:
        project, lines = generate.generate(work, args.libraries, args.lines)
        print("{} library tasks, {} lines in all, 1 app task; nproc {}; load before {}".format(
            args.libraries, lines, os.cpu_count(), load()))
        build(kvorc, project, counts[0])  # warms the page cache and the runtime objects
        best = {}
        for _ in range(args.runs):
            for jobs in counts:
                run = build(kvorc, project, jobs)
                if jobs not in best or run[0] < best[jobs][0]:
                    best[jobs] = run
        base = best[counts[0]][0]
        print("{:>5} {:>8} {:>8} {:>9} {:>9}".format("jobs", "wall s", "cpu s", "peak MB", "speed-up"))
        for jobs in counts:
            wall, cpu, peak = best[jobs]
            print("{:>5} {:>8.3f} {:>8.3f} {:>9.1f} {:>8.2f}x".format(jobs, wall, cpu, peak, base / wall))
        print("best of {} runs each; load after {}".format(args.runs, load()))


if __name__ == "__main__":
    main()
