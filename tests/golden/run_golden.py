#!/usr/bin/env python3
"""Golden tests: run the real kvorc on every .kvor file and compare with the
expectations written in the file itself.

Expectations are `//` comment lines anywhere in the file:
  // ARGS: words      arguments after the file name (default: --run under run/)
  // EXIT: N          expected exit status (default 0)
  //> text           one line of expected standard output (bare `//>`: empty line)
  //! text           one line of expected standard error (bare `//!`: empty line)
  //~ text           one line of a compile-time warning kvorc prints while it compiles
                    the case ("<file>:<line>: warning: <message>", in the language of
                    the case). Warnings are compared on the compile step only, apart
                    from the standard error of the program the case runs: every line
                    of kvorc's standard error that has the form of a warning is taken
                    out and compared with the `//~` lines, in order; the rest is
                    compared with the `//!` lines. A program run again on its own
                    (--torture-env, the LLVM IR check) prints no warnings
  // QUICK: OLD => NEW
                    the case is built from a copy of the file in which every OLD in
                    the code (outside `//` comment lines) becomes NEW: a long program
                    (a benchmark) runs with small inputs, and the expectations are
                    those of the small run; OLD must occur in the code; repeatable.
                    The copy is built alone, in a private directory: a program that
                    imports modules of its own directory cannot use it
Standard output and standard error are compared whole and exactly. kvorc runs
with the file's directory as its working directory, so diagnostics name the
bare file name; unless the case names -o, it is given `-o $TMP/<stem>` (a private
directory per case, named $TMP in the expectations), so no build writes into the tree. With --update the expectations of failing files are rewritten for
review: the new `//>`, `//!` and `//~` lines take the place of the first of the old
ones (the end of the file when there were none), an `// EXIT:` line keeps its place
with the new status, and every other line stays where it stands; CI never uses it.

Options for running the same files another way (several back ends, a debug build):
  --extra-arg WORD   append WORD to every case's arguments (e.g. --debug: a debug
                     build must print the same as a plain one when no debugger is
                     attached); repeatable
  --env NAME=VALUE   set NAME in the environment of kvorc and so of the program it
                     runs; repeatable
  --program-only     compare only the program's own output and the exit status:
                     kvorc's own status lines (every line kvorc prints about its
                     work starts with "kvorc: ", e.g. "kvorc: assembly generated
                     at ...") are dropped from the expected and the actual standard
                     output and error before comparing, so back ends that report
                     different steps share one set of expectations
  --skip-source RE   leave out files whose code (every line that is not a `//`
                     comment, and `// PENDING: ...` lines) matches the regular
                     expression RE: a back end that does not build a construct yet
                     skips the programs using it
  --refused-marker NAME
                     files carrying a line `// NAME: <reason>` are programs that
                     this way of running cannot build: each must stop at compile
                     time (exit status 1, a kvorc error line on standard error,
                     nothing on standard output) instead of matching its
                     expectations; e.g. `// AST: lambdas` with --refused-marker AST
  --torture-env NAME=VALUE
                     run every program the case built a second time, directly and
                     with NAME set as well (e.g. the collector's settings that make
                     it collect at every allocation): its own output and exit
                     status must be the plain run's expectations (as with
                     --program-only), so one build serves both runs; repeatable.
                     A file may carry `// GC-TORTURE-THRESHOLD: N (reason)`: its
                     second run sets KVOR_GC_ALLOC_THRESHOLD=N instead (a program
                     too slow when the collector runs at every allocation)
Files and directories whose name starts with '_' are not tests: they hold the
modules that multi-file tests import.
"""
import argparse
import difflib
import os
import re
import shlex
import subprocess
import sys
import tempfile
import threading
from concurrent.futures import ThreadPoolExecutor

DIRECTIVE = re.compile(r"^\s*//\s*(ARGS|EXIT):(.*)$")
QUICK_LINE = re.compile(r"^\s*//\s*QUICK:\s*(.*?)\s*=>\s*(.*?)\s*$")
OUT_LINE = re.compile(r"^\s*//>(?: (.*)|)$")
ERR_LINE = re.compile(r"^\s*//!(?: (.*)|)$")
WARNING_LINE = re.compile(r"^\s*//~(?: (.*)|)$")
# A limit for a case that hangs, far above the slowest case seen (a couple of minutes
# on a machine loaded several times over): a slow machine must not fail a case. The
# suite compiles the runtime beforehand (the kvor_runtime fixture), so no case waits
# for it.
TIMEOUT_SECONDS = 900
# A line kvorc prints about its own work (never a line of the built program, whose
# runtime messages start with "kvor: ").
KVORC_STATUS_LINE = re.compile(r"^kvorc: ")
# The line of a compile error as kvorc reports it ("<file>:<line>: <kind> error: ...").
COMPILE_ERROR_LINE = re.compile(r"^[^:]+:\d+: [a-z]+ error: ")
# The message table, whose `warning_prefix` row names a warning in each language.
MESSAGE_TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "compiler", "src",
                             "foundation", "message_texts.def")


