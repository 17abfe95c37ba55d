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


def cannot_read(uri, path, start=0, end=0):
    """The loader's diagnostic for an unreadable file, on line 0 (`start` to `end`) of `uri`."""
    return published(uri, [{"range": {"start": {"line": 0, "character": start}, "end": {"line": 0, "character": end}},
                            "severity": 1, "source": "kvor",
                            "message": "could not read file '%s'" % path}])


class ClientNamedFiles(ServerTestCase):
    """Only regular files within the bound are read, whatever a uri or an import names."""

    def setUp(self):
        super().setUp()
        os.mkfifo(self.path("pipe.kvor"))  # no writer: opening it would block
        os.mkdir(self.path("dir.kvor"))
        with open(self.path("huge.kvor"), "wb") as f:
            f.truncate(LIMIT + 1)  # sparse: a regular file just over the bound

    def test_saves_and_requests_on_what_is_no_readable_source(self):
        for path in ["/dev/zero", self.path("pipe.kvor"), self.path("dir.kvor"), self.path("huge.kvor")]:
            with self.subTest(path=path):
                s = self.session()
                uri = "file://" + path.replace(" ", "%20")
                s.notify("textDocument/didSave", doc(uri))
                self.assertEqual(s.drain(), [cannot_read(uri, path)])
                self.assertIsNone(s.request("textDocument/hover", at(uri, 0, 0)))
                self.assertIsNone(s.request("textDocument/definition", at(uri, 0, 0)))
                self.assertEqual(s.request("textDocument/inlayHint", doc(uri)), [])
                self.assertEqual(s.request("textDocument/completion", at(uri, 0, 0))["isIncomplete"], False)
                self.assertEqual(s.close(), 0)
        self.assertTrue(logged(s, "arquivo maior que 16777216 bytes não lido: " + self.path("huge.kvor")))

    def test_a_request_first_on_a_device(self):
        s = self.session()
        self.assertIsNone(s.request("textDocument/hover", at("file:///dev/zero", 0, 0)))
        self.assertIsNone(s.request("textDocument/documentSymbol", doc("file:///dev/urandom")))
        self.assertEqual(s.close(), 0)

    def test_imports_of_a_device_or_a_pipe(self):
        s = self.session()
        uri = self.uri("main.kvor")
        for target in ["/dev/zero", self.path("pipe.kvor")]:
            with self.subTest(target=target):
                first_line = 'import "%s";' % target
                s.notify("textDocument/didOpen", {"textDocument": {"uri": uri, "text": first_line + "\nvoid Main() {}\n"}})
                # On the path the message names.
                start = first_line.index(target)
                self.assertEqual(s.drain(), [cannot_read(uri, target, start, start + len(target))])
        self.assertEqual(s.close(), 0)

    def test_document_texts_over_the_bound_are_refused(self):
        s = self.session()
        uri = self.uri("big.kvor")
        refused = published(uri, [{"range": {"start": {"line": 0, "character": 0},
                                             "end": {"line": 0, "character": 0}},
                                   "severity": 1, "source": "kvor",
                                   "message": "documento maior que 16777216 bytes: não analisado"}])
        big = "void Main() {}\n" + " " * LIMIT
        s.notify("textDocument/didOpen", {"textDocument": {"uri": uri, "text": big}})
        self.assertEqual(s.drain(), [refused])
        # Not open: the file on disk (absent here) answers.
        self.assertIsNone(s.request("textDocument/documentSymbol", doc(uri)))
        # An open document that grows beyond the bound is closed: its old text answers nothing.
        self.assertEqual(s.open(uri, "int kept = 1;\nvoid Main() {}\n"), [published(uri, [])])
        s.notify("textDocument/didChange", {"textDocument": {"uri": uri, "version": 2},
                                            "contentChanges": [{"text": big}]})
        self.assertEqual(s.drain(), [published(uri, []), refused])
        self.assertIsNone(s.request("textDocument/hover", at(uri, 0, 5)))
        self.assertEqual(s.close(), 0)
        self.assertTrue(logged(s, "documento maior que 16777216 bytes recusado: " + uri))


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
        self.assertTrue(reply["result"]["contents"]["value"].startswith("variável global int value"))

    def test_parameters_of_the_wrong_kind_or_out_of_range(self):
        uri = self.uri("a.kvor")
        self.write("a.kvor", "int value = 1;\nvoid Main() {}\n")
        position = "position.line: deve ser um inteiro de 0 a 2147483647"
        cases = [
            ("textDocument/hover", {"textDocument": {"uri": uri}, "position": {"line": "<1e400>", "character": 0}},
             position),
            ("textDocument/hover",
             {"textDocument": {"uri": uri}, "position": {"line": "<18446744073709551616>", "character": 0}},
             position),
            ("textDocument/hover", {"textDocument": {"uri": uri}, "position": {"line": -1, "character": 0}},
             position),
            ("textDocument/hover", {"textDocument": {"uri": uri}, "position": {"line": 2147483648, "character": 0}},
             position),
            ("textDocument/definition", {"textDocument": {"uri": uri}, "position": {"line": "0", "character": 0}},
             position),
            ("textDocument/completion", {"textDocument": {"uri": uri}, "position": {"line": 0, "character": -5}},
             "position.character: deve ser um inteiro de 0 a 2147483647"),
            ("textDocument/references", {"textDocument": {"uri": uri}}, "position: deve ser um objeto"),
            ("textDocument/signatureHelp", {"textDocument": {"uri": 7}, "position": {"line": 0, "character": 0}},
             "textDocument.uri: deve ser um texto não vazio"),
            ("textDocument/documentSymbol", {"textDocument": "a.kvor"}, "textDocument: deve ser um objeto"),
            ("textDocument/documentSymbol", "a.kvor", "params: deve ser um objeto"),
            ("textDocument/inlayHint", {**doc(uri), "range": [0, 1]}, "range: deve ser um objeto"),
            ("textDocument/codeAction",
             {**doc(uri), "range": {"start": {"line": 0, "character": 0}, "end": {"line": 0, "character": 1.5}}},
             "range.end.character: deve ser um inteiro de 0 a 2147483647"),
        ]
        # "<number>" stands for a number Python would not write as JSON.
        data = b"".join(frame(json.dumps({"jsonrpc": "2.0", "id": 100 + n, "method": method, "params": params})
                              .replace('"<', "").replace('>"', "").encode())
                        for n, (method, params, _) in enumerate(cases))
        code, bodies, _ = self.batch(data)
        self.assertEqual(code, 0)
        self.assertEqual([json.loads(b) for b in bodies], [
            {"jsonrpc": "2.0", "id": 100 + n, "error": {"code": -32602, "message": "parâmetros inválidos: " + why}}
            for n, (_, _, why) in enumerate(cases)])
        # In range, an integral double is a position like any other.
        code, bodies, _ = self.batch(frame({"jsonrpc": "2.0", "id": 1, "method": "textDocument/hover",
                                            "params": at(uri, 0.0, 5.0)}))
        self.assertIn("result", json.loads(bodies[0]))

    def test_a_method_that_is_no_text_is_an_invalid_request(self):
        methods = [7, None, ["shutdown"], {"name": "shutdown"}, True, 1.5]
        data = b"".join(frame(json.dumps({"jsonrpc": "2.0", "id": 200 + n, "method": method, "params": {}}).encode())
                        for n, method in enumerate(methods))
        # Without an id there is no one to answer; a response carries no method at all.
        data += frame(json.dumps({"jsonrpc": "2.0", "method": 7}).encode())
        data += frame(json.dumps({"jsonrpc": "2.0", "id": 1, "result": None}).encode())
        data += frame(json.dumps({"jsonrpc": "2.0", "id": "last", "method": False}).encode())
        code, bodies, _ = self.batch(data)
        self.assertEqual(code, 0)
        invalid = {"code": -32600, "message": 'requisição inválida: "method" deve ser um texto'}
        self.assertEqual([json.loads(b) for b in bodies],
                         [{"jsonrpc": "2.0", "id": 200 + n, "error": invalid} for n in range(len(methods))] +
                         [{"jsonrpc": "2.0", "id": "last", "error": invalid}])

    def test_valid_json_the_reader_refuses_is_answered_under_its_id(self):
        deep = "[" * 600 + "]" * 600
        data = (frame(('{"jsonrpc":"2.0","id":9,"method":"textDocument/hover","params":%s}' % deep).encode()) +
                frame(b'{"jsonrpc":"2.0","id":"s","method":"shutdown","params":{"a":"\\udc00"}}') +
                frame(('{"jsonrpc":"2.0","id":10,"method":"shutdown","params":%s' % deep).encode()))  # not JSON
        code, bodies, stderr = self.batch(data)
        self.assertEqual(code, 0)
        replies = [json.loads(b) for b in bodies]
        # The last body is not JSON at all: the parse error, under a null id.
        self.assertEqual([(r["id"], r["error"]["code"]) for r in replies], [(9, -32600), ("s", -32600), (None, -32700)])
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
