#!/usr/bin/env python3
"""Protocol tests of `kvorc --lsp`: scripted sessions over the real process's standard
input and output. Replies are compared as parsed JSON, and byte for byte where the
protocol fixes the text (framing, initialize, error envelopes).

Usage: protocol_test.py --kvorc build/kvorc [unittest arguments]"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lsp_session import Session, file_uri, frame, run_batch  # noqa: E402

KVORC = None

INITIALIZE_RESULT = (
    b'{"capabilities":{"textDocumentSync":{"openClose":true,"change":1,"save":{"includeText":false}},'
    b'"hoverProvider":true,"definitionProvider":true,"documentSymbolProvider":true,"referencesProvider":true,'
    b'"codeActionProvider":true,"inlayHintProvider":true,"signatureHelpProvider":{"triggerCharacters":["(",","]},'
    b'"completionProvider":{"triggerCharacters":["."]}},"serverInfo":{"name":"kvor","version":"1.0.0"}}')


def initialize(rid=1):
    return frame({"jsonrpc": "2.0", "id": rid, "method": "initialize", "params": {}})


def initialize_reply(rid=1):
    return b'{"jsonrpc":"2.0","id":%d,"result":' % rid + INITIALIZE_RESULT + b"}"


def range_(line, start, end, end_line=None):
    return {"start": {"line": line, "character": start},
            "end": {"line": line if end_line is None else end_line, "character": end}}


def diagnostic(line, start, end, message):
    return {"range": range_(line, start, end), "severity": 1, "source": "kvor", "message": message}


def published(uri, diagnostics):
    return {"jsonrpc": "2.0", "method": "textDocument/publishDiagnostics",
            "params": {"uri": uri, "diagnostics": diagnostics}}


class ServerTestCase(unittest.TestCase):
    """A scratch directory (its name holds a blank, so uris are percent-encoded) and
    helpers to start sessions in it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kvor lsp ")
        self.sessions = []

    def tearDown(self):
        for session in self.sessions:
            session.kill()
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, text):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def uri(self, name):
        return file_uri(self.path(name))

    def session(self, *args):
        session = Session(KVORC, cwd=self.dir, args=args or ("--lsp",))
        self.sessions.append(session)
        return session

    def batch(self, data, *args):
        return run_batch(KVORC, data, cwd=self.dir, args=args or ("--lsp",))


def doc(uri):
    return {"textDocument": {"uri": uri}}


def at(uri, line, character):
    return {"textDocument": {"uri": uri}, "position": {"line": line, "character": character}}


def position_of(text, word, occurrence=0, offset=0):
    """(line, character) of the n-th occurrence of `word` in `text` (ASCII lines)."""
    seen = 0
    for number, line in enumerate(text.split("\n")):
        start = line.find(word)
        while start >= 0:
            if seen == occurrence:
                return number, start + offset
            seen += 1
            start = line.find(word, start + 1)
    raise KeyError(word)


class FramingTest(ServerTestCase):
    def test_header_forms_are_accepted(self):
        body = b'{"jsonrpc":"2.0","id":1,"method":"initialize"}'
        headers = [
            b"Content-Length: %d\r\n\r\n",
            b"content-length:%d\r\n\r\n",
            b"CONTENT-LENGTH:    %d\r\n\r\n",
            b"Content-Type: application/vscode-jsonrpc; charset=utf-8\r\nContent-Length: %d\r\n\r\n",
            b"Content-Length: %d\r\nContent-Type: application/vscode-jsonrpc\r\n\r\n",
        ]
        for header in headers:
            with self.subTest(header=header):
                code, bodies, _ = self.batch(header % len(body) + body)
                self.assertEqual(code, 0)
                self.assertEqual(bodies, [initialize_reply(1)])

    def test_ends_of_the_read_loop(self):
        after = initialize(9)  # never answered once the loop has ended
        cases = [
            ("end of input", b"", ""),
            ("no length", b"Content-Type: x\r\n\r\n{}" + after, "sem Content-Length"),
            ("negative", b"Content-Length: -5\r\n\r\n" + after, "Content-Length negativo"),
            ("over the bound", b"Content-Length: 67108865\r\n\r\n" + after, "maior que 67108864"),
            ("overflowing digits", b"Content-Length: 184467440737095516160\r\n\r\n" + after, "maior que"),
            ("header over the bound", b"X-Pad: " + b"a" * 70000 + b"\r\n\r\n" + after, "cabeçalho maior que"),
            ("cut body", b'Content-Length: 100\r\n\r\n{"jsonrpc":"2.0","id":1,"method":"shutdown"}', "incompleto"),
        ]
        for name, data, log in cases:
            with self.subTest(name):
                code, bodies, stderr = self.batch(data)
                self.assertEqual(code, 0)
                self.assertEqual(bodies, [])
                self.assertIn(log, stderr)

    def test_unparsable_and_ignored_bodies(self):
        data = (b"Content-Length: 0\r\n\r\n" + frame(b"{oops") + frame(b"[1,2]") + frame(b'"text"') + frame(b"7") +
                frame(b'{"jsonrpc":"2.0","id":3,"result":null}') + frame(b'{"jsonrpc":"2.0","id":4,"method":5}') +
                frame(b'{"jsonrpc":"2.0","method":"$/cancelRequest","params":{"id":1}}') +
                frame(b'{"jsonrpc":"2.0","method":"initialized","params":{}}') + initialize(2))
        code, bodies, stderr = self.batch(data)
        self.assertEqual(code, 0)
        self.assertEqual(bodies, [initialize_reply(2)])
        lines = [line for line in stderr.splitlines() if line.startswith("kvor-lsp: JSON inválido: JSON: ")]
        self.assertEqual(len(lines), 2, stderr)  # the empty body and "{oops"
        self.assertTrue(lines[1].endswith("(posição 1)"), lines)


