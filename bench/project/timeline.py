#!/usr/bin/env python3
"""Where the wall time of `kvorc --project P --jobs N` goes: runs one full build under
strace (which must be installed) and prints each task's worker thread, in start order,
and each tool process it ran (gcc, as, collect2, the linker) as start, end and length
in seconds from kvorc's start, then kvorc's own end. strace slows process starts a
little; compare timelines with each other, not with measure.py's figures.

Usage: bench/project/timeline.py path/to/kvorc path/to/project.kvproj JOBS
  (generate.py writes a project to try)"""
import os
import re
import subprocess
import sys
import tempfile


def clock(text):
    h, m, s = text.split(":")
    return int(h) * 3600 + int(m) * 60 + float(s)


def main():
    kvorc, project, jobs = os.path.realpath(sys.argv[1]), os.path.realpath(sys.argv[2]), sys.argv[3]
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
    workers = [p for p in order if kind.get(p) == "worker"][1:]  # the first thread runs kvorc itself
    print("{:>8} {:>8} {:>8}  {}".format("start", "end", "length", "what"))
    # The thread that asks gcc for its assembler and linker lines starts nothing but gcc.
    def is_probe(pid):
        tools = [kind.get(p) for p in order if parent.get(p) == pid]
        return bool(tools) and all(t == "gcc" for t in tools)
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
