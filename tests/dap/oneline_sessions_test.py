#!/usr/bin/env python3
"""Pauses and steps where statements share a line.

A pause request stops programs that run nothing but loops written on one line (a
while with its body, a for with an empty body, a do-while), deep recursion, and eight
tasks each in such a loop: the request is answered by a "stopped" event of reason
pause, every time it is asked. Nothing here waits for time to pass: a pause that never
comes is caught by the test's time limit.

Steps in programs/oneline.kvor, whose loop `for (…) { s = s + work(i) + cond(i); }`
stands on one line, with a breakpoint in `work`: `next` at `return w;` ends in Main,
not in `cond`; `stepIn` into `cond` then `stepOut` ends in Main at the next pass, and
the three hits of the breakpoint are all reported; a step that runs into the
breakpoint stops there as at a breakpoint.

A breakpoint on the loop's own line stops once before the loop, which is also its first
pass, then once at each further pass, never twice at one state; hit conditions count
those stops.

Through the adapter on both x64 generators, then through the agent of the programs
built by each back end (the adapter's side of the socket played here).

usage: oneline_sessions_test.py --kvorc PATH
"""
import os
import shutil
import signal
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import protocol_test as base  # noqa: E402
from program_session import GENERATORS, PROGRAMS, AgentSession, ProgramSession, program_line_indexes  # noqa: E402

# A hang guard far beyond the test's own time limit, which is what catches a pause or
# a stop that never comes.
NEVER = 3600

RETURN_W, FIRST_OF_COND, LOOP, PRINT = program_line_indexes(
    "oneline.kvor",
    "    return w;",
    "    int c = v % 2;",
    "    for (int i = 0; i < 3; i++) { s = s + work(i) + cond(i); }",
    "    println(s);",
)
OUTPUT = "31\n"

# Endless programs, each with the functions a pause may stop in.
SPINNERS = [
    ("while", "void Main() {\n    int n = 0;\n    while (n >= 0) { n = (n + 1) % 1000; }\n}\n", ("Main",)),
    ("empty for", "void Main() {\n    for (int i = 0; i >= 0; i = (i + 1) % 1000) { }\n}\n", ("Main",)),
    ("do-while", "void Main() {\n    int n = 0;\n    do { n = (n + 1) % 7; } while (n >= 0);\n}\n", ("Main",)),
    ("recursion",
     "int down(int n) { if (n == 0) { return 0; } return down(n - 1) + 1; }\n\n"
     "void Main() {\n    int t = 0;\n    while (t >= 0) { t = (t + down(3000)) % 1000; }\n}\n", ("down", "Main")),
    ("eight tasks",
     "int spin(int n) {\n    while (n >= 0) { n = (n + 1) % 1000; }\n    return n;\n}\n\n"
     "void Main() {\n" + "".join("    var t%d = spawn { return spin(%d); };\n" % (k, k) for k in range(8)) +
     "    println(" + " + ".join("await t%d" % k for k in range(8)) + ");\n}\n", ("spin", "Main")),
]


class OneLinePauses(ProgramSession):
    def test_pause_stops_loops_written_on_one_line(self):
        for generator, env in GENERATORS:
            for label, text, functions in SPINNERS:
                with self.subTest(generator=generator, program=label):
                    self.write("spinner.kvor", text)
                    self.env = dict(self.base_env, **env)
                    s, _ = self.start("spinner.kvor")
                    self.result(s, "continue")
                    for _ in range(3):
                        self.result(s, "pause")
                        stop = s.wait_for(lambda m: m.get("method") == "stopped", NEVER)[-1]["params"]
                        self.assertEqual((stop["reason"], stop["description"]),
                                         ("pause", "execução pausada manualmente"))
                        self.thread = stop["threadId"]
                        # A spawn body counts as the function it is written in.
                        self.assertIn(self.frames(s)[0][0].split(" [")[0], functions)
                        self.result(s, "continue", {"threadId": self.thread})
                    self.finish(s, "spinner")


class OneLineSteps(ProgramSession):
    def steps_in_work(self, env, script):
        """Runs `script` (method, expected reason, expected frames; None frames for the
        program's end) with a breakpoint at `return w;`; the values of v at its hits."""
        s = self.launch(["oneline.kvor"], env=env, breakpoints=[RETURN_W])
        hits = []
        for method, reason, frames in script:
            stop = self.resume(s, method)
            if frames is None:
                self.assertIsNone(stop, method)
                break
            self.assertIsNotNone(stop, method)
            self.assertEqual((stop["reason"], self.frames(s)), (reason, frames), method)
            if reason == "breakpoint":
                hits.append(self.evaluate(s, "v"))
        self.assertEqual(self.stdout(s), OUTPUT)
        self.finish(s, "oneline")
        return hits

    def test_steps_on_a_loop_written_on_one_line(self):
        in_work = [("work", RETURN_W), ("Main", LOOP)]
        in_main = [("Main", LOOP)]
        cases = [
            # `next` at the return ends in Main, the caller, not in cond.
            ("next at the return", [
                ("continue", "breakpoint", in_work), ("next", "step", in_main),
                ("continue", "breakpoint", in_work), ("continue", "breakpoint", in_work),
                ("continue", None, None)]),
            # Into cond, out of it: back in Main at the next pass, every hit still stops.
            ("stepIn and stepOut", [
                ("continue", "breakpoint", in_work), ("stepIn", "step", [("cond", FIRST_OF_COND), ("Main", LOOP)]),
                ("stepOut", "step", in_main), ("continue", "breakpoint", in_work),
                ("continue", "breakpoint", in_work), ("continue", None, None)]),
            # A `next` over the statement that calls work stops at the breakpoint in it.
            ("next into the breakpoint", [
                ("continue", "breakpoint", in_work), ("stepOut", "step", in_main),
                ("next", "breakpoint", in_work), ("stepOut", "step", in_main),
                ("next", "breakpoint", in_work), ("next", "step", [("Main", PRINT)]),
                ("continue", None, None)]),
        ]
        for generator, env in GENERATORS:
            for label, script in cases:
                with self.subTest(generator=generator, case=label):
                    self.assertEqual(self.steps_in_work(env, script), ["0", "1", "2"])

