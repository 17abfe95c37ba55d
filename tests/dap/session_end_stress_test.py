#!/usr/bin/env python3
"""Many debug sessions side by side, each stopping at a breakpoint a few times and then
resumed to the program's end: every session must report "terminated", after the answer
to the request that resumed the program, and end cleanly. Counts the sessions that never
ended.

Half of the sessions run with KVOR_DAP_HOLD_RESUME=1: after writing the command that
resumes the program the adapter waits until the program has ended, so the program's end
always comes before the answer to that request, as it does now and then when the
machine is busy. The others run as they come, under the load of their neighbours.

usage: session_end_stress_test.py --kvorc PATH [--sessions N] [--parallel P]
"""
import argparse
import os
import queue
import shutil
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from protocol_test import processes_running  # noqa: E402  (first: dap_session puts tests/lsp ahead)
from dap_session import Session  # noqa: E402

KVORC = None
SESSIONS = 24
PARALLEL = 8
# Only catches a session that hangs: every wait below ends as soon as its message comes.
HANG_SECONDS = 120

LOOP = ("void Main() {\n"
        "    int total = 0;\n"
        "    for (int i = 0; i < 3; i++) {\n"
        "        total = total + i;\n"
        "    }\n"
        "    println(total);\n"
        "}\n")
BODY_LINE = 3     # "total = total + i", lines counted from 0
LAST_LINE = 5     # "println(total)"

# (hold the answer to the resume, how the last stop is left)
VARIANTS = [(False, "continue"), (True, "continue"), (False, "next"), (True, "next")]


class Outcome:
    def __init__(self):
        self.ended = False          # "terminated" came after the answer to the last resume
        self.early = False          # "terminated" came before that answer
        self.problem = None         # anything else that went wrong


def run_session(hold, last, outcome):
    directory = tempfile.mkdtemp(prefix="kvor-dap-stress-")
    runtime_dir = tempfile.mkdtemp(prefix="kvor-dap-stress-rt-")
    os.chmod(runtime_dir, 0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime_dir)
    env.pop("KVOR_DAP_HOLD_RESUME", None)
    if hold:
        env["KVOR_DAP_HOLD_RESUME"] = "1"
    path = os.path.join(directory, "loop.kvor")
    with open(path, "w") as f:
        f.write(LOOP)
    s = Session(KVORC, cwd=directory, env=env)
    try:
        def answer(method, params):
            before, response = s.call(method, params, timeout=HANG_SECONDS)
            if "error" in response:
                raise AssertionError("%s: %r" % (method, response))
            return before

        def stop():
            return s.wait_for(lambda m: m.get("method") in ("stopped", "terminated"), HANG_SECONDS)[-1]

        answer("launch", {"program": "loop.kvor"})
        answer("setBreakpoints", {"source": {"path": path}, "breakpoints": [{"line": BODY_LINE}]})
        thread = 0
        for _ in range(3):
            answer("continue", {"threadId": thread})
            event = stop()
            if event["method"] != "stopped":
                raise AssertionError("expected a stop, got %r" % event)
            thread = event["params"]["threadId"]
        if last == "next":
            answer("setBreakpoints", {"source": {"path": path}, "breakpoints": [{"line": LAST_LINE}]})
            answer("continue", {"threadId": thread})
            event = stop()
            if event["method"] != "stopped" or s.call("stackTrace", {"threadId": event["params"]["threadId"]})[1][
                    "result"]["frames"][0]["line"] != LAST_LINE:
                raise AssertionError("expected the stop on the last line, got %r" % event)
        before = answer(last, {"threadId": thread})
        outcome.early = any(m.get("method") == "terminated" for m in before)
        try:
            s.wait_for(lambda m: m.get("method") == "terminated", HANG_SECONDS)
            outcome.ended = True
        except queue.Empty:
            pass
        output = "".join(m["params"]["output"] for m in s.seen
                         if m.get("method") == "output" and m["params"]["category"] == "stdout")
        if outcome.ended and output != "3\n":
            outcome.problem = "output %r" % output
        s.call("disconnect", timeout=HANG_SECONDS)
        if s.wait_exit(HANG_SECONDS) != 0 or os.listdir(runtime_dir) or processes_running(directory):
            outcome.problem = outcome.problem or "unclean end"
    except Exception as failure:  # noqa: BLE001  (every failure is counted, none stops the others)
        outcome.problem = "%s: %s" % (type(failure).__name__, failure)
    finally:
        s.kill()
        shutil.rmtree(directory, ignore_errors=True)
        shutil.rmtree(runtime_dir, ignore_errors=True)


class SessionEnds(unittest.TestCase):
    def test_every_stopped_and_resumed_session_ends(self):
        jobs = queue.Queue()
        outcomes = []
        for n in range(SESSIONS):
            hold, last = VARIANTS[n % len(VARIANTS)]
            outcome = Outcome()
            outcomes.append((hold, last, outcome))
            jobs.put((hold, last, outcome))

        def worker():
            while True:
                try:
                    job = jobs.get_nowait()
                except queue.Empty:
                    return
                run_session(*job)

        workers = [threading.Thread(target=worker) for _ in range(PARALLEL)]
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        never = [(hold, last) for hold, last, o in outcomes if not o.ended]
        early = [(hold, last) for hold, last, o in outcomes if o.early]
        problems = [(hold, last, o.problem) for hold, last, o in outcomes if o.problem]
        print("sessions: %d, never ended: %d, terminated before the answer: %d" %
              (len(outcomes), len(never), len(early)), file=sys.stderr)
        self.assertEqual((never, early, problems), ([], [], []))


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvorc", required=True)
    parser.add_argument("--sessions", type=int, default=SESSIONS)
    parser.add_argument("--parallel", type=int, default=PARALLEL)
    args, rest = parser.parse_known_args()
    KVORC = os.path.abspath(args.kvorc)
    SESSIONS, PARALLEL = args.sessions, args.parallel
    unittest.main(argv=[sys.argv[0]] + rest)