def warning_line_pattern(table=MESSAGE_TABLE):
    """A compile-time warning as kvorc prints it: "<file>:<line>: <prefix>: ...", with
    the prefix of any language of the message table."""
    with open(table, encoding="utf-8") as f:
        row = re.search(r"^KVOR_MESSAGE\(warning_prefix,(.*)\)\s*$", f.read(), re.M)
    prefixes = sorted(set(re.findall(r'"([^"]+)"', row.group(1))))
    return re.compile(r"^[^\s:][^:]*:\d+: (?:%s): " % "|".join(re.escape(p) for p in prefixes))


COMPILE_WARNING_LINE = warning_line_pattern()
# The threshold of a program's second run under --torture-env, and why it is not 1.
TORTURE_THRESHOLD_LINE = re.compile(r"^\s*//\s*GC-TORTURE-THRESHOLD:\s*(\d+)\s+\S")
# Any line that names the directive: one that does not match the form above is a
# mistake in the file (left unread, the program would run at every allocation).
TORTURE_THRESHOLD_ANY = re.compile(r"^\s*//\s*GC-TORTURE-THRESHOLD:")


class Case:
    def __init__(self, path, root):
        self.path = path
        self.root = root
        self.args = None
        self.exit = 0
        self.stdout = []
        self.stderr = []
        self.warnings = []
        self.quick = []
        self.torture_threshold = None
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            self.lines = f.read().split("\n")
        for line in self.lines:
            m = DIRECTIVE.match(line)
            if m:
                if m.group(1) == "ARGS":
                    self.args = shlex.split(m.group(2))
                else:
                    self.exit = int(m.group(2).strip())
                continue
            m = TORTURE_THRESHOLD_LINE.match(line)
            if m:
                self.torture_threshold = m.group(1)
                continue
            if TORTURE_THRESHOLD_ANY.match(line):
                raise ValueError("%s: a GC-TORTURE-THRESHOLD line needs a number and its reason: %s"
                                 % (path, line.strip()))
            m = QUICK_LINE.match(line)
            if m:
                self.quick.append((m.group(1), m.group(2)))
                continue
            m = OUT_LINE.match(line)
            if m:
                self.stdout.append(m.group(1) or "")
                continue
            m = ERR_LINE.match(line)
            if m:
                self.stderr.append(m.group(1) or "")
                continue
            m = WARNING_LINE.match(line)
            if m:
                self.warnings.append(m.group(1) or "")
        if self.args is None:
            self.args = ["--run"] if self.top_dir() == "run" else []

    def quick_source(self):
        """The text of the small copy, or raises ValueError naming an OLD that the
        code does not hold."""
        lines = list(self.lines)
        for old, new in self.quick:
            hit = False
            for i, line in enumerate(lines):
                if not line.lstrip().startswith("//") and old in line:
                    lines[i] = line.replace(old, new)
                    hit = True
            if not hit:
                raise ValueError("QUICK: %r is not in the code" % old)
        return "\n".join(lines)

    def top_dir(self):
        rel = os.path.relpath(self.path, self.root)
        parts = rel.split(os.sep)
        return parts[0] if len(parts) > 1 else os.path.basename(self.root)


def split_output(text):
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def program_lines(lines):
    """The lines of the built program: without kvorc's status lines and warnings."""
    return [l for l in lines if not KVORC_STATUS_LINE.match(l) and not COMPILE_WARNING_LINE.match(l)]


def split_warnings(lines):
    """kvorc's standard error as (its compile-time warnings, every other line)."""
    return ([l for l in lines if COMPILE_WARNING_LINE.match(l)],
            [l for l in lines if not COMPILE_WARNING_LINE.match(l)])


def source_matches(case, pattern):
    # `// PENDING: <back end> <what>` lines count as code: they mark a program that a
    # back end cannot build yet although it uses no construct the pattern names.
    code = "\n".join(l for l in case.lines
                      if not l.lstrip().startswith("//") or l.lstrip().startswith("// PENDING:"))
    return re.search(pattern, code) is not None


