#!/usr/bin/env python3
"""Scripted sessions of `kvorc --lsp` under hostile input: uris that name devices, pipes,
directories and oversized files; numbers beyond 64 bits in valid JSON; requests whose
parameters have the wrong kind or lie out of range; valid JSON the reader refuses.
Every request is answered under its own id and the server never hangs.

Usage: bad_input_test.py --kvorc build/kvorc [unittest arguments]"""
import argparse
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lsp_session import frame  # noqa: E402
from protocol_test import ServerTestCase, at, doc, published  # noqa: E402
import protocol_test  # noqa: E402

LIMIT = 16 * 1024 * 1024  # the most bytes the server takes from one file or document


def logged(session, text):
    """True once the server's standard error holds `text` (its reader thread may lag)."""
    deadline = time.monotonic() + 10
    while text not in "".join(session.stderr_lines) and time.monotonic() < deadline:
        time.sleep(0.05)
    return text in "".join(session.stderr_lines)


def cannot_read(uri, path, end=0):
    """The loader's diagnostic for an unreadable file, on line 0 (up to `end`) of `uri`."""
    return published(uri, [{"range": {"start": {"line": 0, "character": 0}, "end": {"line": 0, "character": end}},
                            "severity": 1, "source": "kvor",
                            "message": "could not read file '%s'" % path}])


class RequestsAreAlwaysAnswered(ServerTestCase):
    def test_numbers_beyond_64_bits_in_a_request(self):
        uri = self.uri("a.kvor")
        self.write("a.kvor", "int value = 1;\nvoid Main() {}\n")
        body = ('{"jsonrpc":"2.0","id":5,"method":"textDocument/hover","params":{"textDocument":{"uri":"%s"},'
                '"position":{"line":0,"character":5},"x":18446744073709551616,"y":1e-320,"z":1e400}}' % uri)
        code, bodies, stderr = self.batch(frame(body.encode()))
        self.assertEqual(code, 0)
        self.assertEqual(len(bodies), 1, stderr)
        reply = json.loads(bodies[0])
        self.assertEqual(reply["id"], 5)
        self.assertTrue(reply["result"]["contents"]["value"].startswith("variável global int<32> value"))

    def test_valid_json_the_reader_refuses_is_answered_under_its_id(self):
        deep = "[" * 600 + "]" * 600
        data = (frame(('{"jsonrpc":"2.0","id":9,"method":"textDocument/hover","params":%s}' % deep).encode()) +
                frame(b'{"jsonrpc":"2.0","id":"s","method":"shutdown","params":{"a":"\\udc00"}}') +
                frame(('{"jsonrpc":"2.0","id":10,"method":"shutdown","params":%s' % deep).encode()))  # not JSON
        code, bodies, stderr = self.batch(data)
        self.assertEqual(code, 0)
        replies = [json.loads(b) for b in bodies]
        self.assertEqual([(r["id"], r["error"]["code"]) for r in replies], [(9, -32600), ("s", -32600)])
        self.assertIn("aninhamento profundo demais", replies[0]["error"]["message"])
        self.assertEqual(stderr.count("kvor-lsp: JSON inválido: "), 3)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvorc", required=True)
    args, rest = parser.parse_known_args()
    protocol_test.KVORC = os.path.abspath(args.kvorc)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)


if __name__ == "__main__":
    main()
