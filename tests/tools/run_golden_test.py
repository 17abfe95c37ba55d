#!/usr/bin/env python3
"""Checks the golden runner's options on small fixture programs: each passes only
with the option it exercises and fails without it.

usage: run_golden_test.py <run_golden.py> <kvorc> <fixture dir>
"""
import os
import re
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor


def runner(script, kvorc, case, *options):
    cmd = [sys.executable, script, "--kvorc", kvorc, "-j", "1"] + list(options) + [case]
    env = dict(os.environ)
    env.pop("KVOR_GOLDEN_PROBE", None)
    proc = subprocess.run(cmd, capture_output=True, text=True, env=env)
    return proc.returncode, proc.stdout + proc.stderr


def main():
    script, kvorc, fixtures = sys.argv[1:4]
    program_only = os.path.join(fixtures, "program_only.kvor")
    env_probe = os.path.join(fixtures, "env_probe.kvor")
    refused = os.path.join(fixtures, "refused_marker.kvor")
    quick = os.path.join(fixtures, "quick_input.kvor")
    quick_missing = os.path.join(fixtures, "quick_missing.kvor")
    torture_probe = os.path.join(fixtures, "torture_probe.kvor")
    torture_threshold = os.path.join(fixtures, "torture_threshold.kvor")
    warning = os.path.join(fixtures, "compile_warning.kvor")
    tmp = tempfile.TemporaryDirectory(prefix="kvor-golden-runner-")
    unexpected = os.path.join(tmp.name, "unexpected_warning.kvor")
    with open(warning, encoding="utf-8") as f:
        warning_text = f.read()
    with open(unexpected, "w", encoding="utf-8") as f:
        f.write(re.sub(r"^//~.*\n", "", warning_text, flags=re.M))
    # A threshold line without its reason is a mistake the runner names, not a line it
    # passes over (the program would then be collected at every allocation).
    bare_threshold = os.path.join(tmp.name, "bare_threshold.kvor")
    with open(torture_threshold, encoding="utf-8") as f:
        threshold_text = f.read()
    with open(bare_threshold, "w", encoding="utf-8") as f:
        f.write(re.sub(r"^(// GC-TORTURE-THRESHOLD: \d+).*$", r"\1", threshold_text, flags=re.M))
    torture = ["--torture-env", "KVOR_GC_ALLOC_THRESHOLD=1", "--torture-env", "KVOR_GC_PROMO_AGE=1"]
    ast = ["--env", "KVOR_FORCE_AST=1"]
    # (case, options, expected runner status)
    table = [
        (program_only, [], 1),
        (program_only, ["--program-only"], 0),
        (program_only, ["--skip-source", r"\bMain\b"], 0),
        (program_only, ["--skip-source", "no such code"], 1),
        (env_probe, [], 1),
        (env_probe, ["--env", "KVOR_GOLDEN_PROBE=wrong"], 1),
        (env_probe, ["--env", "KVOR_GOLDEN_PROBE=from-runner"], 0),
        (env_probe, ["--env", "KVOR_GOLDEN_PROBE=from-runner", "--program-only"], 0),
        (env_probe, ["--env", "NO_EQUALS_SIGN"], 2),
        (env_probe, ["--update", "--env", "KVOR_GOLDEN_PROBE=x"], 2),
        (refused, [], 0),
        (refused, ["--refused-marker", "AST"], 1),
        (refused, ast, 1),
        (refused, ast + ["--refused-marker", "AST"], 0),
        (refused, ast + ["--refused-marker", "OTHER"], 1),
        (quick, ["--program-only"], 0),
        (quick, ast + ["--program-only"], 0),
        (quick_missing, ["--program-only"], 1),
        # The second run sees the torture variables (and only it: the plain run passes),
        # a file's threshold line takes the place of the option's threshold, a program
        # refused at compile time is not run again, and a QUICK copy is.
        (torture_probe, [], 0),
        (torture_probe, torture, 1),
        (torture_probe, ["--torture-env", "KVOR_GOLDEN_PROBE=x"], 0),
        (torture_threshold, ["--torture-env", "KVOR_GC_ALLOC_THRESHOLD=7"], 0),
        (torture_threshold, torture, 0),
        (torture_threshold, ["--torture-env", "KVOR_GC_ALLOC_THRESHOLD=oops"], 0),
        (bare_threshold, [], 2),
        (bare_threshold, torture, 2),
        (refused, ast + ["--refused-marker", "AST"] + torture, 0),
        (quick, ["--program-only"] + torture, 0),
        (env_probe, ["--torture-env", "NO_EQUALS_SIGN"], 2),
        (env_probe, ["--update", "--torture-env", "KVOR_GC_PROMO_AGE=1"], 2),
        # A compile-time warning has lines of its own; a warning nobody expects fails
        # every way of running.
        (warning, [], 0),
        (warning, ["--program-only"], 0),
        (warning, torture, 0),
        (warning, ["--extra-arg=--backend", "--extra-arg=llvm", "--program-only"], 0),
        (unexpected, [], 1),
        (unexpected, ["--program-only"], 1),
        # Profiling changes no verdict.
        (torture_probe, torture + ["--profile"], 1),
        (torture_threshold, torture + ["--profile"], 0),
        (refused, ast + ["--refused-marker", "AST", "--profile"], 0),
    ]
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda row: runner(script, kvorc, row[0], *row[1]), table))
    failures = 0
    for (case, options, want), (code, text) in zip(table, results):
        if code != want:
            failures += 1
            print("FAIL %s %s: runner status %d, expected %d\n%s" %
                  (os.path.basename(case), " ".join(options), code, want, text))
    failures += update_in_place(script, kvorc, warning_text, tmp.name)
    failures += profile_sums_phases(script, kvorc, torture_threshold, os.path.join(fixtures, "built_not_run.kvor"))
    failures += builds_stay_private(script, kvorc, os.path.join(fixtures, "built_not_run.kvor"), tmp.name)
    tmp.cleanup()
    print("%d cases, %d failed" % (len(table), failures))
    return 1 if failures else 0


