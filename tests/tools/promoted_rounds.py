#!/usr/bin/env python3
"""Tasks that allocate in rounds promote only what a collection finds live: on every code
path (x64 from HIR, from the syntax tree, LLVM at -O0 and -O2) the blocks each minor
collection moves to the old generation stay, on average over the run, within what a task
holds live in the middle of a round. A dead round's list kept by a stale stack word (an
argument home area of the x64 back end's runtime calls, a spill slot of an unoptimised
LLVM frame) promotes a whole round's records more at every collection, and with them the
old generation grows until a major collection, which below its floor never comes.

Built from promotion_cases/rounds_in_tasks.kvor and run with KVOR_GC_TRACE=1, whose
"minor start ... old=N" and "minor end freed=F ... old=M" lines give each collection's
promotions (M - N). The program's last collection, at its end, is not counted (it may count
the blocks its threads swept after the one before it as freed), nor are collections that
free nothing.

  promoted_rounds.py KVORC OUT_DIR
"""
import os
import re
import subprocess
import sys

CASE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "promotion_cases", "rounds_in_tasks.kvor")
ROUNDS = 60000
PATHS = {
    "x64": ([], {}),
    "ast": ([], {"KVOR_FORCE_AST": "1"}),
    "llvm_O0": (["--backend", "llvm", "-O0"], {}),
    "llvm_O2": (["--backend", "llvm", "-O2"], {}),
}
TASKS = (1, 2)
# A round fills a list of this many records (ROUND_RECORDS in the case).
ROUND_RECORDS = 50
# A collection falls at any point of a round, so a task holds half a round's records live
# on average, beside its list, its strings and a record being built.
BOUND_PER_TASK = ROUND_RECORDS // 2 + 10
START = re.compile(r"\[gc\] minor start young=\d+ old=(\d+)")
END = re.compile(r"\[gc\] minor end freed=(\d+) young=\d+ old=(\d+)")


def promotions(stderr):
    """The blocks each minor collection that freed some promoted, but the last one."""
    collections, before = [], None
    for line in stderr.splitlines():
        m = START.match(line)
        if m:
            before = int(m.group(1))
            continue
        m = END.match(line)
        if m and before is not None:
            collections.append((int(m.group(1)), int(m.group(2)) - before))
            before = None
    return [promoted for freed, promoted in collections[:-1] if freed > 0]


def main():
    kvorc, out_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    os.makedirs(out_dir, exist_ok=True)
    failures = []
    for name, (flags, extra) in PATHS.items():
        exe = os.path.join(out_dir, "rounds_" + name)
        r = subprocess.run([kvorc, CASE, "-o", exe] + flags, env=dict(os.environ, **extra), capture_output=True,
                           text=True)
        if r.returncode != 0:
            sys.exit(f"{name}: build failed\n{r.stdout}{r.stderr}")
        for tasks in TASKS:
            env = {k: v for k, v in os.environ.items() if not k.startswith("KVOR_GC_")}
            env["KVOR_GC_TRACE"] = "1"
            run = subprocess.run([exe, str(tasks), str(ROUNDS)], env=env, capture_output=True, text=True)
            if run.returncode != 0 or not run.stdout.startswith(f"{tasks} "):
                failures.append(f"{name} {tasks} tasks: exit status {run.returncode}, output {run.stdout!r}")
                continue
            counted = promotions(run.stderr)
            if len(counted) < 20:
                failures.append(f"{name} {tasks} tasks: {len(counted)} collections, too few to judge")
                continue
            mean = sum(counted) / len(counted)
            bound = BOUND_PER_TASK * tasks
            print(f"{name} {tasks} tasks: {len(counted)} collections, {mean:.1f} blocks promoted by each "
                  f"on average (bound {bound})")
            if mean > bound:
                failures.append(f"{name} {tasks} tasks: {mean:.1f} blocks promoted per collection, above {bound}")
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    main()