def refusal_reason(case, marker):
    # `// <marker>: <reason>` anywhere in the file; None when the file has no such line.
    if not marker:
        return None
    line_re = re.compile(r"^\s*//\s*" + re.escape(marker) + r":\s*(\S.*)$")
    for line in case.lines:
        m = line_re.match(line)
        if m:
            return m.group(1).strip()
    return None


def refused_as_expected(out, err, code):
    return code == 1 and not program_lines(out) and any(COMPILE_ERROR_LINE.match(l) for l in err)


def parse_env(assignments):
    env = dict(os.environ)
    for item in assignments:
        name, sep, value = item.partition("=")
        if not sep or not name:
            raise ValueError("--env expects NAME=VALUE, got %r" % item)
        env[name] = value
    return env


CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def processor_seconds(pid):
    """(own, waited children's) processor seconds of an ended child not yet reaped."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    utime, stime, cutime, cstime = (int(v) for v in fields[11:15])
    return (utime + stime) / CLOCK_TICKS, (cutime + cstime) / CLOCK_TICKS


def run_measured(cmd, directory, env, timeout):
    """Runs cmd with its standard input closed. Returns its standard output and error
    (bytes), its exit status (negative: the signal that ended it; None when it ran out of
    time) and the processor seconds (user and system) of the process itself and of the
    children it waited for (a compiler's assembler and linker, the program it ran)."""
    proc = subprocess.Popen(cmd, cwd=directory, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    streams = {}
    readers = [threading.Thread(target=lambda n=n, s=s: streams.__setitem__(n, s.read()))
               for n, s in (("out", proc.stdout), ("err", proc.stderr))]
    for r in readers:
        r.start()
    expired = threading.Event()

    def expire():
        expired.set()
        proc.kill()

    timer = threading.Timer(timeout, expire)
    timer.start()
    try:
        # Waited for without reaping: the ended process's record still holds its times.
        os.waitid(os.P_PID, proc.pid, os.WEXITED | os.WNOWAIT)
        try:
            own, children = processor_seconds(proc.pid)
        except OSError:
            own = children = 0.0
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
    finally:
        timer.cancel()
    for r in readers:
        r.join()
    proc.stdout.close()
    proc.stderr.close()
    total = usage.ru_utime + usage.ru_stime
    children = min(children, total)
    code = None if expired.is_set() else proc.returncode
    return streams.get("out", b""), streams.get("err", b""), code, total - children, children


class Profile:
    """Processor seconds per phase of the cases (--profile): kvorc's own work (compile),
    the children kvorc waited for less the program's run (assemble and link), the plain
    run of the program (measured by running it once more as the case ran it) and the
    second run under --torture-env."""
    PHASES = ("compile", "assemble+link", "plain run", "torture run")

    def __init__(self):
        self.lock = threading.Lock()
        self.cases = {}

    def add(self, case, phase, seconds):
        with self.lock:
            times = self.cases.setdefault(case.path, dict.fromkeys(self.PHASES, 0.0))
            times[phase] += seconds

    def summary(self, top=10):
        lines = ["profile: processor seconds (user+system) of %d cases" % len(self.cases)]
        totals = {p: sum(t[p] for t in self.cases.values()) for p in self.PHASES}
        lines.append("  " + ", ".join("%s %.2f" % (p, totals[p]) for p in self.PHASES) +
                     ", all %.2f" % sum(totals.values()))
        for phase in self.PHASES:
            worst = sorted(self.cases.items(), key=lambda kv: -kv[1][phase])[:top]
            worst = [(path, t[phase]) for path, t in worst if t[phase] > 0]
            if worst:
                lines.append("  costliest %s:" % phase)
                lines += ["    %7.2f %s" % (s, path) for path, s in worst]
        return "\n".join(lines)


def run_process(cmd, directory, env, tmp):
    """Runs cmd; returns its standard output and error as lines, its exit status (128 + N
    when signal N ended it, -1 when it ran out of time) and its processor seconds (own,
    waited children's)."""
    out, err, code, own, children = run_measured(cmd, directory, env, TIMEOUT_SECONDS)
    out = out.decode("utf-8", "surrogateescape")
    err = err.decode("utf-8", "surrogateescape")
    if code is None:
        out, err, code = "", "timed out after %d s" % TIMEOUT_SECONDS, -1
    elif code < 0:
        code = 128 - code
    # The private output directory differs per run; expectations name it $TMP.
    out = out.replace(tmp, "$TMP")
    err = err.replace(tmp, "$TMP")
    return split_output(out), split_output(err), code, (own, children)


def torture_assignments(case, torture):
    """The variables of a case's second run: those of --torture-env, with the file's
    own GC-TORTURE-THRESHOLD in place of the allocation threshold."""
    words = [w for w in torture if not (case.torture_threshold and w.startswith("KVOR_GC_ALLOC_THRESHOLD="))]
    if case.torture_threshold:
        words.append("KVOR_GC_ALLOC_THRESHOLD=" + case.torture_threshold)
    return words


def run_case(case, kvorc, extra_args=(), env=None, torture=(), profile=None):
    """Builds and runs a case as its arguments say. Returns the command, its working
    directory, standard output, standard error and exit status, and with torture
    assignments the (output, error, status) of the built program run again with them
    (None when the case built no program). With a Profile, adds the case's processor
    seconds to it per phase."""
    directory = os.path.dirname(case.path) or "."
    args = list(case.args) + list(extra_args)
    tortured = None
    with tempfile.TemporaryDirectory(prefix="kvor-golden-") as tmp:
        if case.quick:
            # The small copy is built where it is written, under the file's own name.
            try:
                text = case.quick_source()
            except ValueError as e:
                return [kvorc, case.path], directory, [], [str(e)], -1, None
            directory = os.path.join(tmp, "quick")
            os.mkdir(directory)
            with open(os.path.join(directory, os.path.basename(case.path)), "w", encoding="utf-8",
                      errors="surrogateescape") as f:
                f.write(text)
        # Whatever the case builds goes to a private directory unless the case names -o
        # itself: a run never leaves an executable (or assembly) beside its source. The
        # option goes before the case's words, whose last one may be waiting for a value.
        if "-o" in args:
            output = os.path.join(directory, args[args.index("-o") + 1]) if "-o" in args[:-1] else ""
            cmd = [kvorc, os.path.basename(case.path)] + args
        else:
            output = os.path.join(tmp, os.path.splitext(os.path.basename(case.path))[0])
            cmd = [kvorc, os.path.basename(case.path), "-o", output] + args
        out, err, code, (own, children) = run_process(cmd, directory, env, tmp)
        program = output if "--run" in args and os.path.isfile(output) and os.access(output, os.X_OK) else None
        if profile:
            profile.add(case, "compile", own)
            plain = run_process([program], directory, env, tmp)[3] if program else (0.0, 0.0)
            profile.add(case, "plain run", sum(plain))
            profile.add(case, "assemble+link", max(0.0, children - sum(plain)))
        if torture and program:
            second = dict(env if env is not None else os.environ)
            second.update(parse_env(torture_assignments(case, torture)))
            t_out, t_err, t_code, seconds = run_process([program], directory, second, tmp)
            tortured = (t_out, t_err, t_code)
            if profile:
                profile.add(case, "torture run", sum(seconds))
    return cmd, directory, out, err, code, tortured


def expected(case, program_only):
    if program_only:
        return program_lines(case.stdout), program_lines(case.stderr)
    return case.stdout, case.stderr


def report(case, cmd, directory, out, err, code, program_only, env_args, title=None, warnings=None):
    """The failure report; `warnings` are kvorc's compile-time warnings, compared with the
    case's `//~` lines unless None (a program run on its own)."""
    msg = [title or "FAIL %s" % case.path]
    if code != case.exit:
        msg.append("  exit status %d, expected %d" % (code, case.exit))
    want_out, want_err = expected(case, program_only)
    streams = [("stdout", out, want_out), ("stderr", err, want_err)]
    if warnings is not None:
        streams.append(("compile warnings", warnings, case.warnings))
    for name, got, want in streams:
        if got != want:
            msg.append("  %s differs:" % name)
            for d in difflib.unified_diff(want, got, "expected", "actual", lineterm=""):
                msg.append("    " + d)
    words = ["env"] + list(env_args) + cmd if env_args else cmd
    msg.append("  re-run: (cd %s && %s)" % (shlex.quote(directory), " ".join(shlex.quote(c) for c in words)))
    return "\n".join(msg)


def is_exit_line(line):
    m = DIRECTIVE.match(line)
    return m is not None and m.group(1) == "EXIT"


def update(case, out, err, code, warnings):
    """Rewrites the case's expectations in place: the new expectation lines stand where
    the first old one stood (at the end when there was none), an EXIT line keeps its
    place, and every other line stays as it is."""
    block = [("//> " + l) if l else "//>" for l in out]
    block += [("//! " + l) if l else "//!" for l in err]
    block += [("//~ " + l) if l else "//~" for l in warnings]
    had_exit = any(is_exit_line(l) for l in case.lines)
    if code != 0 and not had_exit:
        block.insert(0, "// EXIT: %d" % code)
    lines = []
    placed = False
    for line in case.lines:
        if OUT_LINE.match(line) or ERR_LINE.match(line) or WARNING_LINE.match(line):
            if not placed:
                lines += block
                placed = True
        elif is_exit_line(line):
            if code != 0:
                lines.append("// EXIT: %d" % code)
        else:
            lines.append(line)
    if not placed and block:
        while lines and lines[-1] == "":
            lines.pop()
        lines += [""] + block + [""]
    with open(case.path, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write("\n".join(lines))


def collect(targets):
    cases = []
    for t in targets:
        if os.path.isdir(t):
            for dirpath, dirs, files in os.walk(t):
                dirs[:] = [d for d in dirs if not d.startswith("_")]
                for name in sorted(files):
                    if name.endswith(".kvor") and not name.startswith("_"):
                        cases.append(Case(os.path.join(dirpath, name), t))
        elif t.endswith(".kvor"):
            cases.append(Case(t, os.path.dirname(os.path.dirname(os.path.abspath(t)))))
    return sorted(cases, key=lambda c: c.path)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kvorc", required=True)
    ap.add_argument("--update", action="store_true")
    ap.add_argument("--extra-arg", action="append", default=[],
                    help="append this word to every case's arguments (the same expectations must hold)")
    ap.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                    help="set this variable for kvorc and the program it runs")
    ap.add_argument("--program-only", action="store_true",
                    help="compare only the program's output and exit status, not kvorc's own status lines")
    ap.add_argument("--skip-source", default=None, metavar="RE",
                    help="leave out files whose code outside comments matches this regular expression")
    ap.add_argument("--refused-marker", default=None, metavar="NAME",
                    help="files with a `// NAME: <reason>` line must fail to compile under this run")
    ap.add_argument("--torture-env", action="append", default=[], metavar="NAME=VALUE",
                    help="run each built program again with this variable set as well; its own output "
                         "must be the same")
    ap.add_argument("--profile", action="store_true",
                    help="print the processor seconds the cases spent per phase (compile, assemble and link, "
                         "plain run, torture run) and the costliest cases of each; runs each program once more "
                         "to time its plain run apart from kvorc's work")
    ap.add_argument("-j", "--jobs", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("targets", nargs="+")
    a = ap.parse_args()
    if a.update and (a.extra_arg or a.env or a.program_only or a.refused_marker or a.torture_env):
        ap.error("--update rewrites the plain expectations; run it without --extra-arg, --env, --program-only, "
                 "--refused-marker and --torture-env")
    try:
        env = parse_env(a.env)
        parse_env(a.torture_env)
    except ValueError as e:
        ap.error(str(e))
    kvorc = os.path.abspath(a.kvorc)
    try:
        cases = collect(a.targets)
    except ValueError as e:
        ap.error(str(e))
    if a.skip_source:
        cases = [c for c in cases if not source_matches(c, a.skip_source)]
    passed = failed = 0
    profile = Profile() if a.profile else None
    with ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
        results = list(pool.map(lambda c: (c, run_case(c, kvorc, a.extra_arg, env, a.torture_env, profile)), cases))
    for case, (cmd, directory, out, err, code, tortured) in results:
        if tortured is not None:
            t_out, t_err, t_code = tortured
            t_out, t_err = program_lines(t_out), program_lines(t_err)
            if (t_code, t_out, t_err) == (case.exit,) + expected(case, True):
                passed += 1
            else:
                failed += 1
                assignments = a.env + torture_assignments(case, a.torture_env)
                print(report(case, cmd, directory, t_out, t_err, t_code, True, assignments,
                             "FAIL %s (run again with %s)" % (case.path, " ".join(torture_assignments(case, a.torture_env)))))
        reason = refusal_reason(case, a.refused_marker)
        if reason is not None:
            if refused_as_expected(out, err, code):
                passed += 1
            else:
                failed += 1
                print("FAIL %s\n  expected a compile error (%s), got exit status %d\n%s" %
                      (case.path, reason, code, "\n".join("    " + l for l in (out + err)[:20])))
            continue
        warnings, err = split_warnings(err)
        if a.program_only:
            out, err = program_lines(out), program_lines(err)
        if (code, out, err, warnings) == (case.exit,) + expected(case, a.program_only) + (case.warnings,):
            passed += 1
            continue
        failed += 1
        print(report(case, cmd, directory, out, err, code, a.program_only, a.env, warnings=warnings))
        if a.update:
            update(case, out, err, code, warnings)
            print("  updated %s" % case.path)
    if profile:
        print(profile.summary())
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed and not a.update else 0


if __name__ == "__main__":
    sys.exit(main())
