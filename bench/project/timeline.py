#!/usr/bin/env python3
"""Where the wall time of `kvorc --project P --jobs N` goes: runs one full build and
prints each task's worker thread, in start order, and each tool process it ran (gcc, as,
collect2, the linker) as start, end and length in seconds from kvorc's start, then
kvorc's own end.

The events come from the scheduler's trace points through `perf record` when perf can
record them (it adds next to nothing to the build), otherwise from strace, which slows
every thread and process start (several milliseconds each on a virtual machine): compare
strace timelines with each other, not with measure.py's figures. --tracer picks one.

Usage: bench/project/timeline.py path/to/kvorc path/to/project.kvproj JOBS [--tracer perf|strace]
  (generate.py writes a project to try)"""
import argparse
import os
import re
import subprocess
import sys
import tempfile


def clock(text):
    h, m, s = text.split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)


def perf_events(kvorc, project, jobs):
    """The build's fork, exec and exit events from perf's scheduler trace points, in the
    shape strace_events returns; None when perf cannot record them."""
    with tempfile.NamedTemporaryFile(suffix=".perf") as data:
        try:
            subprocess.run(["perf", "record", "-q", "-o", data.name, "-e", "sched:sched_process_fork", "-e",
                            "sched:sched_process_exec", "-e", "sched:sched_process_exit", kvorc, "--project",
                            project, "--incremental", "--jobs", jobs],
                           cwd=os.path.dirname(project), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           check=True)
            script = subprocess.run(["perf", "script", "-i", data.name], capture_output=True, text=True,
                                    check=True).stdout
        except (OSError, subprocess.CalledProcessError):
            return None
    t0 = root = None
    started, kind, exited, order, parent = {}, {}, {}, [], {}
    for line in script.splitlines():
        m = re.match(r"\s*.+?\s+(\d+)\s+\[\d+\]\s+([\d.]+):\s+sched:(\w+):\s+(.*)", line)
        if not m:
            continue
        pid, t, event, fields = int(m.group(1)), float(m.group(2)), m.group(3), m.group(4)
        if t0 is None:
            t0, root = t, pid
            started[pid] = 0.0
            order.append(pid)
        t -= t0
        if event == "sched_process_fork":
            child = int(re.search(r"child_pid=(\d+)", fields).group(1))
            started[child] = t
            order.append(child)
            parent[child] = pid
            kind[child] = "worker"  # a thread until it runs a program
        elif event == "sched_process_exec" and pid != root:
            kind[pid] = os.path.basename(re.search(r"filename=(\S+)", fields).group(1))
        elif event == "sched_process_exit":
            exited[pid] = t
    if root is None:
        return None
    # A child that never ran a program is a thread; one that did is a tool process.
    return started, kind, exited, order, parent, root


def strace_events(kvorc, project, jobs):
    with tempfile.NamedTemporaryFile(suffix=".strace") as trace:
        subprocess.run(["strace", "-f", "-tt", "-e", "trace=execve,clone3,clone,vfork", "-e", "signal=none", "-o",
                        trace.name, kvorc, "--project", project, "--incremental", "--jobs", jobs],
                       cwd=os.path.dirname(project), stdout=subprocess.DEVNULL, check=True)
        lines = open(trace.name).read().splitlines()
    t0 = None
    started, kind, exited, order, parent, pending = {}, {}, {}, [], {}, {}
    root = None
    for line in lines:
        m = re.match(r"(\d+) +(\S+) (.*)", line)
        if not m:
            continue
        pid, t, rest = int(m.group(1)), clock(m.group(2)), m.group(3)
        if t0 is None:
            t0, root = t, pid
        t -= t0
        if pid not in started:
            started[pid] = t  # a child's own first line may come before its parent's clone returns
            order.append(pid)
        child = re.search(r"=> \{parent_tid=\[(\d+)\]\}|= (\d+)$", rest)
        if re.match(r"(clone3?|vfork)\(", rest):
            # A call another thread interrupts ends on a later "resumed" line without its flags.
            pending[pid] = "worker" if "CLONE_THREAD" in rest else "process"
        if re.match(r"(clone3?|vfork)\(|<\.\.\. (clone3?|vfork) resumed>", rest) and child:
            new = int(child.group(1) or child.group(2))
            if new not in started:
                started[new] = t
                order.append(new)
            kind.setdefault(new, pending.pop(pid, "process"))
            parent.setdefault(new, pid)
        exe = re.match(r'execve\("([^"]+)"', rest)
        if exe and pid != root and "ENOENT" not in rest:
            kind[pid] = os.path.basename(exe.group(1))
        if rest.startswith("+++ exited"):
            exited[pid] = t
    return started, kind, exited, order, parent, root


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kvorc")
    parser.add_argument("project")
    parser.add_argument("jobs")
    parser.add_argument("--tracer", choices=("perf", "strace"))
    args = parser.parse_args()
    kvorc, project, jobs = os.path.realpath(args.kvorc), os.path.realpath(args.project), args.jobs
    events = perf_events(kvorc, project, jobs) if args.tracer in (None, "perf") else None
    if events is None and args.tracer == "perf":
        sys.exit("perf could not record the scheduler's trace points")
    if events is None:
        events = strace_events(kvorc, project, jobs)
    started, kind, exited, order, parent, root = events
    workers = [p for p in order if kind.get(p) == "worker"][1:]  # the first thread runs kvorc itself
    print("{:>8} {:>8} {:>8}  {}".format("start", "end", "length", "what"))
    # The threads that ask gcc for its assembler and linker lines start nothing but gcc
    # and each other.
    def is_probe(pid):
        children = [p for p in order if parent.get(p) == pid]
        return bool(children) and all(kind.get(p) == "gcc" or (kind.get(p) == "worker" and is_probe(p))
                                      for p in children)
    n = 0
    for pid in workers:
        if is_probe(pid):
            what = "gcc probe"
        else:
            n += 1
            what = "task worker {}".format(n)
        print("{:8.3f} {:8.3f} {:8.3f}  {}".format(started[pid], exited[pid], exited[pid] - started[pid], what))
    for pid in order:
        if pid in kind and kind[pid] not in ("worker", "process") and pid in exited:
            print("{:8.3f} {:8.3f} {:8.3f}    {}".format(started[pid], exited[pid], exited[pid] - started[pid], kind[pid]))
    print("{:8.3f} {:8.3f} {:8.3f}  kvorc".format(0, exited[root], exited[root]))


if __name__ == "__main__":
    main()
