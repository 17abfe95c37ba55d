#!/usr/bin/env python3
"""`kvorc --dap` against a scripted agent (the "breaker" fake target, written by the gcc
stand-in): the breakpoint table and its limit, watches, tagged pause reports, pause
requests, and changes of breakpoints while the program runs. The fake logs every
command it reads, so each test also checks that nothing reached it while it ran.

usage: stop_reports_test.py --kvorc PATH
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import protocol_test as base  # noqa: E402

SOURCE = "/work/prog.kvor"  # a client's absolute path of the metadata's prog.kvor
TABLE_FULL = "limite de 512 breakpoints do runtime atingido"
APPLIED_LATER = "programa em execução: aplicado na próxima parada"


def commands(log):
    """The commands from the first continue to the quit. A signal may be logged before
    or after a command written just ahead of it, as the agent may read them either way."""
    run = [line for line in log if line != "SIGUSR1"]
    return run[run.index("continue"):run.index("quit")]


class FakeAgent(base.AdapterTest):
    def setUp(self):
        super().setUp()
        self.use_fake_gcc()
        self.log_path = os.path.join(self.dir, "agent.log")

    def launch(self, reports=()):
        env = dict(self.env, FAKE_TARGET_MODE="breaker", FAKE_LOG=self.log_path, FAKE_REPORTS=";".join(reports))
        s = self.session(env)
        _, response = s.call("launch", {"program": "prog.kvor"})
        self.assertEqual(response["result"], {})
        return s

    def agent_log(self):
        with open(self.log_path) as f:
            return f.read().splitlines()

    def end(self, s):
        """Disconnects; returns the agent's command log, which shows no command read
        while the program ran."""
        s.call("disconnect")
        self.assert_clean_end(s, "prog")
        log = self.agent_log()
        self.assertEqual([line for line in log if line.startswith("RUNNING")], [], log)
        return log

    def call(self, s, method, params=None):
        before, response = s.call(method, params)
        self.assertNotIn("error", response, response)
        return before, response["result"]

    def stops(self, messages):
        return [m["params"] for m in messages if m.get("method") == "stopped"]

    def next_stop(self, s):
        return s.wait_for(lambda m: m.get("method") == "stopped")[-1]["params"]

    def test_breakpoint_table_limit_and_replies_behind_stray_lines(self):
        s = self.launch()
        lines = [{"line": n} for n in range(513)] + [{"line": 650}]
        _, result = self.call(s, "setBreakpoints", {"source": {"path": SOURCE}, "breakpoints": lines})
        items = result["breakpoints"]
        self.assertEqual(items[:512], [{"line": n, "verified": True} for n in range(512)])
        # The agent would answer "ok" and keep nothing: the adapter counts.
        self.assertEqual(items[512:], [{"line": 512, "verified": False, "message": TABLE_FULL},
                                       {"line": 650, "verified": False}])
        _, result = self.call(s, "setFunctionBreakpoints", {"breakpoints": [{"name": "g"}, {"name": "zz"}]})
        self.assertEqual(result["breakpoints"], [{"verified": False, "message": TABLE_FULL},
                                                 {"verified": False, "message": "função não encontrada"}])
        _, result = self.call(s, "setBreakpoints", {"source": {"path": SOURCE}, "breakpoints": []})
        self.assertEqual(result, {"breakpoints": []})
        _, result = self.call(s, "setFunctionBreakpoints", {"breakpoints": [{"name": "g"}]})
        self.assertEqual(result["breakpoints"], [{"verified": True}])
        # A log message is one command line, however it was written.
        _, result = self.call(s, "setBreakpoints", {"source": {"path": "prog.kvor"},
                                                    "breakpoints": [{"line": 2, "logMessage": "x={x}\nquit\r\0!"}]})
        self.assertEqual(result["breakpoints"], [{"line": 2, "verified": True}])
        log = self.end(s)
        self.assertIn("bpx 0 3 1 x={x} quit  !", log)
        self.assertEqual(log[-2:], ["quit", "table 1"])  # the file's reset took g's too

    def test_watches_and_tagged_reports(self):
        s = self.launch(["paused 4242 1 wp|frame 0 6 7ffd0|wp 2",
                         "paused 4242 1 excp|frame 0 6 7ffd0|excp 5 divisão por zero em x",
                         "paused 4242 1 excp|frame 0 6 7ffd0|excp 3",
                         "paused 4242 1 wp|frame 0 6 7ffd0|wp 9"])
        _, info = self.call(s, "dataBreakpointInfo")
        self.assertEqual(info["dataBreakpoints"], [{"dataId": "gbl G", "description": "watch de escrita em G",
                                                    "accessTypes": ["write"], "canPersist": False}])
        _, result = self.call(s, "setDataBreakpoints", {"breakpoints": [
            {"dataId": "loc 0 x", "hitCondition": "2"}, {"dataId": "loc 0 y"}, {"dataId": "gbl G"},
            {"dataId": "loc 0 nada"}, {"dataId": "bogus"}]})
        self.assertEqual(result["breakpoints"], [
            # The agent counts no hits of a watch: the condition is not echoed as applied.
            {"verified": True, "message": "hitCondition não é aplicada a data breakpoints"},
            {"verified": False, "message": "runtime: fail wploc"},
            {"verified": True},
            {"verified": False, "message": "variável não encontrada"},
            {"verified": False, "message": "variável não encontrada"},
        ])
        _, info = self.call(s, "exceptionInfo")
        self.assertEqual(info, {"exceptionId": "", "description": ""})

        expected = [
            ({"reason": "data breakpoint", "description": "watch de escrita em x"}, None),
            ({"reason": "exception", "description": "divisão por zero em x"},
             {"exceptionId": "kvor:5", "description": "divisão por zero em x", "breakMode": "always",
              "details": {"formattedDescription": "divisão por zero em x", "label": "kvor:5"}}),
            ({"reason": "exception", "description": "exceção"}, None),
            ({"reason": "data breakpoint", "description": "watchpoint de escrita"}, None),  # no such slot
        ]
        for stop, exception in expected:
            self.call(s, "continue")
            self.assertEqual(self.next_stop(s), dict(stop, threadId=4242, allThreadsStopped=False))
            if exception:
                _, info = self.call(s, "exceptionInfo")
                self.assertEqual(info, exception)
        _, info = self.call(s, "dataBreakpointInfo")  # at a stop in f: its locals first
        self.assertEqual([d["dataId"] for d in info["dataBreakpoints"]], ["loc 0 x", "loc 0 y", "gbl G"])
        _, result = self.call(s, "setDataBreakpoints", {"breakpoints": []})
        self.assertEqual(result, {"breakpoints": []})
        log = self.end(s)
        self.assertIn("wploc 0 8 0", log)
        self.assertIn("wpg G 0", log)

    def test_changes_while_running_interrupt_the_program(self):
        s = self.launch(["wait:paused 4242 1 pause|frame 0 9 7ffd0",
                         "wait:paused 4242 1 pause|frame 0 5 7ffd0",
                         "paused 4242 1|frame 0 5 7ffd0"])
        self.call(s, "continue")
        # The interrupt lands on line 9, which has no breakpoint: the program goes on
        # unseen, with the breakpoint set.
        before, result = self.call(s, "setBreakpoints", {"source": {"path": SOURCE}, "breakpoints": [{"line": 4}]})
        self.assertEqual(result["breakpoints"], [{"line": 4, "verified": True}])
        # Now it lands on line 5, where the new breakpoint stands: a real stop.
        before2, result = self.call(s, "setFunctionBreakpoints", {"breakpoints": [{"name": "g"}]})
        self.assertEqual(result["breakpoints"], [{"verified": True}])
        self.assertEqual(self.stops(before + before2), [])
        self.assertEqual(self.next_stop(s), {"reason": "breakpoint", "description": "breakpoint na linha 5",
                                             "threadId": 4242, "allThreadsStopped": False})
        log = self.end(s)
        self.assertEqual(commands(log), ["continue", "bpx 0 5 1", "continue", "bpx 1 700 1"])
        self.assertEqual(log.count("SIGUSR1"), 2)

    def test_change_waits_for_a_program_that_does_not_stop(self):
        # The fake ignores the interrupt and reports 4 s after the continue, as a
        # program blocked in a read would once its read returns.
        s = self.launch(["late:paused 4242 1 pause|frame 0 9 7ffd0", "paused 4242 1|frame 0 5 7ffd0"])
        self.call(s, "continue")
        _, result = self.call(s, "setBreakpoints", {"source": {"path": SOURCE},
                                                    "breakpoints": [{"line": 4}, {"line": 6, "condition": "x == 4"}]})
        self.assertEqual(result["breakpoints"], [{"line": 4, "verified": False, "message": APPLIED_LATER},
                                                 {"line": 6, "verified": False, "message": APPLIED_LATER}])
        # Applied at the late stop, which nobody asked to see; the next report then stops.
        got = s.wait_for(lambda m: m.get("method") == "stopped")
        self.assertEqual(self.stops(got), [{"reason": "breakpoint", "description": "breakpoint na linha 5",
                                            "threadId": 4242, "allThreadsStopped": False}])
        log = self.end(s)
        self.assertEqual(commands(log), ["continue", "bpx 0 5 1", "bpx 0 7 1", "continue"])
        self.assertEqual(log.count("SIGUSR1"), 1)

    def test_pause_requests_are_never_taken_for_other_stops(self):
        s = self.launch(["paused 4242 1 pause|frame 0 3 7ffd0",   # the pause asked before the start
                         "wait:paused 4242 1|frame 0 5 7ffd0",     # a breakpoint wins the race
                         "paused 4242 1 pause|frame 0 8 7ffd0",    # the pause, no longer wanted
                         "paused 4242 1|frame 0 5 7ffd0",
                         "paused 4242 1|frame 0 5 7ffd0"])
        self.call(s, "setBreakpoints", {"source": {"path": SOURCE}, "breakpoints": [{"line": 4}]})
        _, result = self.call(s, "pause", {"threadId": 1})  # held at the start: the first statement pauses
        self.assertEqual(result, {})
        self.call(s, "continue")
        self.assertEqual(self.next_stop(s)["reason"], "pause")
        self.call(s, "continue")
        _, result = self.call(s, "pause", {"threadId": 4242})
        self.assertEqual(result, {})
        stop = self.next_stop(s)
        self.assertEqual((stop["reason"], stop["description"]), ("breakpoint", "breakpoint na linha 5"))
        self.call(s, "continue")
        got = s.wait_for(lambda m: m.get("method") == "stopped")
        self.assertEqual([(p["reason"], p["description"]) for p in self.stops(got)],
                         [("breakpoint", "breakpoint na linha 5")])
        _, result = self.call(s, "pause")  # at a stop: nothing to do, nothing kept
        self.assertEqual(result, {})
        _, error = s.call("next", {"threadId": 999})
        self.assertEqual(error["error"]["code"], 3)
        self.call(s, "continue")
        self.assertEqual(self.next_stop(s)["reason"], "breakpoint")
        log = self.end(s)
        self.assertEqual(log.count("SIGUSR1"), 2)
        self.assertNotIn("next", log)


if __name__ == "__main__":
    base.main()
