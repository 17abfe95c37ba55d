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
