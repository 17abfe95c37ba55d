#!/usr/bin/env python3
"""A task that computes without allocating, sleeps, waits for input, loads an image from,
asks whether there is, or writes a file, its lines or an image at a named pipe, or prints
into a full pipe must not hold the collector off: a program that makes garbage on Main
beside such a task keeps its peak resident size near that of the same program alone, on
every code path (x64 from HIR,
from the syntax tree, LLVM at -O0 and -O2, and the IR file that LLVM's own tools build
under ThreadSanitizer, which also reports a race on the stop request that the polls read
as a failed run). Built from held_collection_cases/. Whatever a task may wait for comes
only once Main has said that it is done, so the task waits through all of Main's work: the
input of the reading task, a writer's end of the pipe if a reader waits on it (a pipe reads
as a missing file does, without waiting for a writer), a reader's end for the writing task,
and for the printing task the draining of its output, once Main has written a marker file.
A program that cannot stop its task hangs or grows: the first is caught by the test's time
limit, the second by the bound.

With --long-calls, the task calls one runtime function over and over instead, on a long
input (held_collection_cases/long_call_beside_task.kvor): a string function on a text of
4 or 16 MB, a list or map filled with hundreds of thousands of entries, an image function on
500x500 pixels, a JSON function on an object of 4 or 16 MB. Main allocates until the task has
finished CALLS calls, with a collection due every few thousand of its allocations, and the
collector's trace says, for each collection that Main made (so that it stopped the task),
whether the task was inside a runtime call then: parked between two pieces of the call's
work, or in a safe region. The collections that the task's own allocations start stop
Main instead and do not count. A call that holds every collection off until it returns is never found inside;
one that lets a collection start within a piece of its work is found inside by most of
the collections Main makes while it runs, since the task spends nearly all its time in
it. Where the task is found does not depend on how fast either thread runs, so a loaded
machine does not fail it; the times and counts beside Main alone are in bench/longcalls.

  held_collections.py KVORC OUT_DIR [--long-calls] [--path NAME]... [--sanitize-dir DIR]

--path runs the named paths only (all of them by default), so that the suite can run the
paths side by side as tests of their own, each with an OUT_DIR of its own; --sanitize-dir
is where sanitize_program.sh keeps its runtime objects and builds (default OUT_DIR), one
directory that several tests may share.
"""
import argparse
import errno
import os
import re
import subprocess
import sys
import time

CASE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "held_collection_cases",
                    "garbage_beside_task.kvor")
ITERATIONS = 1000000
SANITIZE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "sanitize_program.sh")
# kvorc's flags and environment, or the sanitize_program.sh options of a path built by it.
PATHS = {
    "x64": ([], {}),
    "ast": ([], {"KVOR_FORCE_AST": "1"}),
    "llvm_O0": (["--backend", "llvm", "-O0"], {}),
    "llvm_O2": (["--backend", "llvm", "-O2"], {}),
    "ir_tsan_O2": (None, ["--backend", "llvm", "-O", "2", "--sanitizer", "thread"]),
}
MODES = {"compute": 1, "count": 4, "tail": 7, "recurse": 8, "sleep": 2, "read": 5, "image": 6, "exists": 9,
         "write": 11, "lines": 14, "ppm": 15, "png": 16, "print": 13}
# Modes in which the task waits inside one call of the runtime, which every path makes the
# same way: they run on one path per flavour of the runtime (x64's, LLVM's).
RUNTIME_CALL_MODES = {"exists", "write", "lines", "ppm", "png", "print"}
RUNTIME_CALL_PATHS = {"x64", "llvm_O2"}
# Modes whose task writes to the pipe: its reader's end is opened once Main is done.
WRITING_MODES = {"write", "lines", "ppm", "png"}
# A sanitizer report ends the run with status 66. The sanitizer also sleeps a second at
# exit by default (atexit_sleep_ms) while the runtime's workers still run, an idle second
# of every run under it; the task programs' runs under it leave that out as well.
TSAN_OPTIONS = "atexit_sleep_ms=0:halt_on_error=1:exitcode=66"
# Peak resident kilobytes allowed beside a task: twice the program's own peak alone, plus
# room for the task's thread and stack. Held off, a million iterations grow past 100 MB.
SLACK_KB = 16 * 1024


