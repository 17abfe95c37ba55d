#!/usr/bin/env python3
"""Breakpoints on a `switch` line and on the `break;` that ends a case
(programs/switch_break.kvor): each is bound on its own line and stops when, and only
when, that statement runs: the switch at every pass, the break of case 0 only in the
pass that takes case 0, never in case 1's. And a line that holds a one-line loop and
a statement after it: the statement after the loop stops once more, after the last
pass.

Through the adapter on both x64 generators, then through the agent of the programs
built by each back end (the adapter's side of the socket played here), whose tables
must hold a statement hook on both lines.

usage: switch_breakpoints_test.py --kvorc PATH
"""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import protocol_test as base  # noqa: E402
from program_session import GENERATORS, PROGRAMS, AgentSession, ProgramSession, program_line_indexes  # noqa: E402

SWITCH, CASE0_BREAK, ONE_LINE = program_line_indexes(
    "switch_break.kvor",
    "        switch (i) {",
    "                break;",  # the first one: case 0's
    "    for (int k = 0; k < 3; k++) { s = s + k; } println(s);",
)
OUTPUT = "3\n111\n"
# (line, i, total) at each stop: the switch at each of the three passes, case 0's
# break once, after case 0's body ran.
SWITCH_STOPS = [(SWITCH, "0", "0"), (CASE0_BREAK, "0", "1"), (SWITCH, "1", "1"), (SWITCH, "2", "11")]
# (k, s) at each stop on the one-line loop's line: before the loop (k not set yet),
# at its second and third passes, and at the println after it.
ONE_LINE_STOPS = [("0", "0"), ("1", "0"), ("2", "1"), ("3", "3")]


class SwitchBreakpoints(ProgramSession):
    def test_breakpoints_on_the_switch_and_on_a_cases_break(self):
        for generator, env in GENERATORS:
            with self.subTest(generator=generator):
                s = self.launch(["switch_break.kvor"], env=env)
                path = os.path.join(self.dir, "switch_break.kvor")
                result = self.result(s, "setBreakpoints", {"source": {"path": path}, "breakpoints": [
                    {"line": SWITCH}, {"line": CASE0_BREAK}]})
                # Each is bound where it was asked for, not moved to the next case's body.
                self.assertEqual(result["breakpoints"], [{"line": SWITCH, "verified": True},
                                                         {"line": CASE0_BREAK, "verified": True}])
                stops = []
                while (stop := self.resume(s)) is not None:
                    self.assertEqual(stop["reason"], "breakpoint")
                    (name, line), = self.frames(s)
                    stops.append((line, self.evaluate(s, "i"), self.evaluate(s, "total")))
                self.assertEqual(stops, SWITCH_STOPS)
                self.assertEqual(self.stdout(s), OUTPUT)
                self.finish(s, "switch_break")

    def test_statement_after_a_one_line_loop_stops_once_more(self):
        for generator, env in GENERATORS:
            with self.subTest(generator=generator):
                s = self.launch(["switch_break.kvor"], env=env, breakpoints=[ONE_LINE])
                stops = []
                while (stop := self.resume(s)) is not None:
                    self.assertEqual((stop["reason"], self.frames(s)), ("breakpoint", [("Main", ONE_LINE)]))
                    stops.append((self.evaluate(s, "k"), self.evaluate(s, "s")))
                self.assertEqual(stops, ONE_LINE_STOPS)
                self.assertEqual(self.stdout(s), OUTPUT)
                self.finish(s, "switch_break")


class SwitchHooksOnEachBackEnd(AgentSession):
    """Lines here are the runtime's, counted from 1."""

    def test_both_back_ends_hook_the_switch_and_the_break(self):
        shutil.copy(os.path.join(PROGRAMS, "switch_break.kvor"), self.dir)
        for backend in ("x64", "llvm"):
            with self.subTest(backend=backend):
                exe = "switch_" + backend
                self.build("switch_break.kvor", exe, backend)
                agent = self.agent(exe)
                main = agent.functions["Main"][0]
                for line in (SWITCH, CASE0_BREAK):
                    self.assertEqual(agent.ask("bpx %d %d 1" % (main, line + 1)), "ok")
                stops = []
                for _ in SWITCH_STOPS:
                    agent.send("continue")
                    tag, frames, _ = agent.report()
                    self.assertEqual([(f, tag) for f, _, _ in frames], [(main, "")])
                    base_ = frames[-1][2]
                    values = [agent.ask("read %d %s %s" % (main, base_, name)) for name in ("i", "total")]
                    stops.append((frames[-1][1] - 1, values))
                agent.send("continue")
                self.assertEqual(agent.reader.readline(), b"")
                self.assertEqual(agent.proc.stdout.read().decode(), OUTPUT)
                self.assertEqual(stops, [(line, ["rvar %x" % int(i), "rvar %x" % int(total)])
                                         for line, i, total in SWITCH_STOPS])


if __name__ == "__main__":
    base.main()
