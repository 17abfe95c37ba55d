#!/usr/bin/env python3
"""Every task program of the golden set (a run program whose code spawns tasks, opens a
parallel region or makes an async call) is built by scripts/sanitize_program.sh with the
runtime under ThreadSanitizer, through the x64 back end and through LLVM, and each build
runs several times: every run must end with the status and standard output its golden
file expects and without a sanitizer report. Races show in some runs only, hence the
repetitions. A file carrying `// TSAN-SKIP: <reason>` is left out (a program whose
hundreds of threads make every run under the sanitizer take minutes). A file carrying
`// TSAN-COLLECT-EVERY: N` runs once more with a collection after every N blocks that a
thread allocates, promoting at the first (KVOR_GC_ALLOC_THRESHOLD, KVOR_GC_PROMO_AGE):
with the default settings few task programs collect while their tasks run, and only such
a run stops the world beside them, with its parked mutators sharing the sweep. Skipped
(exit 77) where the thread sanitizer's runtime or the LLVM tools are missing.

  tsan_task_programs.py KVORC SCRIPT OUT_DIR RUNS GOLDEN_FILE_OR_DIR...
"""
import os
import re
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor, as_completed

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from sanitize_program_test import thread_sanitizer_missing  # noqa: E402

SKIPPED = 77
SANITIZER_REPORT = 66
RUN_TIMEOUT_SECONDS = 600
TASK_CODE = re.compile(r"\b(spawn|parallel|async)\b")
COMMENT_LINE = re.compile(r"^\s*//")
OUT_LINE = re.compile(r"^\s*//>(?: (.*)|)$")
EXIT_LINE = re.compile(r"^\s*//\s*EXIT:\s*(\d+)\s*$")
SKIP_LINE = re.compile(r"^\s*//\s*TSAN-SKIP:\s*\S")
COLLECT_LINE = re.compile(r"^\s*//\s*TSAN-COLLECT-EVERY:\s*(\d+)\s*$")
BACKENDS = ("x64", "llvm")


def golden_files(paths):
    files = []
    for path in paths:
        if os.path.isdir(path):
            files += [os.path.join(path, name) for name in sorted(os.listdir(path))
                      if name.endswith(".kvor") and not name.startswith("_")]
        else:
            files.append(path)
    return files


def task_program(text):
    """(expected stdout, expected status, blocks between collections of its collecting run
    or None) of a golden file whose code uses tasks, else None."""
    lines = text.splitlines()
    if any(SKIP_LINE.match(line) for line in lines):
        return None
    if not any(TASK_CODE.search(line) for line in lines if not COMMENT_LINE.match(line)):
        return None
    out = [m.group(1) or "" for m in map(OUT_LINE.match, lines) if m]
    out = [line for line in out if not line.startswith("kvorc: ")]
    status = 0
    collect_every = None
    for line in lines:
        m = EXIT_LINE.match(line)
        if m:
            status = int(m.group(1))
        m = COLLECT_LINE.match(line)
        if m:
            collect_every = int(m.group(1))
    return ("".join(line + "\n" for line in out), status, collect_every)


def build(kvorc, script, out_dir, source, backend):
    """(executable, None) for one program on one back end, or (None, failure text)."""
    build = subprocess.run(["bash", script, "--kvorc", kvorc, "--out", out_dir, "--sanitizer", "thread",
                            "--backend", backend, "--no-run", source],
                           capture_output=True, text=True, stdin=subprocess.DEVNULL)
    if build.returncode != 0:
        return None, "%s: the build failed (exit %d)\n%s" % (case_name(source, backend), build.returncode,
                                                            build.stderr[-3000:])
    return build.stdout.strip().splitlines()[-1], None


def case_name(source, backend):
    return "%s (%s)" % (os.path.basename(source), backend)


def run_environment(collect_every=None):
    env = dict(os.environ)
    if collect_every:
        env.update(KVOR_GC_ALLOC_THRESHOLD=str(collect_every), KVOR_GC_PROMO_AGE="1")
    # The sanitizer sleeps a second at exit by default (atexit_sleep_ms), so that threads
    # still running can race with the exit path; that second would be most of each run.
    # Options given in the environment come after and win.
    env["TSAN_OPTIONS"] = "atexit_sleep_ms=0:" + os.environ.get(
        "TSAN_OPTIONS", "halt_on_error=1:exitcode=%d" % SANITIZER_REPORT)
    return env


def run_once(executable, source, backend, expected, env, run):
    """The failure text of one run of a built program, or None when it ran clean."""
    want_out, want_status, _ = expected
    name = case_name(source, backend)
    if "KVOR_GC_ALLOC_THRESHOLD" in env:
        name += " collecting every %s blocks" % env["KVOR_GC_ALLOC_THRESHOLD"]
    try:
        result = subprocess.run([executable], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                cwd=os.path.dirname(os.path.abspath(source)), env=env,
                                timeout=RUN_TIMEOUT_SECONDS)
    except subprocess.TimeoutExpired:
        return "%s: run %d did not end within %d s" % (name, run + 1, RUN_TIMEOUT_SECONDS)
    report = "ThreadSanitizer" in result.stderr or result.returncode == SANITIZER_REPORT
    if report or result.returncode != want_status or result.stdout != want_out:
        return "%s: run %d: exit %d (want %d)%s\nstdout:\n%s\nstderr:\n%s" % (
            name, run + 1, result.returncode, want_status, ", sanitizer report" if report else "",
            result.stdout[-2000:], result.stderr[-6000:])
    return None


def check_all(kvorc, script, out_dir, runs, programs, jobs):
    """Failure texts of every program on every back end (empty when all ran clean).

    Every build and every run is a job of its own, so the runs of one slow program overlap
    and the suite's tail is one run rather than a program's runs one after another."""
    env = run_environment()
    failures = []
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        builds = {pool.submit(build, kvorc, script, out_dir, source, backend): (source, backend, expected)
                  for source, expected in programs for backend in BACKENDS}
        run_jobs = []
        for done in as_completed(builds):
            source, backend, expected = builds[done]
            executable, failure = done.result()
            if failure:
                failures.append(failure)
                continue
            run_jobs += [pool.submit(run_once, executable, source, backend, expected, env, run)
                         for run in range(runs)]
            if expected[2]:
                run_jobs.append(pool.submit(run_once, executable, source, backend, expected,
                                            run_environment(expected[2]), runs))
        failures += [text for text in (job.result() for job in run_jobs) if text]
    return failures


def main():
    if len(sys.argv) < 6:
        print(__doc__)
        return 2
    kvorc, script, out_dir = (os.path.abspath(arg) for arg in sys.argv[1:4])
    runs = int(sys.argv[4])
    missing = thread_sanitizer_missing()
    if missing:
        print("skipped: %s" % missing)
        return SKIPPED
    programs = []
    for source in golden_files(sys.argv[5:]):
        with open(source, encoding="utf-8") as f:
            expected = task_program(f.read())
        if expected:
            programs.append((source, expected))
    if not programs:
        print("FAIL: no task program found")
        return 1
    os.makedirs(out_dir, exist_ok=True)
    # Builds and runs keep a processor busy each: one job per processor this process may use.
    failures = check_all(kvorc, script, out_dir, runs, programs, len(os.sched_getaffinity(0)))
    for text in failures:
        print("FAIL: " + text)
    print("%d task programs, %d back ends, %d runs each: %d failed" % (
        len(programs), len(BACKENDS), runs, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