class DispatcherTest(ServerTestCase):
    def test_initialize_twice_gives_the_same_answer(self):
        code, bodies, _ = self.batch(initialize(1) + initialize(2))
        self.assertEqual(code, 0)
        self.assertEqual(bodies, [initialize_reply(1), initialize_reply(2)])

    def test_unknown_methods(self):
        def message(rid):
            m = {"jsonrpc": "2.0", "method": "workspace/unknownThing", "params": {}}
            if rid != "absent":
                m["id"] = rid
            return frame(m)
        data = b"".join(message(rid) for rid in (7, "abc", "absent", None, 1.5, {"x": 1}, [1]))
        code, bodies, _ = self.batch(data)
        self.assertEqual(code, 0)
        self.assertEqual(bodies, [
            b'{"jsonrpc":"2.0","id":7,"error":{"code":-32601,"message":"method not found: workspace/unknownThing"}}',
            b'{"jsonrpc":"2.0","id":"abc","error":{"code":-32601,"message":"method not found: workspace/unknownThing"}}',
        ])

    def test_shutdown_then_requests_then_exit(self):
        uri = self.uri("a.kvor")
        text = "int value = 1;\nvoid Main() { println(value); }\n"
        data = (frame({"jsonrpc": "2.0", "method": "textDocument/didOpen",
                       "params": {"textDocument": {"uri": uri, "text": text}}}) +
                frame({"jsonrpc": "2.0", "id": 1, "method": "shutdown"}) +
                frame({"jsonrpc": "2.0", "id": 2, "method": "textDocument/hover", "params": at(uri, 0, 5)}) +
                frame({"jsonrpc": "2.0", "method": "shutdown"}) +  # a request without id is answered with id null
                frame({"jsonrpc": "2.0", "method": "exit"}) +
                initialize(3))  # after exit: never read
        code, bodies, _ = self.batch(data)
        self.assertEqual(code, 0)
        self.assertEqual(json.loads(bodies[0]), published(uri, []))
        self.assertEqual(bodies[1], b'{"jsonrpc":"2.0","id":1,"result":null}')
        hover = json.loads(bodies[2])
        self.assertEqual(hover["id"], 2)
        self.assertEqual(hover["result"]["contents"]["value"], "variável global int<32> value\n%s:1" % self.path("a.kvor"))
        self.assertEqual(bodies[3], b'{"jsonrpc":"2.0","id":null,"result":null}')
        self.assertEqual(len(bodies), 4)

    def test_modes_and_a_clean_standard_output(self):
        # --stdio is the same server, and --lsp wins over --dap.
        for args in (("--stdio",), ("--lsp", "--dap")):
            with self.subTest(args=args):
                code, bodies, _ = self.batch(initialize(1), *args)
                self.assertEqual(code, 0)
                self.assertEqual(bodies, [initialize_reply(1)])

    def test_a_client_that_vanishes_does_not_kill_the_server(self):
        proc = subprocess.Popen([KVORC, "--lsp"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, cwd=self.dir)
        proc.stdout.close()  # every write of the server now fails with EPIPE
        uri = self.uri("a.kvor")
        opened = frame({"jsonrpc": "2.0", "method": "textDocument/didOpen",
                        "params": {"textDocument": {"uri": uri, "text": "void Main() {}\n"}}})
        _, stderr = proc.communicate(opened * 3 + initialize(1), timeout=30)
        self.assertEqual(proc.returncode, 0)
        self.assertIn("a saída do protocolo foi fechada", stderr.decode("utf-8"))


class DiagnosticsTest(ServerTestCase):
    def test_round_trip_with_utf16_columns(self):
        s = self.session()
        uri = self.uri("prog.kvor")
        broken = 'void Main() {\n    string s = "é😀" $ 1;\n}\n'
        # The '$' is byte 24 of its line; before it: 16 ASCII bytes, é (2 bytes, 1 unit),
        # the emoji (4 bytes, 2 units), '"' and a blank: 21 units.
        self.assertEqual(s.open(uri, broken),
                         [published(uri, [diagnostic(1, 21, 22, "erro: caractere inesperado '$'")])])
        self.assertEqual(s.change(uri, 'void Main() {\n    string s = "é😀";\n}\n'), [published(uri, [])])
        # A clean analysis with nothing published before: one empty list to the document.
        self.assertEqual(s.change(uri, 'void Main() {\n    string s = "é😀";\n}\n', 3), [published(uri, [])])
        # Without a column the whole line is the range; an identifier column covers the identifier.
        self.assertEqual(s.change(uri, "void Main() {\n    int x = \"a\";\n}\n", 4),
                         [published(uri, [diagnostic(1, 0, 16, "semantic error: tipo incompatível na inicialização de 'x'")])])
        # A column on a blank gives exactly one unit (the parser reports the column after
        # the token it found).
        self.assertEqual(s.change(uri, "void Main() {\n    int x = 1\n    total = 2;\n}\n", 5),
                         [published(uri, [diagnostic(2, 9, 10, "syntax error: expected ';' (found 'total')")])])
        self.assertEqual(s.close(), 0)

    def test_missing_semicolon_and_driver_errors(self):
        s = self.session()
        uri = self.uri("prog.kvor")
        self.assertEqual(s.open(uri, "void Main() {\n    int x = 1\n}\n"),
                         [published(uri, [diagnostic(2, 0, 1, "syntax error: expected ';' (found '}')")])])
        # A loader error names no file: line 0 of the analysed document, the whole line.
        self.assertEqual(s.change(uri, "import nothere;\nvoid Main() {}\n"),
                         [published(uri, [diagnostic(0, 0, 15, "module 'nothere' not found (searched in '%s')"
                                                     % self.dir)])])
        # didChange without a change still reanalyses and publishes; didSave too.
        s.notify("textDocument/didChange", {"textDocument": {"uri": uri}, "contentChanges": []})
        self.assertEqual(len(s.drain()), 1)
        s.notify("textDocument/didSave", doc(uri))
        self.assertEqual(len(s.drain()), 1)
        # didClose withdraws the document's diagnostics.
        s.notify("textDocument/didClose", doc(uri))
        self.assertEqual(s.drain(), [published(uri, [])])

    def test_invalid_source_bytes_are_sent_as_replacement_characters(self):
        s = self.session()
        uri = self.uri("bad.kvor")
        body = (b'{"jsonrpc":"2.0","method":"textDocument/didOpen","params":{"textDocument":{"uri":"' +
                uri.encode() + b'","text":"void Main() {\\n    int x = 1 \xff;\\n}\\n"}}}')
        s.send_raw(frame(body))
        self.assertEqual(s.drain(), [published(uri, [diagnostic(1, 15, 16, "syntax error: expected ';' (found '\ufffd')")])])

    def test_module_error_is_published_to_the_module_and_withdrawn(self):
        self.write("lib/shapes.kvor", "module lib.shapes;\n\nint area(int w) {\n    return w\n}\n")
        s = self.session()
        uri = self.uri("main.kvor")
        module_uri = self.uri("lib/shapes.kvor")
        self.assertIn("%20", module_uri)
        importing = "import lib.shapes as S;\nvoid Main() { println(S.area(2)); }\n"
        self.assertEqual(s.open(uri, importing),
                         [published(module_uri, [diagnostic(4, 0, 1, "syntax error: expected ';' (found '}')")])])
        # Dropping the import clears the module's file and sends nothing else.
        self.assertEqual(s.change(uri, "void Main() {}\n"), [published(module_uri, [])])
        # Opening the module makes its own uri the target; fixing it there clears it.
        self.assertEqual(s.change(uri, importing, 3),
                         [published(module_uri, [diagnostic(4, 0, 1, "syntax error: expected ';' (found '}')")])])
        open_module_uri = "file://" + self.path("lib/./shapes.kvor").replace(" ", "%20")
        fixed = "module lib.shapes;\n\nint area(int w) {\n    return w;\n}\n"
        self.assertEqual(s.open(open_module_uri, fixed), [published(open_module_uri, [])])
        self.assertEqual(s.change(uri, importing, 4), [published(open_module_uri, [])])
        self.assertEqual(s.close(), 0)


def main():
    global KVORC
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvorc", required=True)
    args, rest = parser.parse_known_args()
    KVORC = os.path.abspath(args.kvorc)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)


if __name__ == "__main__":
    main()