class OneLineLoopBreakpoint(ProgramSession):
    def test_breakpoint_on_a_loop_line_stops_once_per_pass(self):
        # (i, s) at each stop: the first comes before the loop sets i (its cleared slot
        # reads 0), at the state of the first pass.
        passes = [("0", "0"), ("1", "0"), ("2", "11")]
        cases = [(None, passes), ("2", passes[1:]), (">=2", passes[1:]), ("==3", passes[2:]), ("<2", passes[:1]),
                 ("%2", passes[1:2])]
        for generator, env in GENERATORS:
            for hit_condition, expected in cases:
                with self.subTest(generator=generator, hitCondition=hit_condition):
                    fields = {"hitCondition": hit_condition} if hit_condition else {}
                    s = self.launch(["oneline.kvor"], env=env, breakpoints=[LOOP], **fields)
                    stops = []
                    while (stop := self.resume(s)) is not None:
                        self.assertEqual((stop["reason"], self.frames(s)), ("breakpoint", [("Main", LOOP)]))
                        stops.append((self.evaluate(s, "i"), self.evaluate(s, "s")))
                    self.assertEqual(stops, expected)
                    self.assertEqual(self.stdout(s), OUTPUT)
                    self.finish(s, "oneline")


class AgentOnEachBackEnd(AgentSession):
    """The same pauses and steps through the agent of the programs built by each back
    end. Lines here are the runtime's, counted from 1."""

    def stop(self, agent, command):
        """Sends `command`; the next report's tag and frames, innermost first."""
        agent.send(command)
        names = {index: name for name, (index, _) in agent.functions.items()}
        tag, frames, _ = agent.report()
        return tag, [(names[f], line) for f, line, _ in reversed(frames)]

    def test_pauses_and_steps_on_both_back_ends(self):
        shutil.copy(os.path.join(PROGRAMS, "oneline.kvor"), self.dir)
        spinner = SPINNERS[0][1]
        self.write("spinner.kvor", spinner)
        spin_line = spinner.split("\n").index("    while (n >= 0) { n = (n + 1) % 1000; }") + 1
        in_work = [("work", RETURN_W + 1), ("Main", LOOP + 1)]
        in_main = [("Main", LOOP + 1)]
        script = [
            ("continue", "", in_work),
            ("next", "step", in_main),
            ("continue", "", in_work),
            ("stepin", "step", [("cond", FIRST_OF_COND + 1), ("Main", LOOP + 1)]),
            ("stepout", "step", in_main),
            # A step that runs into the breakpoint reports it untagged; resumed, the step
            # goes on to its own end.
            ("next", "", in_work),
            ("resume", "step", [("Main", PRINT + 1)]),
        ]
        for backend in ("x64", "llvm"):
            with self.subTest(backend=backend, program="oneline"):
                exe = "oneline_" + backend
                self.build("oneline.kvor", exe, backend)
                agent = self.agent(exe)
                self.assertEqual(agent.ask("bpx %d %d 1" % (agent.functions["work"][0], RETURN_W + 1)), "ok")
                for command, tag, frames in script:
                    self.assertEqual(self.stop(agent, command), (tag, frames), command)
                agent.send("continue")
                self.assertEqual(agent.proc.stdout.read().decode(), OUTPUT)
            with self.subTest(backend=backend, program="oneline", breakpoint="loop line"):
                agent = self.agent(exe)
                main = agent.functions["Main"][0]
                self.assertEqual(agent.ask("bpx %d %d 1" % (main, LOOP + 1)), "ok")
                seen = []
                for _ in range(3):
                    agent.send("continue")
                    _, frames, _ = agent.report()
                    self.assertEqual([(f, line) for f, line, _ in frames], [(main, LOOP + 1)])
                    seen.append([agent.ask("read %d %s %s" % (main, frames[-1][2], name)) for name in ("i", "s")])
                # The program ends: no fourth stop.
                agent.send("continue")
                self.assertEqual(agent.reader.readline(), b"")
                self.assertEqual(agent.proc.stdout.read().decode(), OUTPUT)
                # i and s (hexadecimal) at each stop; before the loop i is not set yet.
                self.assertEqual([seen[0][1]] + seen[1:], ["rvar 0", ["rvar 1", "rvar 0"], ["rvar 2", "rvar b"]])
            with self.subTest(backend=backend, program="spinner"):
                exe = "spinner_" + backend
                self.build("spinner.kvor", exe, backend)
                agent = self.agent(exe)
                # Into the loop first, so each pause can only come inside it.
                main = agent.functions["Main"][0]
                self.assertEqual(agent.ask("bpx %d %d 1" % (main, spin_line)), "ok")
                self.assertEqual(self.stop(agent, "continue"), ("", [("Main", spin_line)]))
                self.assertEqual(agent.ask("bpx %d %d 0" % (main, spin_line)), "ok")
                agent.send("continue")
                for _ in range(3):
                    agent.proc.send_signal(signal.SIGUSR1)
                    tag, frames, _ = agent.report()
                    self.assertIn(tag, ("pause", "poll"))
                    self.assertEqual([line for _, line, _ in frames], [spin_line])
                    agent.send("continue")


if __name__ == "__main__":
    base.main()
