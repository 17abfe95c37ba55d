#!/usr/bin/env python3
"""Stops of many threads (programs/threads.kvor): every hit of a breakpoint or a watch by
any thread reaches the client as its own "stopped" event, those of other threads being
reported one after another as the client continues each; a continue never lets another
thread's stop go unreported. Counted over whole runs: four tasks that each call a
function with a breakpoint five times (20 stops), a parallel foreach over eight items
with a breakpoint in its body (8), and a watch on a global that the loop writes eight
times (8). Each stop is also told by the values it shows, so no hit is counted twice.
Nothing here waits for time to pass: each run goes on until the program's end.

Run through the adapter on both x64 generators, then through the agent of the program
built by each back end (the adapter's side of the socket played here).

usage: thread_stops_test.py --kvorc PATH
"""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import protocol_test as base  # noqa: E402
from program_session import GENERATORS, PROGRAMS, AgentSession, ProgramSession, close_agent, program_line_indexes  # noqa: E402

WORK, BODY, WRITE, BEFORE_LOOP = program_line_indexes(
    "threads.kvor",
    "    int doubled = n * 2;",
    "        int y = x + 1;",
    "        hits += y;",
    "    list<int> xs = new list<int>();",
)
OUTPUT = "680\n44\n"
TASK_ARGUMENTS = sorted(b + i for b in (0, 10, 20, 30) for i in range(5))
ITEMS = list(range(1, 9))


class ThreadStops(ProgramSession):
    def last_stop(self, s):
        return [m for m in s.seen if m.get("method") == "stopped"][-1]["params"]

    def run_to_end(self, s, show):
        """Continues each stop's thread until the program ends: the stops' reasons and
        what `show` reads at each."""
        got = []
        while True:
            stop = self.resume(s)
            if stop is None:
                return got
            got.append((stop["reason"], show()))

    def test_breakpoints_hit_by_tasks_and_parallel_bodies(self):
        cases = [
            ("tasks", WORK, "work", "n", TASK_ARGUMENTS),
            ("parallel foreach", BODY, None, "x", ITEMS),
        ]
        for generator, env in GENERATORS:
            for label, line, function, local, values in cases:
                with self.subTest(generator=generator, case=label):
                    s = self.launch(["threads.kvor"], env=env, breakpoints=[line])

                    def show():
                        top = self.frames(s)[0]
                        self.assertEqual(top[1], line)
                        if function:
                            self.assertEqual(top[0], function)
                        return int(self.evaluate(s, local))

                    got = self.run_to_end(s, show)
                    self.assertEqual([reason for reason, _ in got], ["breakpoint"] * len(values))
                    self.assertEqual(sorted(value for _, value in got), values)
                    self.assertEqual(self.stdout(s), OUTPUT)
                    self.finish(s, "threads")

    def test_watch_on_a_global_written_by_parallel_bodies(self):
        for generator, env in GENERATORS:
            with self.subTest(generator=generator):
                s = self.launch(["threads.kvor"], env=env, breakpoints=[BEFORE_LOOP])
                self.assertEqual(self.resume(s)["reason"], "breakpoint")
                ids = [d["dataId"] for d in self.result(s, "dataBreakpointInfo")["dataBreakpoints"]]
                self.assertIn("gbl hits", ids)
                result = self.result(s, "setDataBreakpoints", {"breakpoints": [{"dataId": "gbl hits"}]})
                self.assertEqual(result["breakpoints"], [{"verified": True}])
                path = os.path.join(self.dir, "threads.kvor")
                self.result(s, "setBreakpoints", {"source": {"path": path}, "breakpoints": []})
                got = self.run_to_end(s, lambda: self.last_stop(s)["description"])
                self.assertEqual(got, [("data breakpoint", "watch de escrita em hits")] * len(ITEMS))
                self.assertEqual(self.stdout(s), OUTPUT)
                self.finish(s, "threads")


class AgentStops(AgentSession):
    """The same counts through the agent of the program built by each back end."""

    def count(self, agent, command_lines, tag):
        """Sends the commands, then continues every pause until the program ends; the
        number of pause reports, all of which must carry `tag`."""
        for command in command_lines:
            reply = agent.ask(command)
            self.assertTrue(reply.startswith("ok"), (command, reply))
        reports = 0
        agent.send("continue")
        while True:
            raw = agent.reader.readline()
            if not raw:
                break
            head = raw.decode().rstrip("\n").split(" ")
            self.assertEqual(head[0], "paused", head)
            for _ in range(int(head[2])):
                agent.line()
            self.assertEqual(head[3] if len(head) > 3 else "", tag)
            if tag == "wp":
                agent.line()
            reports += 1
            agent.send("continue")
        agent.proc.wait(timeout=60)
        self.assertEqual(agent.proc.stdout.read().decode(), OUTPUT)
        return reports

    def test_every_pause_is_reported_on_both_back_ends(self):
        shutil.copy(os.path.join(PROGRAMS, "threads.kvor"), self.dir)
        for backend in ("x64", "llvm"):
            exe = "threads_" + backend
            self.build("threads.kvor", exe, backend)
            cases = [
                ("tasks", lambda n: ["bpx %d %d 1" % (f, WORK + 1) for f in range(n)], "", 20),
                ("parallel foreach", lambda n: ["bpx %d %d 1" % (f, BODY + 1) for f in range(n)], "", 8),
            ]
            for label, commands, tag, expected in cases:
                with self.subTest(backend=backend, case=label):
                    agent = self.agent(exe)
                    try:
                        self.assertEqual(self.count(agent, commands(len(agent.functions)), tag), expected)
                    finally:
                        close_agent(agent)
            with self.subTest(backend=backend, case="watch"):
                agent = self.agent(exe)
                try:
                    reply = agent.ask("wpg hits 1")
                    self.assertTrue(reply.startswith("ok "), reply)
                    slot = int(reply[3:])
                    writers = ["wpw %d %d %d" % (slot, f, WRITE + 1) for f in range(len(agent.functions))]
                    self.assertEqual(self.count(agent, writers, "wp"), 8)
                finally:
                    close_agent(agent)


if __name__ == "__main__":
    base.main()