def builds_stay_private(script, kvorc, fixture, tmp):
    """A case that builds without --run, and one that runs, write nothing beside their
    source: each runs from a directory of its own, which afterwards holds the source alone."""
    failures = 0
    with open(fixture, encoding="utf-8") as f:
        text = f.read()
    for name, words in (("built", ""), ("run", " --run")):
        directory = os.path.join(tmp, "private-" + name)
        os.mkdir(directory)
        case = os.path.join(directory, os.path.basename(fixture))
        with open(case, "w", encoding="utf-8") as f:
            f.write(text.replace("// ARGS: --language es", "// ARGS: --language es" + words))
        code, output = runner(script, kvorc, case, "--program-only")
        left = sorted(os.listdir(directory))
        if code != 0 or left != [os.path.basename(fixture)]:
            failures += 1
            print("FAIL %s case: runner status %d, files beside the source: %s\n%s" % (name, code, left, output))
    return failures


PROFILE_TOTALS = re.compile(r"^  compile ([\d.]+), assemble\+link ([\d.]+), plain run ([\d.]+), "
                            r"torture run ([\d.]+), all ([\d.]+)$", re.M)


def profile_sums_phases(script, kvorc, run_case, built):
    """--profile prints the processor seconds of every phase over the cases and names the
    costliest cases of each: a program run under --torture-env has a compile, a plain run
    and a torture run; a case that only builds has no run at all."""
    failures = 0
    torture = ["--torture-env", "KVOR_GC_ALLOC_THRESHOLD=1"]
    for case, options, runs in ((run_case, torture, True), (built, torture, False)):
        code, text = runner(script, kvorc, case, "--profile", "--program-only", *options)
        totals = PROFILE_TOTALS.search(text)
        problem = None
        if code != 0 or "profile: processor seconds (user+system) of 1 cases" not in text or not totals:
            problem = "no profile of the one case"
        else:
            compile_s, link_s, plain_s, torture_s, all_s = (float(v) for v in totals.groups())
            listed = re.findall(r"^  costliest (.*):\n    +[\d.]+ (\S+)$", text, re.M)
            phases = {phase for phase, path in listed if path == case}
            # A phase of a few milliseconds may read as nothing (times are counted in clock
            # ticks and printed to the hundredth), a short run too on a fast machine: that
            # a case ran shows in the costliest lists, which name it for every phase it had.
            want = {"plain run", "torture run"} if runs else {"assemble+link"}
            ran_in_build = not runs and (plain_s > 0 or torture_s > 0 or "plain run" in phases)
            if min(compile_s, link_s) < 0 or ran_in_build or not want <= phases:
                problem = "phases %s listed %s" % (totals.groups(), sorted(phases))
            elif abs(compile_s + link_s + plain_s + torture_s - all_s) > 0.03:
                problem = "the phases do not add up to the whole"
        if problem:
            failures += 1
            print("FAIL --profile %s: %s (runner status %d)\n%s" % (os.path.basename(case), problem, code, text))
    return failures


def update_in_place(script, kvorc, text, tmp):
    """--update writes the new expectations where the old ones stood and keeps every other
    line, the EXIT line in its place with the new status; the case then passes."""
    lines = text.split("\n")
    first = next(i for i, l in enumerate(lines) if re.match(r"//[>!~]", l))
    stale = [re.sub(r"^// EXIT: \d+$", "// EXIT: 9", l) for l in lines[:first]]
    stale += ["//! stale", "//> stale", "// a note after the expectations", ""]
    want = "\n".join(lines[:first] + [l for l in lines[first:] if l] + ["// a note after the expectations", ""])
    case = os.path.join(tmp, "compile_warning.kvor")
    with open(case, "w", encoding="utf-8") as f:
        f.write("\n".join(stale))
    code, output = runner(script, kvorc, case, "--update")
    with open(case, encoding="utf-8") as f:
        got = f.read()
    again, _ = runner(script, kvorc, case)
    if code == 0 and got == want and again == 0:
        return 0
    print("FAIL --update: status %d, then %d\n--- expected\n%s--- written\n%s%s" % (code, again, want, got, output))
    return 1


if __name__ == "__main__":
    sys.exit(main())