def build(kvorc, out_dir, name, flags, extra, sanitize_dir):
    if flags is None:
        r = subprocess.run(["bash", SANITIZE, "--kvorc", os.path.abspath(kvorc), "--out", sanitize_dir, "--no-run"]
                           + extra
                           + [CASE],
                           capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit(f"{name}: build failed\n{r.stdout}{r.stderr}")
        return r.stdout.strip().splitlines()[-1]
    exe = os.path.join(out_dir, "held_" + name)
    env = dict(os.environ, **extra)
    r = subprocess.run([kvorc, CASE, "-o", exe] + flags, env=env, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit(f"{name}: build failed\n{r.stdout}{r.stderr}")
    return exe


def peak_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    sys.exit(f"no VmHWM for process {pid}")


def release_pipe(pipe):
    """Opens and closes the writer's end of the pipe if a reader waits on it."""
    try:
        os.close(os.open(pipe, os.O_WRONLY | os.O_NONBLOCK))
    except OSError as e:
        if e.errno != errno.ENXIO:
            raise


def run_printing(exe, env, marker):
    """The printing mode: the task's lines fill the output pipe, which is read only once
    Main's marker file says that its work is done."""
    if os.path.lexists(marker):
        os.unlink(marker)
    proc = subprocess.Popen([exe, "print", str(ITERATIONS), marker], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True, env=env)
    while not os.path.exists(marker):
        if proc.poll() is not None:
            sys.exit(f"{exe} print: ended with status {proc.returncode} before its work was done")
        time.sleep(0.01)
    kb = peak_kb(proc.pid)
    out, _ = proc.communicate("end\n")
    if proc.returncode != 0:
        sys.exit(f"{exe} print: exit status {proc.returncode}")
    return [line for line in out.splitlines() if not line.startswith("chatter")], kb


def run(exe, mode, pipe):
    """Runs one mode; returns (its two lines of output, peak resident kilobytes)."""
    env = dict(os.environ, TSAN_OPTIONS=TSAN_OPTIONS)
    if mode == "print":
        return run_printing(exe, env, pipe + ".done")
    proc = subprocess.Popen([exe, mode, str(ITERATIONS), pipe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True, env=env)
    lines = [proc.stdout.readline().strip()]
    # The reading task gets its line only now, after Main's work.
    if mode == "read":
        proc.stdin.write("hello\n")
        proc.stdin.flush()
    if mode in ("image", "exists"):
        release_pipe(pipe)
    reader = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK) if mode in WRITING_MODES else None
    lines.append(proc.stdout.readline().strip())
    if reader is not None:
        while os.read(reader, 4096):
            pass
        os.close(reader)
    # Main waits for its last line: its peak is final.
    kb = peak_kb(proc.pid)
    proc.stdin.write("end\n")
    proc.stdin.close()
    rest = proc.stdout.read()
    if proc.wait() != 0 or rest:
        sys.exit(f"{exe} {mode}: exit status {proc.returncode}, output {lines + [rest]}")
    return lines, kb


LONG_CASE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "held_collection_cases",
                         "long_call_beside_task.kvor")
# Each function with the size of its input: bytes of a text, entries, pixels.
LONG_CALLS = {
    "up_case": 4 << 20, "down_case": 4 << 20, "replace": 4 << 20, "split": 1 << 20, "join": 2000000,
    "format": 4 << 20, "concat": 16 << 20, "sub_str": 16 << 20, "index_of": 16 << 20, "last_index_of": 16 << 20,
    "equals": 16 << 20, "trim": 16 << 20, "pad": 4 << 20, "json_get": 16 << 20, "json_set": 4 << 20,
    "list": 500000, "map": 300000, "img_blur": 250000, "img_resize": 250000, "img_flip_h": 250000,
    "img_grayscale": 250000,
}
# Functions whose calls take a few milliseconds only: Main collects more often beside them.
QUICK_CALLS = {"concat", "index_of", "last_index_of", "equals", "json_get"}
CALLS = 2
# One function of each kind under ThreadSanitizer, which runs them ten times slower.
TSAN_CALLS = {"up_case", "replace", "split", "join", "json_get", "json_set", "list", "map", "img_blur",
              "img_grayscale"}
# Of the collections during Main's loop that stopped the task, at least this share found
# it inside the call: it runs nothing else but a few comparisons and an addition.
INSIDE_SHARE = 0.5
# Stops needed before the share is judged, unless the longest run still has fewer.
MIN_STOPS = 20
# Calls that stop at their allocations (split makes a part at every separator) or loops of
# generated code around short calls (list and map growth): the task is found at those safe
# points, not inside a call, so only their answers count here; the runtime's unit tests
# count the safe points of their long work.
ALLOCATING_CALLS = {"split", "list", "map"}
STOPPED = re.compile(r"^\[gc\] stopped collection=(\d+) threads=(\d+) in_calls=(\d+) by_main=([01])$", re.M)


def long_env(call):
    """A collection due every few thousand of each thread's allocations."""
    return {"KVOR_GC_ALLOC_THRESHOLD": "600" if call in QUICK_CALLS else "3000"}


def long_call(exe, call, size, env, name, where):
    """Runs Main beside CALLS calls (more while fewer than MIN_STOPS collections of Main's
    loop stopped the task); an error text, or None. With `where` false only the answers
    count."""
    for calls in (CALLS, 4 * CALLS, 16 * CALLS):
        r = subprocess.run([exe, call, "100000000", str(size), str(calls)], input="end\n", capture_output=True,
                           text=True, env=env, timeout=600)
        lines = r.stdout.split("\n")
        words = lines[0].split()
        if r.returncode != 0 or len(words) != 8 or lines[1] != "task 1":
            return f"status {r.returncode}, output {r.stdout!r} {r.stderr[-3000:]!r}"
        collections, after = int(words[1]), int(words[7])
        # Only Main's collections stop the task: one that the task's own allocation
        # starts (its input is large) finds Main, never in a call, and how many of
        # those there are beside Main's depends on how the two threads get the processors.
        stops = [int(m[2]) for m in STOPPED.findall(r.stderr)
                 if after < int(m[0]) <= after + collections and int(m[1]) > 0 and m[3] == "1"]
        inside = sum(1 for n in stops if n > 0)
        print(f"{name} {call}: {collections} collections while {words[3]} calls ran, {len(stops)} stopped the task, "
              f"{inside} found it inside the call")
        if not where or call in ALLOCATING_CALLS:
            return None
        # A few stops say little about the share (on a busy machine two calls may see
        # three): more calls make more of them, and the last try judges what it has.
        if len(stops) >= MIN_STOPS or (stops and calls == 16 * CALLS):
            if inside < INSIDE_SHARE * len(stops):
                return f"{inside} of the {len(stops)} collections that stopped the task found it inside the call"
            return None
    return f"no collection of Main's loop stopped the task during {calls} calls"


def long_calls(kvorc, out_dir, paths, sanitize_dir):
    """Under ThreadSanitizer (TSAN_CALLS) the inputs are a sixteenth as long and only the
    answers count: a race between a call's work and a collection is reported as a failed run."""
    failures = []
    for name in paths:
        flags, extra = PATHS[name]
        if flags is None:
            r = subprocess.run(["bash", SANITIZE, "--kvorc", os.path.abspath(kvorc), "--out", sanitize_dir, "--no-run"]
                               + extra + [LONG_CASE], capture_output=True, text=True)
            exe = r.stdout.strip().splitlines()[-1] if r.returncode == 0 and r.stdout.strip() else None
            if r.returncode == 77:
                continue
        else:
            exe = os.path.join(out_dir, "long_" + name)
            r = subprocess.run([kvorc, LONG_CASE, "-o", exe] + flags, env=dict(os.environ, **extra),
                               capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit(f"{name}: build failed\n{r.stdout}{r.stderr}")
        for call, size in LONG_CALLS.items():
            if flags is None and call not in TSAN_CALLS:
                continue
            env = dict(os.environ, TSAN_OPTIONS=TSAN_OPTIONS, KVOR_GC_TRACE="1", **long_env(call))
            failure = long_call(exe, call, size if flags is not None else size // 16, env, name, flags is not None)
            if failure:
                failures.append(f"{name} {call}: {failure}")
    if failures:
        sys.exit("\n".join(failures))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("kvorc")
    ap.add_argument("out_dir")
    ap.add_argument("--long-calls", action="store_true")
    ap.add_argument("--path", action="append", choices=sorted(PATHS), default=[])
    ap.add_argument("--sanitize-dir", default=None)
    a = ap.parse_args()
    kvorc = a.kvorc
    out_dir = os.path.abspath(a.out_dir)
    os.makedirs(out_dir, exist_ok=True)
    paths = [name for name in PATHS if name in a.path] if a.path else list(PATHS)
    sanitize_dir = os.path.abspath(a.sanitize_dir) if a.sanitize_dir else out_dir
    if a.long_calls:
        long_calls(kvorc, out_dir, paths, sanitize_dir)
        return
    pipe = os.path.join(out_dir, "image.ppm")
    if os.path.lexists(pipe):
        os.unlink(pipe)
    os.mkfifo(pipe)
    failures = []
    for name in paths:
        flags, extra = PATHS[name]
        exe = build(kvorc, out_dir, name, flags, extra, sanitize_dir)
        alone_lines, alone_kb = run(exe, "alone", pipe)
        for mode, result in MODES.items():
            if mode in RUNTIME_CALL_MODES and name not in RUNTIME_CALL_PATHS:
                continue
            lines, kb = run(exe, mode, pipe)
            expected = [alone_lines[0], f"task {result}"]
            if lines != expected:
                failures.append(f"{name} {mode}: output {lines}, expected {expected}")
            bound = 2 * alone_kb + SLACK_KB
            print(f"{name} {mode}: peak {kb} KB (alone {alone_kb} KB, bound {bound} KB)")
            if kb > bound:
                failures.append(f"{name} {mode}: peak {kb} KB above {bound} KB")
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    main()
