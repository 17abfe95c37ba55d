#!/usr/bin/env python3
"""Scripted sessions of `kvorc --dap` under hostile input, against the fake targets the
gcc stand-in writes: a "stdin" request without text, breakpoint lines far outside any
source, numbers beyond 64 bits in valid JSON, parameters of the wrong kind, valid JSON
the reader refuses, and programs that name a device or a pipe. Every request is
answered under its own id, and the adapter ends cleanly.

usage: bad_input_test.py --kvorc PATH
"""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import protocol_test as base  # noqa: E402
from dap_session import frame  # noqa: E402

SOURCE = "/work/prog.kvor"  # the metadata's prog.kvor as a client names it
BAD_LINE = "linha inválida: esperava um inteiro de 0 a 2147483647"
APPLIED_LATER = "programa em execução: aplicado na próxima parada"


class HostileRequests(base.AdapterTest):
    def setUp(self):
        super().setUp()
        self.use_fake_gcc()

    def launch(self, mode, reports=()):
        env = dict(self.env, FAKE_TARGET_MODE=mode, FAKE_LOG=os.path.join(self.dir, "agent.log"),
                   FAKE_REPORTS=";".join(reports))
        s = self.session(env)
        _, response = s.call("launch", {"program": "prog.kvor"})
        self.assertEqual(response["result"], {})
        return s

    def disconnect(self, s):
        _, bye = s.call("disconnect")
        self.assertEqual(bye["result"], {})
        self.assert_clean_end(s, "prog")

    def test_stdin_without_text_to_a_launched_program(self):
        s = self.launch("stopper")
        for params in [{}, {"text": None}, {"text": 5}, {"text": ""}]:
            _, response = s.call("stdin", params)
            self.assertEqual(response["result"], {}, params)
        self.disconnect(s)

    def test_breakpoint_lines_outside_any_source(self):
        s = self.launch("breaker")
        lines = [9223372036854775807, -9223372036854775808, 1e308, -1e308, 2147483647, 2147483648, -1, "3", True,
                 2.5, 2.0]
        _, response = s.call("setBreakpoints", {"source": {"path": SOURCE},
                                                "breakpoints": [{"line": n} for n in lines] + [{}]})
        bad = lambda n: {"line": n, "verified": False, "message": BAD_LINE}  # noqa: E731
        unplaced = {"verified": False, "message": BAD_LINE}
        self.assertEqual(response["result"]["breakpoints"], [
            bad(9223372036854775807), bad(-9223372036854775808), unplaced, unplaced,
            {"line": 2147483647, "verified": False},  # runtime line 2^31: in range, no statement there
            bad(2147483648), bad(-1), unplaced, unplaced, unplaced,
            {"line": 2, "verified": True},
            {"line": 0, "verified": True},  # no line: the client's line 0
        ])
        self.disconnect(s)

    def test_breakpoint_lines_kept_for_a_running_program(self):
        # The fake ignores the interrupt and stops 4 s later: the change waits for that
        # stop, and is applied there.
        s = self.launch("breaker", ["late:paused 4242 1 pause|frame 0 9 7ffd0"])
        s.call("continue")
        _, response = s.call("setBreakpoints", {"source": {"path": SOURCE}, "breakpoints": [
            {"line": -9223372036854775808}, {"line": 1e308}, {"line": 9223372036854775807}, {"line": 4}]})
        self.assertEqual(response["result"]["breakpoints"], [
            {"line": -9223372036854775808, "verified": False, "message": BAD_LINE},
            {"verified": False, "message": BAD_LINE},
            {"line": 9223372036854775807, "verified": False, "message": BAD_LINE},
            {"line": 4, "verified": False, "message": APPLIED_LATER}])
        # Applied at that stop, which nobody asked to see: the program goes on and ends.
        s.wait_for(lambda m: m.get("method") == "terminated")
        self.disconnect(s)
        with open(os.path.join(self.dir, "agent.log")) as f:
            self.assertIn("bpx 0 5 1", f.read().splitlines())

    def test_wrong_kinds_and_huge_numbers_are_answered_under_their_ids(self):
        s = self.launch("breaker", ["paused 4242 1|frame 0 5 7ffd0"])
        s.call("setBreakpoints", {"source": {"path": SOURCE}, "breakpoints": [{"line": 4}]})
        s.call("continue")
        s.wait_for(lambda m: m.get("method") == "stopped")
        cases = [
            ("threads", {"x": 18446744073709551616, "y": 1e-320, "z": "<1e400>"}, "result"),
            ("scopes", {"frameId": "<1e400>"}, "result"),
            ("scopes", {"frameId": "zero"}, "result"),
            ("variables", {"variablesReference": -9223372036854775808}, "result"),
            ("variables", {"variablesReference": "<1e400>"}, "result"),
            ("variables", {"variablesReference": [1]}, "result"),
            ("setVariable", {"variablesReference": "<1e400>", "name": "x", "value": "1"}, "error"),
            ("setVariable", {"variablesReference": 1000001, "name": 5, "value": "1"}, "error"),
            ("evaluate", {"expression": 5}, "error"),
            ("next", {"threadId": 18446744073709551616}, "error"),
            ("stepOut", {"threadId": "<-1e400>"}, "error"),
            ("setBreakpoints", {"source": "prog.kvor"}, "error"),
            ("setBreakpoints", {"source": {"path": SOURCE}, "breakpoints": {"line": 2}}, "result"),
            ("setFunctionBreakpoints", {"breakpoints": [{"name": 5}, 7, {"name": "zz"}]}, "result"),
            ("setDataBreakpoints", {"breakpoints": [{"dataId": "loc 99999999999999999999999 x"},
                                                    {"dataId": "loc -9223372036854775808 x"}, {"dataId": 5}]},
             "result"),
            ("source", {"source": 5}, "result"),
            ("launch", {"program": ["prog.kvor"]}, "error"),
            ("stackTrace", [], "result"),
        ]
        for n, (method, params, kind) in enumerate(cases):
            with self.subTest(method=method, params=params):
                # "<number>" stands for a number Python would not write as JSON.
                rid = 1000 + n
                text = json.dumps({"jsonrpc": "2.0", "id": rid, "method": method, "params": params})
                s.send_raw(frame(text.replace('"<', "").replace('>"', "").encode()))
                _, response = s.response(rid)
                self.assertIn(kind, response)
        _, response = s.call("stackTrace")  # the stop is still there
        self.assertEqual(len(response["result"]["frames"]), 1)
        self.disconnect(s)

    def test_valid_json_is_never_answered_under_id_minus_one(self):
        s = self.session()
        deep = "[" * 600 + "]" * 600
        s.send_raw(frame(b'{"jsonrpc":"2.0","id":3,"method":"initialize","params":{"x":18446744073709551616,'
                         b'"y":1e-320,"z":1e400,"w":-1e400}}'))
        self.assertIn("capabilities", s.next_message()["result"])
        self.assertEqual(s.raw[-1][:26], b'{"jsonrpc":"2.0","id":3,"r')
        s.send_raw(frame(('{"jsonrpc":"2.0","id":4,"method":"initialize","params":%s}' % deep).encode()))
        reply = s.next_message()
        self.assertEqual((reply["id"], reply["error"]["code"]), (4, -32600))
        self.assertIn("aninhamento profundo demais", reply["error"]["message"])
        s.send_raw(frame(b'{"jsonrpc":"2.0","id":"five","method":"initialize","params":"\\udc00"}'))
        self.assertEqual(s.next_message()["id"], "five")
        # Not JSON at all: the id cannot be trusted, so the answer keeps -1.
        s.send_raw(frame(('{"jsonrpc":"2.0","id":6,"method":"initialize","params":%s' % deep).encode()))
        self.assertEqual(s.next_message()["id"], -1)
        s.close_input()
        self.assert_clean_end(s)


class ProgramsThatAreNoSource(base.AdapterTest):
    def test_launch_of_a_device_or_a_pipe(self):
        os.symlink("/dev/zero", os.path.join(self.dir, "zero.kvor"))
        os.mkfifo(os.path.join(self.dir, "pipe.kvor"))
        s = self.session()
        for name in ["zero.kvor", "pipe.kvor"]:
            _, response = s.call("launch", {"program": name})
            self.assertEqual(response["error"], {"code": 2, "message": "kvorc: could not read file '%s'" % name})
            _, response = s.call("source", {"source": {"path": name}})
            self.assertEqual(response["result"], {"content": ""})
        s.close_input()
        self.assert_clean_end(s)


if __name__ == "__main__":
    base.main()
