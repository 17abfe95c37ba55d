#!/usr/bin/env python3
"""Protocol tests of `kvorc --lsp`: scripted sessions over the real process's standard
input and output. Replies are compared as parsed JSON, and byte for byte where the
protocol fixes the text (framing, initialize, error envelopes).

Usage: protocol_test.py --kvorc build/kvorc [unittest arguments]"""
import argparse
import json
import os
import re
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

    def session(self, *args, env=None):
        session = Session(KVORC, cwd=self.dir, args=args or ("--lsp",), env=env)
        self.sessions.append(session)
        return session

    def batch(self, data, *args, initialized=True):
        """Runs a server on `data`; unless `initialized` is false, `data` comes after an
        initialize request, whose reply is checked and left out of the bodies."""
        if initialized:
            data = initialize(0) + data
        code, bodies, stderr = run_batch(KVORC, data, cwd=self.dir, args=args or ("--lsp",))
        if initialized:
            self.assertEqual(bodies[:1], [initialize_reply(0)])
            bodies = bodies[1:]
        return code, bodies, stderr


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
                code, bodies, _ = self.batch(header % len(body) + body, initialized=False)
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
                code, bodies, stderr = self.batch(data, initialized=False)
                self.assertEqual(code, 0)
                self.assertEqual(bodies, [])
                self.assertIn(log, stderr)

    def test_unparsable_and_ignored_bodies(self):
        data = (b"Content-Length: 0\r\n\r\n" + frame(b"{oops") + frame(b"[1,2]") + frame(b'"text"') + frame(b"7") +
                frame(b'{"jsonrpc":"2.0","id":3,"result":null}') + frame(b'{"jsonrpc":"2.0","id":4,"method":5}') +
                frame(b'{"jsonrpc":"2.0","method":"$/cancelRequest","params":{"id":1}}') +
                frame(b'{"jsonrpc":"2.0","method":"initialized","params":{}}') + initialize(2))
        code, bodies, stderr = self.batch(data, initialized=False)
        self.assertEqual(code, 0)
        # A body that is not JSON gets JSON-RPC's parse error under a null id; of the rest,
        # only the request whose method is no text is answered, and with an error.
        parse_error = b'{"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error: JSON inv\xc3\xa1lido: JSON: '
        self.assertEqual(len(bodies), 4, bodies)
        for body in bodies[:2]:
            self.assertTrue(body.startswith(parse_error), body)
        self.assertTrue(bodies[1].endswith(b'(posi\xc3\xa7\xc3\xa3o 1)"}}'), bodies[1])
        self.assertEqual(bodies[2:], [b'{"jsonrpc":"2.0","id":4,"error":{"code":-32600,'
                                      b'"message":"requisi\xc3\xa7\xc3\xa3o inv\xc3\xa1lida: \\"method\\" deve ser um texto"}}',
                                      initialize_reply(2)])
        lines = [line for line in stderr.splitlines() if line.startswith("kvor-lsp: JSON inválido: JSON: ")]
        self.assertEqual(len(lines), 2, stderr)  # the empty body and "{oops"
        self.assertTrue(lines[1].endswith("(posição 1)"), lines)


class DispatcherTest(ServerTestCase):
    def test_a_second_initialize_is_refused(self):
        # A session is initialized once: the second request is an error, and the
        # session goes on under the first answer.
        code, bodies, _ = self.batch(initialize(1) + initialize(2) + frame(
            {"jsonrpc": "2.0", "id": 3, "method": "shutdown"}), initialized=False)
        self.assertEqual(code, 0)
        self.assertEqual(bodies, [initialize_reply(1), b'{"jsonrpc":"2.0","id":2,"error":{"code":-32600,'
                                  b'"message":"requisi\xc3\xa7\xc3\xa3o inv\xc3\xa1lida: initialize j\xc3\xa1 recebido"}}',
                                  b'{"jsonrpc":"2.0","id":3,"result":null}'])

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

    def test_the_life_cycle_of_a_session(self):
        uri = self.uri("a.kvor")
        text = "int value = 1;\nvoid Main() { println(value); }\n"

        def message(method, rid=None, params=None):
            m = {"jsonrpc": "2.0", "method": method}
            if rid is not None:
                m["id"] = rid
            if params is not None:
                m["params"] = params
            return frame(m)
        opened = message("textDocument/didOpen", params={"textDocument": {"uri": uri, "text": text}})
        hover = lambda rid: message("textDocument/hover", rid, at(uri, 0, 5))  # noqa: E731
        not_initialized = lambda rid, method: {"jsonrpc": "2.0", "id": rid, "error": {  # noqa: E731
            "code": -32002, "message": "servidor não inicializado: " + method}}
        after_shutdown = lambda rid, method: {"jsonrpc": "2.0", "id": rid, "error": {  # noqa: E731
            "code": -32600, "message": "requisição inválida após shutdown: " + method}}
        # Before initialize a request is refused and a notification dropped (the document
        # is not opened: no diagnostics); after shutdown every request but exit is refused.
        # `exit` ends the server with 0 after shutdown and 1 otherwise; what follows it
        # is never read.
        cases = [
            ("before initialize", hover(1) + message("shutdown", 2) + message("workspace/unknownThing", 3) + opened +
             message("exit") + initialize(4),
             [not_initialized(1, "textDocument/hover"), not_initialized(2, "shutdown"),
              not_initialized(3, "workspace/unknownThing")], 1),
            ("after shutdown", initialize(1) + opened + message("shutdown", 2) + hover(3) + opened +
             message("shutdown", 4) + message("exit") + initialize(5),
             [json.loads(initialize_reply(1)), published(uri, []), {"jsonrpc": "2.0", "id": 2, "result": None},
              after_shutdown(3, "textDocument/hover"), after_shutdown(4, "shutdown")], 0),
            ("exit without shutdown", initialize(1) + opened + message("exit") + hover(2),
             [json.loads(initialize_reply(1)), published(uri, [])], 1),
            ("served between", initialize(1) + opened + hover(2) + message("shutdown", 3) + message("exit"),
             None, 0),
        ]
        for name, data, expected, status in cases:
            with self.subTest(name):
                code, bodies, _ = self.batch(data, initialized=False)
                self.assertEqual(code, status)
                replies = [json.loads(b) for b in bodies]
                if expected is None:
                    self.assertEqual(replies[2]["id"], 2)
                    self.assertEqual(replies[2]["result"]["contents"]["value"],
                                     "variável global int value\n%s:1" % self.path("a.kvor"))
                    self.assertEqual(replies[3], {"jsonrpc": "2.0", "id": 3, "result": None})
                else:
                    self.assertEqual(replies, expected)

    def test_modes_and_a_clean_standard_output(self):
        # --stdio is the same server, and --lsp wins over --dap.
        for args in (("--stdio",), ("--lsp", "--dap")):
            with self.subTest(args=args):
                code, bodies, _ = self.batch(initialize(1), *args, initialized=False)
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
        # A semantic error covers the construct it is about: here the value.
        self.assertEqual(s.change(uri, "void Main() {\n    int x = \"a\";\n}\n", 4),
                         [published(uri, [diagnostic(1, 12, 15, "semantic error: tipo incompatível na inicialização de 'x'")])])
        # A column on a blank gives exactly one unit (the parser reports the column after
        # the token it found).
        self.assertEqual(s.change(uri, "void Main() {\n    int x = 1\n    total = 2;\n}\n", 5),
                         [published(uri, [diagnostic(2, 9, 10, "syntax error: expected ';' (found 'total')")])])
        self.assertEqual(s.close(), 0)

    def test_ranges_cover_the_construct_the_error_names(self):
        self.write("inv.kvor", "module inv;\n")
        s = self.session()
        uri = self.uri("main.kvor")
        catching = "void Main() {\n    try {\n        println(1);\n    } catch (%s e) {\n        println(2);\n    }\n}\n"
        # (text, line, the construct's text on that line, message); the message texts stay.
        cases = [
            ("import inv;\nimport calc;\nvoid Main() {}\n", 1, "calc",
             "module 'calc' not found (searched in '%s')" % self.dir),
            ('import inv;\nimport "lib/none.kvor";\nvoid Main() {}\n', 1, '"lib/none.kvor"',
             "import file not found: 'lib/none.kvor' (searched in '%s')" % self.dir),
            (catching % "Nope", 3, "Nope", "semantic error: tipo desconhecido 'Nope'"),
            (catching % "void", 3, "catch", "semantic error: 'catch' precisa de um tipo (void não captura nada)"),
            ("void Main() {\n    int y = nothing(1);\n}\n", 1, "nothing",
             "semantic error: função desconhecida 'nothing'"),
            # Nothing quoted: the text of the expression the error arose in.
            ("void Main() {\n    int y = 1;\n    y.Foo();  \n}\n", 2, "y.Foo()",
             "semantic error: chamada de método em tipo não-classe"),
        ]
        for text, line, construct, message in cases:
            with self.subTest(construct):
                start = text.split("\n")[line].index(construct)
                self.assertEqual(s.open(uri, text),
                                 [published(uri, [diagnostic(line, start, start + len(construct), message)])])
                s.notify("textDocument/didClose", doc(uri))
                self.assertEqual(s.drain(), [published(uri, [])])
        self.assertEqual(s.close(), 0)

    def test_missing_semicolon_and_driver_errors(self):
        s = self.session()
        uri = self.uri("prog.kvor")
        self.assertEqual(s.open(uri, "void Main() {\n    int x = 1\n}\n"),
                         [published(uri, [diagnostic(2, 0, 1, "syntax error: expected ';' (found '}')")])])
        # A loader error names no file: the analysed document, on the import's module name.
        self.assertEqual(s.change(uri, "import nothere;\nvoid Main() {}\n"),
                         [published(uri, [diagnostic(0, 7, 14, "module 'nothere' not found (searched in '%s')"
                                                     % self.dir)])])
        # didChange without a change still reanalyses and publishes; didSave too.
        s.notify("textDocument/didChange", {"textDocument": {"uri": uri}, "contentChanges": []})
        self.assertEqual(len(s.drain()), 1)
        s.notify("textDocument/didSave", doc(uri))
        self.assertEqual(len(s.drain()), 1)
        # didClose withdraws the document's diagnostics.
        s.notify("textDocument/didClose", doc(uri))
        self.assertEqual(s.drain(), [published(uri, [])])

    def test_rules_of_generic_overrides_list_arguments_and_comparisons(self):
        s = self.session()
        uri = self.uri("rules.kvor")
        # A built-in's list parameter reads one element type; another is refused.
        line = "    println(join(xs, \",\"));"
        self.assertEqual(s.open(uri, "void Main() {\n    list<int> xs;\n" + line + "\n}\n"),
                         [published(uri, [diagnostic(2, line.index("xs"), line.index("xs") + 2,
                                                     "semantic error: join espera list<string>, veio list<int>")])])
        # A generic class's override has the base method's signature.
        line = "class D<T> : B { int Name() { return 1; } }"
        self.assertEqual(s.change(uri, "class B { string Name() { return \"b\"; } }\n" + line + "\nvoid Main() { }\n"),
                         [published(uri, [diagnostic(1, line.index("int Name()"), line.index("int Name()") + 10,
                                                     "semantic error: o método 'D.Name' ('int Name()') não tem a "
                                                     "assinatura de 'B.Name' ('string Name()'), que ele sobrescreve ou "
                                                     "implementa (tipos de retorno e de parâmetros devem ser iguais)"),
                                          dict(diagnostic(1, 6, 7, "herança de classe genérica é experimental (prefira "
                                                          "classes não-genéricas ou composição para garantir máxima "
                                                          "estabilidade)"), severity=2)])])
        # A comparison before a parenthesised shift is no generic call.
        self.assertEqual(s.change(uri, "bool has(int i, int n, int w) { return i < n && (w >> (i)) == 1; }\n"
                                       "void Main() { }\n"),
                         [published(uri, [])])
        self.assertEqual(s.close(), 0)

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
        # The module's own analysis clears what main reported there; main, which reads
        # the module, is analysed again and sends its own empty list.
        self.assertEqual(s.open(open_module_uri, fixed), [published(open_module_uri, []), published(uri, [])])
        self.assertEqual(s.change(uri, importing, 4), [published(uri, [])])
        self.assertEqual(s.close(), 0)



GEO = """module geo;

class Shape {
    int sides;
}

int area(int w, int h) { return w * h; }
int common(int x) { return x; }
int onlyGeo() { var g = 3; return g; }
int gcount = 7;
"""

OTHER = """module other;

class Shape {
    int corners;
}
"""

MAIN = """import geo;
import other;

struct Pair {
    int left;
    int right;
}

class Empty {
}

class Cat {
    int bark() { return 0; }
}

class Dog {
    int age;
    int weight;
    Dog(int a) { age = a; weight = 1; }
    int bark(int times, string word) { return times; }
}

enum Msg { Quit, Move(int x, int y) }

const int LIMIT = 10;
Dog rex;
u32 small = 5;

int helper(ref int a, int b) { return a + b; }
int twice(int v) { return v * 2; }
int common() { return 1; }

void Main() {
    int one = 1;
    var total = helper(one, twice(2));
    int typed = 4;
    var a = 1;
    var names = "var a";
    Dog local = new Dog(2);
    int count = rex.bark(1, "x") + local.bark(2, "y");
    int totals = total + 1; int x2 = total + total;
    int s1 = common() + geo.common(1) + geo.onlyGeo();
    int spaced = twice  (3);
    int sum3 = one +
        LIMIT
        ;
    println(total, geo.area(2, 3), LIMIT, small);
}
// Shape is declared in geo and in other.
"""


class ProgramTestCase(ServerTestCase):
    """A session with MAIN open; GEO and OTHER are on disk."""

    def setUp(self):
        super().setUp()
        self.write("geo.kvor", GEO)
        self.write("other.kvor", OTHER)
        self.s = self.session()
        self.main = self.uri("main.kvor")
        self.assertEqual(self.s.open(self.main, MAIN), [published(self.main, [])])

    def hover(self, word, occurrence=0, offset=0, text=MAIN):
        line, character = position_of(text, word, occurrence, offset)
        result = self.s.request("textDocument/hover", at(self.main, line, character))
        return None if result is None else result["contents"]["value"]

    def definition(self, word, occurrence=0, offset=1):
        line, character = position_of(MAIN, word, occurrence, offset)
        return self.s.request("textDocument/definition", at(self.main, line, character))

    def location(self, name, line, start, end):
        return {"uri": self.uri(name), "range": range_(line, start, end)}



class NavigationTest(ProgramTestCase):
    """Hover, definition, references and document symbols."""

    def test_hover(self):
        def where(declaration):
            return "%s:%d" % (self.path("main.kvor"), position_of(MAIN, declaration)[0] + 1)
        cases = [
            ("println", 0, "builtin\n\n`println(a, b, ...)` imprime os valores (concatenação com coerção; "
                           "println acrescenta uma quebra de linha)"),
            ("u32", 0, "tipo primitivo `u32`"),
            ("helper", 1, "`helper(ref int a, int b): int`\n" + where("int helper")),
            ("area", 0, "`area(int w, int h): int`\n\nmódulo: geo\n%s:7" % self.path("geo.kvor")),
            ("Pair", 0, "`struct Pair`\n\n2 campo(s), 0 método(s)\n" + where("struct Pair")),
            ("Dog", 0, "`class Dog`\n\n2 campo(s), 1 método(s)\n" + where("class Dog")),  # the class, not its constructor
            ("Msg", 0, "`enum Msg` — 2 variante(s) (com dados)\n" + where("enum Msg")),
            ("LIMIT", 0, "const int LIMIT = 10\n" + where("const int LIMIT")),
            ("rex", 0, "variável global Dog rex\n" + where("Dog rex")),
            # By its bare name the root's function, through its module that module's.
            ("common() +", 0, "`common(): int`\n" + where("int common()")),
            ("common(1)", 0, "`common(int x): int`\n\nmódulo: geo\n%s:8" % self.path("geo.kvor")),
            # Declared in two modules only: found by its qualified key, the first in order.
            ("Shape", 0, "`class Shape`\n\n1 campo(s), 0 método(s)\n%s:3" % self.path("geo.kvor")),
        ]
        for word, occurrence, text in cases:
            with self.subTest(word):
                self.assertEqual(self.hover(word, occurrence), text)
        # Right after the last letter of a line; the range is in UTF-16 units of that line.
        line, start = position_of(MAIN, "        LIMIT")
        result = self.s.request("textDocument/hover", at(self.main, line, 13))
        self.assertEqual(result["range"], range_(line, 8, 13))
        self.assertIsNone(self.hover("    int one", 0, 1))  # a blank: no word
        self.assertEqual(self.hover("one", 1), "variável local int one\n" + where("int one"))  # a local

    def test_hover_shows_a_constants_value_as_the_program_writes_it(self):
        text = ('const string GREETING = "ol\\"a\\n";\nconst double HALF = 1.0 / 2.0;\nconst double WHOLE = 3;\n'
                "const char NL = '\\n';\nconst bool ON = !false;\nconst u64 HIGH = (u64) 1 << 63;\n"
                "const int<8> SMALL = (int<8>) 200;\nint counter = 3;\n"
                "void Main() { println(GREETING, HALF, WHOLE, NL, ON, HIGH, SMALL, counter); }\n")
        uri = self.uri("consts.kvor")
        self.assertEqual(self.s.open(uri, text), [published(uri, [])])

        def hover(word, source):
            line, character = position_of(source, word)
            result = self.s.request("textDocument/hover", at(uri, line, character))
            return None if result is None else result["contents"]["value"].split("\n")[0]
        cases = [
            ("GREETING", 'const string GREETING = "ol\\"a\\n"'),
            ("HALF", "const double HALF = 0.5"),
            ("WHOLE", "const double WHOLE = 3.0"),
            ("NL", "const char NL = '\\n'"),
            ("ON", "const bool ON = true"),
            ("HIGH", "const u64 HIGH = 9223372036854775808"),
            ("SMALL", "const int<8> SMALL = -56"),
            ("counter", "variável global int counter"),  # not a constant: no value
        ]
        for word, shown in cases:
            with self.subTest(word):
                self.assertEqual(hover(word, text), shown)
        # An analysis that stops at an error computes no constant: the hover names the
        # constant without a value.
        broken = text.replace("println(", 'int x = "a"; println(')
        self.s.change(uri, broken)
        self.assertEqual(hover("HALF", broken), "const double HALF")

    def test_definition(self):
        main_line = lambda word, n=0: position_of(MAIN, word, n)[0]
        # Declared here and in a module: this file's; only in the module: the module's.
        self.assertEqual(self.definition("common()", 1), self.location("main.kvor", main_line("int common()"), 4, 10))
        self.assertEqual(self.definition("onlyGeo"), self.location("geo.kvor", 8, 4, 11))
        # After a dot: a receiver of class type, global or local, gives that class's method.
        line, character = position_of(MAIN, "rex.bark", 0, 5)
        self.assertEqual(self.s.request("textDocument/definition", at(self.main, line, character)),
                         self.location("main.kvor", main_line("int bark(int times"), 8, 12))
        line, character = position_of(MAIN, "local.bark", 0, 7)
        self.assertEqual(self.s.request("textDocument/definition", at(self.main, line, character)),
                         self.location("main.kvor", main_line("int bark(int times"), 8, 12))  # Dog's, not Cat's
        # A class name leads to the class; a primitive name to nothing.
        self.assertEqual(self.definition("new Dog(2)", 0, 4)["range"]["start"]["line"], main_line("class Dog"))
        self.assertIsNone(self.definition("u32"))

    def test_bare_names_in_methods_mean_members_before_globals(self):
        # As the compiler binds them: inside an instance method a field or property hides a
        # global of its name and a local hides both; a static method, a plain function and a
        # base's private field (out of reach) leave the global.
        text = ("int count = 1;\nint hidden = 2;\nint Level = 3;\n"
                "class Base {\n    int count;\n    private int hidden;\n"
                "    int Level { get { return count; } }\n"
                "    int Get() { return count + hidden + Level; }\n}\n"
                "class Derived : Base {\n    int Two() { return count + hidden + Level; }\n"
                "    int Local() { int count = 4; return count; }\n"
                "    static int Stat() { return count + Level; }\n}\n"
                "int plain() { return count; }\nvoid Main() { println(plain()); }\n")
        uri = self.uri("members.kvor")
        self.assertEqual(self.s.open(uri, text), [published(uri, [])])
        line_of = lambda declaration: position_of(text, declaration)[0]  # noqa: E731
        global_count = (line_of("int count = 1"), "variável global int count")
        field_count = (line_of("    int count;"), "campo int Base.count")
        local_count = (line_of("int count = 4"), "variável local int count")
        global_hidden = (line_of("int hidden = 2"), "variável global int hidden")
        field_hidden = (line_of("private int hidden"), "campo int Base.hidden")
        global_level = (line_of("int Level = 3"), "variável global int Level")
        property_level = (line_of("int Level {"), "propriedade int Base.Level")
        cases = [  # (word, occurrence of the word in the text, declaration reached)
            ("count", 3, field_count), ("count", 4, field_count),
            ("count", 6, local_count), ("count", 7, global_count), ("count", 8, global_count),
            ("hidden", 2, field_hidden), ("hidden", 3, global_hidden),
            ("Level", 2, property_level), ("Level", 3, property_level), ("Level", 4, global_level),
        ]
        for word, occurrence, (line, shown) in cases:
            with self.subTest(word=word, occurrence=occurrence):
                position = at(uri, *position_of(text, word, occurrence, 1))
                self.assertEqual(self.s.request("textDocument/definition", position)["range"]["start"]["line"], line)
                self.assertEqual(self.s.request("textDocument/hover", position)["contents"]["value"].split("\n")[0],
                                 shown)

    def test_references(self):
        notes = self.uri("notes.kvor")
        self.s.open(notes, "void Main() {\n    int total = 0;\n}\n")  # open, not loaded by main
        line, character = position_of(MAIN, "var total", 0, 5)
        result = self.s.request("textDocument/references",
                                {**at(self.main, line, character), "context": {"includeDeclaration": True}})
        main_line = position_of(MAIN, "int totals")[0]
        self.assertEqual(result, [
            self.location("main.kvor", line, 8, 13),
            self.location("main.kvor", main_line, 17, 22),    # not inside "totals"
            self.location("main.kvor", main_line, 37, 42),    # two on one line
            self.location("main.kvor", main_line, 45, 50),
            self.location("main.kvor", position_of(MAIN, "println(total")[0], 12, 17),
            {"uri": notes, "range": range_(1, 8, 13)},
        ])
        self.assertEqual(self.s.request("textDocument/references", at(self.main, 2, 0)), [])

    def test_document_symbols(self):
        symbols = self.s.request("textDocument/documentSymbol", doc(self.main))
        self.assertEqual([(s["name"], s["kind"]) for s in symbols], [
            ("helper", 12), ("twice", 12), ("common", 12), ("Main", 12),
            ("Cat", 5), ("Dog", 5), ("Empty", 5), ("Pair", 23), ("Msg", 10), ("LIMIT", 14), ("rex", 13), ("small", 13)])
        dog = symbols[5]
        self.assertEqual([(c["name"], c["kind"]) for c in dog["children"]],
                         [("age", 8), ("weight", 8), ("Dog", 9), ("bark", 6)])
        self.assertEqual(dog["range"], range_(position_of(MAIN, "class Dog")[0], 6, 9))
        self.assertEqual(dog["selectionRange"], dog["range"])
        self.assertNotIn("children", symbols[6])  # a class without members
        msg_line = position_of(MAIN, "enum Msg")[0]
        self.assertEqual(symbols[8]["children"], [
            {"name": "Quit", "kind": 22, "range": range_(msg_line, 0, 0), "selectionRange": range_(msg_line, 0, 0)},
            {"name": "Move", "kind": 22, "range": range_(msg_line, 0, 0), "selectionRange": range_(msg_line, 0, 0)}])
        # The module's own symbols, with the module open or not.
        geo_symbols = self.s.request("textDocument/documentSymbol", doc(self.uri("geo.kvor")))
        self.assertEqual([s["name"] for s in geo_symbols], ["area", "common", "onlyGeo", "Shape", "gcount"])


class EditingAidsTest(ProgramTestCase):
    def test_completion_where_a_statement_starts(self):
        # The start of a statement in Main: keywords, types and the names the body reaches.
        line, character = position_of(MAIN, "int one")
        result = self.s.request("textDocument/completion", at(self.main, line, character))
        self.assertFalse(result["isIncomplete"])
        items = result["items"]
        keywords = [i for i in items if i["kind"] == 14]
        self.assertTrue(keywords and all(i["detail"] == i["label"] for i in keywords))
        self.assertIn({"label": "float<32>", "kind": 7, "detail": "tipo primitivo KVOR"}, items)
        self.assertIn({"label": "clock_ns", "kind": 3, "detail": "clock_ns()"}, items)
        self.assertIn({"label": "Pair", "kind": 22, "detail": "struct Pair"}, items)
        self.assertIn({"label": "Msg", "kind": 13, "detail": "enum Msg (com dados)"}, items)
        self.assertIn({"label": "rex", "kind": 6, "detail": "Dog rex"}, items)
        self.assertIn({"label": "LIMIT", "kind": 6, "detail": "int LIMIT"}, items)
        self.assertIn({"label": "geo", "kind": 9, "detail": "módulo geo"}, items)
        # Declared here and in geo: this file's, once.
        self.assertEqual([i for i in items if i["label"] == "common"],
                         [{"label": "common", "kind": 3, "detail": "common(): int"}])
        # Members come after their receiver only.
        self.assertFalse([i for i in items if i["label"] in ("left", "bark", "age")], items)
        self.assertTrue(all(set(i) <= {"label", "kind", "detail"} and i.get("detail", "x") for i in items))
        pairs = [(i["label"], i["kind"]) for i in items]
        self.assertEqual(len(pairs), len(set(pairs)), sorted(p for p in pairs if pairs.count(p) > 1))
        # After a receiver: its class's members; Dog's bark, not Cat's.
        line, character = position_of(MAIN, "rex.bark", 0, 4)
        items = self.s.request("textDocument/completion", at(self.main, line, character))["items"]
        self.assertEqual(items, [{"label": "age", "kind": 5, "detail": "int Dog.age"},
                                 {"label": "weight", "kind": 5, "detail": "int Dog.weight"},
                                 {"label": "bark", "kind": 2, "detail": "Dog.bark(int times, string word): int"}])

    def signature_help(self, marker, offset, text=MAIN, uri=None):
        line, character = position_of(text, marker, 0, offset)
        return self.s.request("textDocument/signatureHelp", at(uri or self.main, line, character))

    def test_signature_help(self):
        helper = {"label": "helper(ref int a, int b): int",
                  "parameters": [{"label": "ref int a"}, {"label": "int b"}]}
        self.assertEqual(self.signature_help("helper(", 7),
                         {"signatures": [helper], "activeSignature": 0, "activeParameter": 0})
        # Two top-level commas before the cursor; the one inside geo.area(2, 3) does not count.
        builtin = {"label": "void println(any value)", "parameters": [{"label": "any value"}],
                   "documentation": "Imprime o valor especificado na saída padrão."}
        self.assertEqual(self.signature_help("LIMIT, small", 0),
                         {"signatures": [builtin], "activeSignature": 0, "activeParameter": 2})
        # Blanks between the name and the parenthesis.
        self.assertEqual(self.signature_help("twice  (3)", 8)["signatures"][0]["label"], "twice(int v): int")
        # After a closing parenthesis without its opening one: nothing.
        self.assertEqual(self.signature_help('"x")', 4),
                         {"signatures": [], "activeSignature": 0, "activeParameter": 0})
        # Every declaration of the name, in declaration order, written as hover writes it.
        self.assertEqual([x["label"] for x in self.signature_help("rex.bark(", 9)["signatures"]],
                         ["Cat.bark(): int", "Dog.bark(int times, string word): int"])
        # A program's own println wins over the built-in one (in its own document's model).
        own = self.uri("own.kvor")
        text = "int println(int x) { return x; }\nvoid Main() { println(1); }\n"
        self.s.open(own, text)
        self.assertEqual(self.signature_help("println(1", 8, text, own)["signatures"],
                         [{"label": "println(int x): int", "parameters": [{"label": "int x"}]}])

    def test_inlay_hints(self):
        hints = self.s.request("textDocument/inlayHint", doc(self.main))
        total_line = position_of(MAIN, "var total")[0]
        self.assertEqual(hints, [
            {"label": ": int", "position": {"line": total_line, "character": 13}, "kind": 1},
            {"label": ": int", "position": {"line": total_line + 2, "character": 9}, "kind": 1},  # after the name, not in "var"
            {"label": ": string", "position": {"line": total_line + 3, "character": 13}, "kind": 1},
        ])
        # The requested range counts inclusively; the module's var gets no hint here.
        ranged = self.s.request("textDocument/inlayHint",
                                {**doc(self.main), "range": range_(total_line + 1, 0, 0, total_line + 2)})
        self.assertEqual(ranged, hints[1:2])
        self.assertEqual(self.s.request("textDocument/inlayHint", doc(self.uri("geo.kvor"))),
                         [{"label": ": int", "position": {"line": 8, "character": 21}, "kind": 1}])

    def test_generic_types_read_as_written(self):
        # Resolved generic instances show as their template over the written arguments,
        # never as the instance's symbol; int and int<64> stay apart.
        s = self.session()
        uri = self.uri("generic.kvor")
        text = ("class Stack<T> { T top; }\n"
                "int depth(Stack<int> s) { return 1; }\n"
                "void Main() {\n"
                "    var s = new Stack<int>();\n"
                "    var wide = new Stack<int<64>>();\n"
                "    var nested = new Stack<list<string>>();\n"
                "}\n")
        self.assertEqual(s.open(uri, text), [published(uri, [])])
        self.assertEqual([hint["label"] for hint in s.request("textDocument/inlayHint", doc(uri))],
                         [": Stack<int>", ": Stack<int<64>>", ": Stack<list<string>>"])
        self.assertEqual(s.request("textDocument/hover", at(uri, 1, 6))["contents"]["value"],
                         "`depth(Stack<int> s): int`\n%s:2" % self.path("generic.kvor"))

    def test_code_actions(self):
        def actions(*diagnostics):
            return self.s.request("textDocument/codeAction",
                                  {**doc(self.main), "range": range_(0, 0, 0),
                                   "context": {"diagnostics": list(diagnostics)}})

        def edit(line, character, end_line, end_character, text):
            return {"changes": {self.main: [{"range": {"start": {"line": line, "character": character},
                                                       "end": {"line": end_line, "character": end_character}},
                                             "newText": text}]}}

        # An import of a module found beside the document, whatever its case; none of a
        # name no module has.
        self.assertEqual(actions({"message": "módulo 'geo' desconhecido", "range": range_(3, 4, 9)}), [
            {"title": "Importar módulo 'geo'", "kind": "quickfix", "edit": edit(0, 0, 0, 0, "import geo;\n")}])
        self.assertEqual(actions({"message": "módulo 'Geo' desconhecido"}), [])
        # A mismatch on a line without a declaration of a numeric type: no cast.
        self.assertEqual(actions({"message": "tipo incompatível: float<64> esperado", "range": range_(5, 8, 12)}), [])
        self.assertEqual(actions({"message": "tipo incompatível com 'Vector'", "range": range_(2, 1, 4)}), [])
        self.assertEqual(self.s.request("textDocument/codeAction", {**doc(self.main), "context": {}}), [])


class CurrentTextTest(ServerTestCase):
    """A text that parses but does not analyse answers with its own declarations: a root
    file importing two modules, edited as an editor does."""

    SHAPES = "module shapes;\n\nint area(int w, int h) { return w * h; }\nint side(int s) { return s; }\n"
    CALC = "module calc;\n\nint twice(int x) { return x * 2; }\n"
    ROOT = ("import shapes;\nimport calc;\n\n"
            "int helper(int v) { return calc.twice(v); }\n\n"
            "void Main() {\n    int a = helper(2);\n    println(a, shapes.area(2, 3));\n}\n")
    # Two lines above helper and an unknown name in Main: parses, does not analyse.
    EDITED = ("import shapes;\nimport calc;\n\n"
              "// a note\nint LIMIT = 3;\n"
              "  int helper(int v) { return calc.twice(v); }\n\n"
              "void Main() {\n    int a = helper(2) + missing;\n    println(a, shapes.area(2, 3));\n}\n")

    def setUp(self):
        super().setUp()
        self.write("shapes.kvor", self.SHAPES)
        self.write("calc.kvor", self.CALC)
        self.s = self.session()
        self.root, self.calc = self.uri("main.kvor"), self.uri("calc.kvor")
        self.assertEqual(self.s.open(self.root, self.ROOT), [published(self.root, [])])
        self.assertEqual(self.s.open(self.calc, self.CALC), [published(self.calc, []), published(self.root, [])])

    def ask(self, method, text, word, occurrence=0, offset=1, uri=None, **extra):
        line, character = position_of(text, word, occurrence, offset)
        return self.s.request(method, {**at(uri or self.root, line, character), **extra})

    def test_places_follow_the_edited_text(self):
        [errors] = self.s.change(self.root, self.EDITED)
        self.assertIn("missing", errors["params"]["diagnostics"][0]["message"])
        helper_line = position_of(self.EDITED, "int helper")[0]
        helper = {"uri": self.root, "range": range_(helper_line, 6, 12)}
        self.assertEqual(self.ask("textDocument/definition", self.EDITED, "helper(2)"), helper)
        self.assertEqual(self.ask("textDocument/hover", self.EDITED, "helper(2)")["contents"]["value"],
                         "`helper(int v): int`\n%s:%d" % (self.path("main.kvor"), helper_line + 1))
        # Declarations of the imported modules keep answering, types included.
        self.assertEqual(self.ask("textDocument/hover", self.EDITED, "area(2")["contents"]["value"],
                         "`area(int w, int h): int`\n\nmódulo: shapes\n%s:3" % self.path("shapes.kvor"))
        self.assertEqual(self.ask("textDocument/references", self.EDITED, "helper(2)",
                                  context={"includeDeclaration": True}),
                         [helper, {"uri": self.root, "range": range_(helper_line + 3, 12, 18)}])
        symbols = self.s.request("textDocument/documentSymbol", doc(self.root))
        self.assertEqual([(x["name"], x["range"]["start"]["line"], x["range"]["start"]["character"]) for x in symbols],
                         [("helper", helper_line, 6), ("Main", helper_line + 2, 5), ("LIMIT", helper_line - 1, 4)])
        # A text that does not parse answers from that text mended at the request's line:
        # the places are still the current text's.
        self.s.change(self.root, self.EDITED + "void broken( {\n", 3)
        self.assertEqual(self.ask("textDocument/definition", self.EDITED, "helper(2)"), helper)
        # What the mended text lost (it is cut before the request's line) comes from the
        # last clean analysis (of ROOT).
        late = ("import shapes;\nimport calc;\n\nvoid Main() {\n    int a = helper(2);\n"
                "    println(a, shapes.area(2, 3))\n}\n\nint helper(int v) { return calc.twice(v); }\n")
        self.s.change(self.root, late, 4)
        self.assertEqual(self.ask("textDocument/definition", late, "helper(2)")["range"]["start"]["line"],
                         position_of(self.ROOT, "int helper")[0])

    def test_a_renamed_module_function_no_longer_resolves(self):
        call = "calc.twice(v)"
        self.assertEqual(self.ask("textDocument/definition", self.ROOT, call, offset=6),
                         {"uri": self.calc, "range": range_(2, 4, 9)})
        renamed = self.CALC.replace("twice", "doubled")
        [calc_published, root_published] = self.s.change(self.calc, renamed)
        self.assertEqual(calc_published, published(self.calc, []))
        self.assertIn("twice", root_published["params"]["diagnostics"][0]["message"])
        self.assertIsNone(self.ask("textDocument/definition", self.ROOT, call, offset=6))
        self.assertIsNone(self.ask("textDocument/hover", self.ROOT, call, offset=6))
        # The module's own document knows the new name at its place.
        self.assertEqual(self.ask("textDocument/definition", renamed, "doubled", uri=self.calc),
                         {"uri": self.calc, "range": range_(2, 4, 11)})


COLL = """module coll;

class Bag<T> {
    list<T> items;
    Bag() { this.items = new list<T>(); }
    void Put(T x) { this.items.Add(x); }
    int Size() { return this.items.Length; }
}

T maxOf<T>(T a, T b) { if (a > b) { return a; } return b; }
"""

USES_COLL = """import coll;

T pick<T>(T a, T b, bool left) { if (left) { return a; } return b; }
double mean(coll.Bag<int> b, double scale) { return b.Size() * scale; }

void Main() {
    var bag = new coll.Bag<int>();
    bag.Put(3);
    double total = 2.5;
    var biggest = coll.maxOf<int>(3, 4);
    var chosen = pick(1, 2, true);
    var m = mean(bag, total);
    println(biggest, chosen, m, bag.Size());
}
"""


class GenericsTest(ServerTestCase):
    """Generic functions and members of generic instances, local and from a module."""

    def setUp(self):
        super().setUp()
        self.write("coll.kvor", COLL)
        self.s = self.session()
        self.main, self.coll = self.uri("main.kvor"), self.uri("coll.kvor")
        self.assertEqual(self.s.open(self.main, USES_COLL), [published(self.main, [])])

    def ask(self, method, marker, offset):
        line, character = position_of(USES_COLL, marker, 0, offset)
        return self.s.request(method, at(self.main, line, character))

    def test_a_generic_function_answers_as_a_function(self):
        cases = [
            # marker, offset in it: on the name; offset: inside the arguments
            ("pick(1, 2", 1, 8, "`pick<T>(T a, T b, bool left): T`\n%s:3" % self.path("main.kvor"),
             {"uri": self.main, "range": range_(2, 2, 6)},
             "pick<T>(T a, T b, bool left): T", 1),
            ("maxOf<int>(3, 4)", 2, 15, "`maxOf<T>(T a, T b): T`\n\nmódulo: coll\n%s:10" % self.path("coll.kvor"),
             {"uri": self.coll, "range": range_(9, 2, 7)},
             "maxOf<T>(T a, T b): T", 1),
        ]
        for marker, on_name, in_args, hover, definition, label, active in cases:
            with self.subTest(marker):
                self.assertEqual(self.ask("textDocument/hover", marker, on_name)["contents"]["value"], hover)
                self.assertEqual(self.ask("textDocument/definition", marker, on_name), definition)
                help_ = self.ask("textDocument/signatureHelp", marker, in_args)
                self.assertEqual([x["label"] for x in help_["signatures"]], [label])
                self.assertEqual(help_["activeParameter"], active)
        items = self.ask("textDocument/completion", "maxOf<int>", 0)["items"]  # right after "coll."
        self.assertIn({"label": "maxOf", "kind": 3, "detail": "maxOf<T>(T a, T b): T"}, items)

    def test_types_read_as_the_program_writes_them(self):
        # A member of a generic instance reads the instance's types; it is written in the template.
        self.assertEqual(self.ask("textDocument/hover", "bag.Put", 5)["contents"]["value"],
                         "`Bag<int>.Put(int x)`\n\nmódulo: coll\n%s:6" % self.path("coll.kvor"))
        self.assertEqual(self.ask("textDocument/definition", "bag.Put", 5), {"uri": self.coll, "range": range_(5, 9, 12)})
        self.assertEqual(self.ask("textDocument/signatureHelp", "bag.Put(3", 8)["signatures"],
                         [{"label": "Bag<int>.Put(int x)", "parameters": [{"label": "int x"}]}])
        self.assertEqual(self.ask("textDocument/signatureHelp", "mean(bag", 6)["signatures"][0]["label"],
                         "mean(Bag<int> b, double scale): double")
        self.assertEqual([h["label"] for h in self.s.request("textDocument/inlayHint", doc(self.main))],
                         [": Bag<int>", ": int", ": int", ": double"])
        details = {}
        for marker, offset in [("coll.Bag<int>()", 5), ("bag.Put", 4), ("mean(bag", 0)]:
            items = self.ask("textDocument/completion", marker, offset)["items"]
            details.update({i["label"]: i["detail"] for i in items if i["kind"] != 14})
        # The members of an instance read its types.
        for label, detail in [("Bag", "class Bag<T>"), ("items", "list<int> Bag<int>.items"),
                              ("Put", "Bag<int>.Put(int x)"), ("mean", "mean(Bag<int> b, double scale): double")]:
            self.assertEqual(details[label], detail)
        self.assertFalse([d for d in details.values() if "_x" in d or "coll." in d], details)


SHAPES_MODULE = """module shapes;

public class Circle {
    double r;
}

public int area(int w, int h) { return w * h; }
internal int hidden() { return 1; }
public int shapeCount = 3;
"""

UTIL_MODULE = """module util;

public int clamp(int x, int lo, int hi) { return x; }
public int clear() { return 0; }
public int other() { return 0; }
"""

RECEIVERS = """import shapes;
import util;

class Base {
    int id;
    int Key() { return id; }
}

class Stack : Base {
    list<int> items;
    private int secret;
    Stack() { this.items = new list<int>(); }
    void Push(int x) { this.items.Add(x); }
    int Size() { return this.items.Length + this.secret; }
}

void Main() {
    Stack st = new Stack();
    list<Stack> xs = new list<Stack>();
    map<string, list<int>> byName;
    map<string, Stack> named;
    xs.Add(st);
    st.Push(1);
    println(shapes.area(1, 2), util.clamp(5, 0, 3), xs.Length);
}
"""


class CompletionTest(ServerTestCase):
    """Completion as an editor asks for it while the user types: the text at the cursor
    does not parse, the list comes from the last analysis and the text before the cursor."""

    def setUp(self):
        super().setUp()
        self.write("shapes.kvor", SHAPES_MODULE)
        self.write("util.kvor", UTIL_MODULE)
        self.s = self.session()
        self.uri_ = self.uri("main.kvor")
        self.assertEqual(self.s.open(self.uri_, RECEIVERS), [published(self.uri_, [])])
        self.version = 1

    def typed(self, after, typed):
        """Labels offered with `typed` written on a new line after the line holding `after`,
        the cursor at its end."""
        lines = RECEIVERS.split("\n")
        row = next(n for n, line in enumerate(lines) if after in line) + 1
        text = "\n".join(lines[:row] + [typed] + lines[row:])
        self.version += 1
        self.s.change(self.uri_, text, self.version)
        result = self.s.request("textDocument/completion", at(self.uri_, row, len(typed)))
        self.assertFalse(result["isIncomplete"])
        return result["items"]

    def labels(self, after, typed):
        return {item["label"] for item in self.typed(after, typed)}

    def test_members_of_the_receiver(self):
        stack = {"id", "Key", "items", "Push", "Size"}  # its own and its base's; not the private one
        cases = [
            ("xs.Add(st);", "    st.", stack),
            ("xs.Add(st);", "    xs[0].", stack),
            ("xs.Add(st);", "    st.items.", {"Add", "Length"}),
            ("xs.Add(st);", "    shapes.", {"Circle", "area", "shapeCount"}),  # public ones only
            ("xs.Add(st);", "    util.cl", {"clamp", "clear"}),
            ("xs.Add(st);", "    st.P", {"Push"}),
            ("xs.Add(st);", "    st.Push(1).", set()),  # void: nothing
            ("xs.Add(st);", "    xs.Add(st).", set()),  # a built-in member's result: void, nothing
            # A map's Get gives its value type, and the chain goes on from there.
            ("xs.Add(st);", '    byName.Get("a").', {"Add", "Length"}),
            ("xs.Add(st);", '    named.Get("saw").', stack),
            ("xs.Add(st);", '    named.Get("saw").items.', {"Add", "Length"}),
            ("xs.Add(st);", '    byName.Get(util.other())[0].', set()),  # an int: no members
            ("xs.Add(st);", '    named.Get("a").Push(named.Get("b").Size()).', set()),
            ("void Push(int x)", "        this.", stack | {"secret"}),  # inside the class
            ("void Push(int x)", "        this.items.", {"Add", "Length"}),
        ]
        for after, typed, expected in cases:
            with self.subTest(typed):
                self.assertEqual(self.labels(after, typed), expected)
        # Members carry their kinds and types as the program writes them.
        items = self.typed("xs.Add(st);", "    st.")
        self.assertIn({"label": "items", "kind": 5, "detail": "list<int> Stack.items"}, items)
        self.assertIn({"label": "id", "kind": 5, "detail": "int Base.id"}, items)
        self.assertIn({"label": "Push", "kind": 2, "detail": "Stack.Push(int x)"}, items)
        self.assertIn({"label": "area", "kind": 3, "detail": "area(int w, int h): int"},
                      self.typed("xs.Add(st);", "    shapes."))

    def test_nothing_inside_comments_and_literals(self):
        cases = [
            "    // st.",
            "    int n = 1; // named.Get(\"a\").",
            "    /* st.",
            '    string q = "st.',
            '    string q = "a \\" st.',
            "    char c = '.",
            '    string q = r"st.',
            '    string q = """st.',
        ]
        for typed in cases:
            with self.subTest(typed):
                self.assertEqual(self.typed("xs.Add(st);", typed), [])
        # Once the comment or literal is closed, completion is back.
        for typed in ('    string q = "x"; st.', "    /* a */ st.", '    string q = "a\\"b"; st.'):
            with self.subTest(typed):
                self.assertIn("Push", {item["label"] for item in self.typed("xs.Add(st);", typed)})

    def test_keywords_and_types_only_where_a_statement_or_a_type_starts(self):
        keyword, sized, local, cls = ("while", 14), ("int<8>", 7), ("st", 6), ("Stack", 7)
        cases = [
            # typed, offered, not offered
            ("    ", [keyword, sized, local, cls, ("clamp", 3)], [("items", 5), ("Push", 2)]),
            ("    int n = ", [local, ("new", 14), ("Main", 3), ("clamp", 3)], [keyword, sized]),
            ("    Stack other = new ", [cls, ("Base", 7), sized], [keyword, local, ("Main", 3)]),
            ("    println(", [local, ("int", 14), sized], [keyword]),
            ("    Stack w", [], [keyword]),  # a name being declared: nothing
            ("    var w", [], [keyword]),
            ("    whi", [keyword], [local, cls]),
        ]
        for typed, offered, absent in cases:
            with self.subTest(typed):
                pairs = {(item["label"], item["kind"]) for item in self.typed("xs.Add(st);", typed)}
                for pair in offered:
                    self.assertIn(pair, pairs)
                for pair in absent:
                    self.assertNotIn(pair, pairs)


LOCALS = """class Circle {
    double r;
    Circle(double r0) { this.r = r0; }
    double Area() { return this.r * r * 3.0; }
}

class Stack {
    list<int> items;
    Stack() { this.items = new list<int>(); }
}

int apply(func<int, int> f, int v) { return f(v); }

void Main() {
    var total = 2.5;
    Circle c = new Circle(total);
    Stack st = new Stack();
    int n = st.items.Length;
    int twice = apply((x) => x * 2, n);
    foreach (var item in st.items) {
        println(item, c.r, twice);
    }
}
"""


class LocalsTest(ServerTestCase):
    """Hover and definition of the names a body declares and of fields."""

    def test_hover_and_definition(self):
        s = self.session()
        uri = self.uri("main.kvor")
        self.assertEqual(s.open(uri, LOCALS), [published(uri, [])])
        path = self.path("main.kvor")

        def line_of(marker):
            return position_of(LOCALS, marker)[0]

        cases = [
            # where (marker, occurrence, offset into it), hover, declaration (line marker, name)
            (("Circle(total)", 0, 8), "variável local double total", ("var total", "total")),
            (("= r0", 0, 3), "parâmetro double r0", ("Circle(double r0)", "r0")),
            (("this.r =", 0, 5), "campo double Circle.r", ("double r;", "r")),
            (("* r *", 0, 2), "campo double Circle.r", ("double r;", "r")),
            (("st.items.Length", 0, 4), "campo list<int> Stack.items", ("list<int> items", "items")),
            (("x * 2", 0, 0), "parâmetro int x", ("(x) =>", "x")),
            (("f(v)", 0, 0), "parâmetro func<int, int> f", ("int apply", "f")),
            (("println(item", 0, 9), "variável local int item", ("foreach", "item")),
            (("c.r, twice", 0, 2), "campo double Circle.r", ("double r;", "r")),
            (("c.r, twice", 0, 6), "variável local int twice", ("int twice", "twice")),
        ]
        for (marker, occurrence, offset), hover, (declared, name) in cases:
            with self.subTest(marker):
                line, character = position_of(LOCALS, marker, occurrence, offset)
                result = s.request("textDocument/hover", at(uri, line, character))
                self.assertEqual(result["contents"]["value"], "%s\n%s:%d" % (hover, path, line_of(declared) + 1))
                start = re.search(r"\b%s\b" % name, LOCALS.split("\n")[line_of(declared)]).start()
                self.assertEqual(s.request("textDocument/definition", at(uri, line, character)),
                                 {"uri": uri, "range": range_(line_of(declared), start, start + len(name))})
        # A built-in member shows its form and what it is, and has no place.
        line, character = position_of(LOCALS, "items.Length", 0, 8)
        self.assertEqual(s.request("textDocument/hover", at(uri, line, character))["contents"]["value"],
                         "`int<32> Length`\n\nnúmero de elementos da lista")
        self.assertIsNone(s.request("textDocument/definition", at(uri, line, character)))
        # While the text does not parse, a local keeps answering from the last analysis.
        broken = LOCALS.replace("    int n = st.items.Length;", "    int n = st.items.")
        s.change(uri, broken)
        line, character = position_of(broken, "Circle(total)", 0, 8)
        self.assertEqual(s.request("textDocument/hover", at(uri, line, character))["contents"]["value"],
                         "variável local double total\n%s:%d" % (path, line_of("var total") + 1))


def apply_edits(text, edits):
    """`text` after a list of wire edits (ASCII text; applied from the last)."""
    lines = text.split("\n")
    offset = lambda pos: sum(len(line) + 1 for line in lines[:pos["line"]]) + pos["character"]
    for edit in sorted(edits, key=lambda e: offset(e["range"]["start"]), reverse=True):
        text = text[:offset(edit["range"]["start"])] + edit["newText"] + text[offset(edit["range"]["end"]):]
    return text


class CastActionTest(ServerTestCase):
    """The cast a type mismatch offers wraps the initialiser in the declared type, and the
    program after it parses (and here analyses)."""

    def fix(self, s, uri, text):
        [diagnostics] = s.change(uri, text)
        [error] = diagnostics["params"]["diagnostics"]
        actions = s.request("textDocument/codeAction",
                            {**doc(uri), "range": error["range"], "context": {"diagnostics": [error]}})
        return error, actions

    def test_the_initialiser_is_cast_to_the_declared_type(self):
        s = self.session()
        uri = self.uri("prog.kvor")
        s.open(uri, "void Main() {}\n")
        cases = [
            ("    int q = total;\n", "    int q = (int) (total);\n", "(int)"),
            ("    int<8> small = total * (2 +\n        1);\n",
             "    int<8> small = (int<8>) (total * (2 +\n        1));\n", "(int<8>)"),
            ("  u32 w = total ;\n", "  u32 w = (u32) (total) ;\n", "(u32)"),
            # A ';' in a comment or a literal does not end the initialiser.
            ("    int<16> k =\n        total /* ; */ + 0.5; // x\n",
             "    int<16> k =\n        (int<16>) (total /* ; */ + 0.5); // x\n", "(int<16>)"),
        ]
        for declaration, fixed, cast in cases:
            with self.subTest(declaration):
                before = "void Main() {\n    double total = 2.5;\n" + declaration + "}\n"
                error, actions = self.fix(s, uri, before)
                self.assertIn("incompatível", error["message"])
                self.assertEqual([a["title"] for a in actions], ["Adicionar cast explícito %s" % cast])
                after = apply_edits(before, actions[0]["edit"]["changes"][uri])
                self.assertEqual(after, "void Main() {\n    double total = 2.5;\n" + fixed + "}\n")
                self.assertEqual(s.change(uri, after, 3), [published(uri, [])])
        # A global declaration too.
        before = "double total = 2.5;\nint q = total;\nvoid Main() {}\n"
        _, actions = self.fix(s, uri, before)
        self.assertEqual(apply_edits(before, actions[0]["edit"]["changes"][uri]),
                         "double total = 2.5;\nint q = (int) (total);\nvoid Main() {}\n")

    def test_an_assigned_value_is_cast_to_the_type_of_its_target(self):
        s = self.session()
        uri = self.uri("prog.kvor")
        s.open(uri, "void Main() {}\n")
        cases = [
            ("    int<8> a = 0;\n    int b = 5;\n    a = b + 1;\n", "    a = (int<8>) (b + 1);\n", "(int<8>)"),
            ("    u8 a = 0;\n    int b = 5;\n    a = b;\n", "    a = (u8) (b);\n", "(u8)"),
        ]
        for body, fixed, cast in cases:
            with self.subTest(body):
                before = "void Main() {\n" + body + "}\n"
                error, actions = self.fix(s, uri, before)
                self.assertIn("incompatível", error["message"])
                self.assertEqual([a["title"] for a in actions], ["Adicionar cast explícito %s" % cast])
                after = apply_edits(before, actions[0]["edit"]["changes"][uri])
                self.assertEqual(after.split("\n")[3] + "\n", fixed)
                self.assertEqual(s.change(uri, after, 3), [published(uri, [])])
        # A field assigned through this.
        before = ("class Box {\n    int<8> small;\n    void Set(int v) {\n        this.small = v * 2;\n    }\n}\n"
                  "void Main() {}\n")
        _, actions = self.fix(s, uri, before)
        self.assertEqual(apply_edits(before, actions[0]["edit"]["changes"][uri]).split("\n")[3],
                         "        this.small = (int<8>) (v * 2);")

    def test_no_cast_where_none_fits(self):
        s = self.session()
        uri = self.uri("prog.kvor")
        s.open(uri, "void Main() {}\n")
        for text in ["void Main() {\n    string s = 1;\n}\n",                  # not a number
                     "void Main() {\n    int n = 0;\n    n = \"a\";\n}\n",      # a text, assigned
                     "void Main() {\n    int n = \"a\";\n}\n",                 # a text, declared
                     "void Main() {\n    int n = 0;\n    string t = \"a\";\n    n = t;\n}\n"]:
            with self.subTest(text):
                error, actions = self.fix(s, uri, text)
                self.assertIn("incompatível", error["message"])
                self.assertEqual(actions, [])


class ModulesTest(ServerTestCase):
    """Modules as the build of the document finds them: the import quick fix, projects and
    installed packages, and signatures written as hover writes them."""

    def test_the_import_fix_names_modules_that_exist(self):
        self.write("geo.kvor", "module geo;\npublic int area(int w, int h) { return w * h; }\n")
        s = self.session()
        uri = self.uri("main.kvor")
        cases = [
            ("void Main() {\n    println(geo.area(2, 3));\n}\n", ["Importar módulo 'geo'"]),
            ("void Main() {\n    Widget w = new Widget();\n}\n", []),  # no module Widget
        ]
        for version, (text, titles) in enumerate(cases, start=1):
            with self.subTest(text):
                [diagnostics] = s.change(uri, text, version) if version > 1 else s.open(uri, text)
                [error] = diagnostics["params"]["diagnostics"]
                actions = s.request("textDocument/codeAction",
                                    {**doc(uri), "range": error["range"], "context": {"diagnostics": [error]}})
                self.assertEqual([a["title"] for a in actions], titles)
                if actions:
                    fixed = apply_edits(text, actions[0]["edit"]["changes"][uri])
                    self.assertEqual(fixed, "import geo;\n" + text)
                    self.assertEqual(s.change(uri, fixed, 9), [published(uri, [])])

    def test_members_of_a_local_however_the_text_ends(self):
        # Both modules are unsaved buffers; the text being typed ends at the member dot.
        route = ("module route;\npublic class Stop {\n    public string name;\n    public int minutes;\n"
                 "    public int wait() { return minutes; }\n}\n"
                 "public class Route {\n    public list<Stop> stops;\n}\n")
        s = self.session()
        s.open(self.uri("route.kvor"), route)
        uri = self.uri("main.kvor")
        members = {"name", "minutes", "wait"}
        flat = "int total(route.Route r, int i) {\n    int sum = 0;\n    %s = r.stops[i];\n    int w = s."
        nested = ("int total(route.Route r) {\n    int sum = 0;\n    for (int i = 0; i < r.stops.Length; i++) {\n"
                  "        %s = r.stops[i];\n        int w = s.")
        nested_twice = ("int total(route.Route r) {\n    int sum = 0;\n    foreach (route.Stop t in r.stops) {\n"
                        "        if (t.minutes > 0) {\n            %s = t;\n            int w = s.")
        parameter = "int total(route.Stop s) {\n    int sum = 0;\n    int w = s."
        bodies = [(kind, body % declaration) for kind, body in
                  (("flat", flat), ("nested", nested), ("nested twice", nested_twice))
                  for declaration in ("route.Stop s", "Stop s", "var s")]
        bodies.append(("parameter", parameter))

        def rest(body):
            """The rest of the function: a statement using w, its blocks closed."""
            return "\n    sum = sum + w;\n" + "}\n" * (body.count("{") - 1) + "    return sum;\n}\n"

        for version, ((kind, body), (ending_name, ending)) in enumerate(
                ((b, e) for b in bodies for e in (("end", ""), ("newline", "\n"), ("blank lines", "\n\n    \n"),
                                                  ("rest", rest(b[1])))), start=1):
            text = "import route;\n\n" + body + ending
            cursor = text.rindex("s.") + 2
            line = text.count("\n", 0, cursor)
            character = cursor - (text.rfind("\n", 0, cursor) + 1)
            with self.subTest(kind=kind, body=body.split("\n")[-2].strip(), ending=ending_name):
                s.change(uri, text, version) if version > 1 else s.open(uri, text)
                items = s.request("textDocument/completion", at(uri, line, character))["items"]
                self.assertEqual({item["label"] for item in items}, members)

    def test_module_names_hover_and_lead_to_their_files(self):
        calc = "// the calculator\nmodule calc;\npublic int square(int n) { return n * n; }\n"
        self.write("calc.kvor", calc)
        self.write("lib/core.kvor", "module lib.core;\n\npublic int unit() { return 5; }\n")
        text = ("import calc;\nimport lib.core as C;\n\nvoid Main() {\n    int calcs = 2;\n"
                "    println(calc.square(3), lib.core.unit(), C.unit(), calcs);\n}\n")
        s = self.session()
        uri = self.uri("main.kvor")
        self.assertEqual(s.open(uri, text), [published(uri, [])])
        calc_place = {"uri": self.uri("calc.kvor"), "range": range_(1, 7, 11)}
        core_place = {"uri": self.uri("lib/core.kvor"), "range": range_(0, 7, 15)}
        cases = [
            ("import calc", 8, "módulo calc\n%s:2" % self.path("calc.kvor"), calc_place),
            ("calc.square", 1, "módulo calc\n%s:2" % self.path("calc.kvor"), calc_place),
            ("lib.core as", 5, "módulo lib.core\n%s:1" % self.path("lib/core.kvor"), core_place),
            ("as C", 3, "módulo lib.core\n%s:1" % self.path("lib/core.kvor"), core_place),
            ("lib.core.unit", 6, "módulo lib.core\n%s:1" % self.path("lib/core.kvor"), core_place),
            ("C.unit", 0, "módulo lib.core\n%s:1" % self.path("lib/core.kvor"), core_place),
        ]
        for marker, offset, hover, place in cases:
            with self.subTest(marker):
                line, character = position_of(text, marker, 0, offset)
                self.assertEqual(s.request("textDocument/hover", at(uri, line, character))["contents"]["value"], hover)
                self.assertEqual(s.request("textDocument/definition", at(uri, line, character)), place)
        # A local whose name merely starts like the module is no module.
        line, character = position_of(text, "calcs)", 0, 1)
        self.assertTrue(s.request("textDocument/hover", at(uri, line, character))["contents"]["value"]
                        .startswith("variável local int calcs"))

    def test_the_import_fix_finds_a_module_in_a_folder(self):
        self.write("p.kvproj", '{"output": "app", "sources": ["app.kvor"]}')
        self.write("lib/core.kvor", "module lib.core;\n\npublic int unit() { return 5; }\n")
        text = "void Main() {\n    println(lib.core.unit());\n}\n"
        s = self.session()
        uri = self.uri("app.kvor")
        [diagnostics] = s.open(uri, text)
        [error] = diagnostics["params"]["diagnostics"]
        actions = s.request("textDocument/codeAction",
                            {**doc(uri), "range": error["range"], "context": {"diagnostics": [error]}})
        self.assertEqual([a["title"] for a in actions], ["Importar módulo 'lib.core'"])
        fixed = apply_edits(text, actions[0]["edit"]["changes"][uri])
        self.assertEqual(fixed, "import lib.core;\n" + text)
        self.assertEqual(s.change(uri, fixed), [published(uri, [])])

    def test_a_project_finds_its_modules_from_its_directory(self):
        self.write("p.kvproj", '{"output": "app", "tasks": {"geom": {"sources": ["lib/geom.kvor"]},'
                               ' "app": {"sources": ["app.kvor"], "deps": ["geom"]}}}')
        self.write("lib/core.kvor", "module lib.core;\n\npublic int unit() { return 5; }\n")
        geom = "module lib.geom;\nimport lib.core;\n\npublic int side() { return unit() * 2; }\n"
        self.write("lib/geom.kvor", geom)
        s = self.session()
        uri = self.uri("lib/geom.kvor")
        self.assertEqual(s.open(uri, geom), [published(uri, [])])
        self.assertEqual(s.request("textDocument/hover", at(uri, 3, 29))["contents"]["value"],
                         "`unit(): int`\n\nmódulo: lib.core\n%s:3" % self.path("lib/core.kvor"))
        # The quick fix finds lib.core the same way, after the module line.
        without = geom.replace("import lib.core;\n", "")
        [diagnostics] = s.change(uri, without)
        [error] = diagnostics["params"]["diagnostics"]
        error["message"] = "símbolo desconhecido 'lib.core'"
        actions = s.request("textDocument/codeAction",
                            {**doc(uri), "range": error["range"], "context": {"diagnostics": [error]}})
        self.assertEqual(apply_edits(without, actions[0]["edit"]["changes"][uri]), geom)

    def test_an_installed_package_is_found_as_package_mode_finds_it(self):
        home = self.path("home")
        cached = "home/.kvor/packages/shapes@1.2.0/"
        self.write(cached + "kvor.pkg.toml", 'name = "shapes"\nversion = "1.2.0"\nsources = ["lib.kvor"]\n')
        self.write(cached + "lib.kvor", "module shapes;\npublic int Area(int w, int h) { return w * h; }\n")
        self.write("app/kvor.pkg.toml", 'name = "app"\nversion = "1.0.0"\nsources = ["main.kvor"]\n\n'
                                        '[dependencies]\nshapes = "^1.2.0"\n')
        self.write("app/package.lock", json.dumps({"lockfileVersion": 1, "packages": [
            {"name": "shapes", "version": "1.2.0", "url": "", "sha256": "", "mtime": 1}]}))
        main = "import shapes;\nvoid Main() {\n    println(shapes.Area(2, 3));\n}\n"
        self.write("app/main.kvor", main)
        s = self.session(env={**os.environ, "HOME": home, "USERPROFILE": ""})
        uri = self.uri("app/main.kvor")
        self.assertEqual(s.open(uri, main), [published(uri, [])])
        self.assertEqual(s.request("textDocument/definition", at(uri, 2, 20)),
                         {"uri": file_uri(os.path.join(home, ".kvor/packages/shapes@1.2.0/lib.kvor")),
                          "range": range_(1, 11, 15)})

    def test_signatures_read_as_hover_writes_them(self):
        s = self.session()
        uri = self.uri("main.kvor")
        text = ("class Square {\n    double side;\n    Square(double side) { this.side = side; }\n}\n"
                "class Stack<T> {\n    list<T> items;\n    Stack() { this.items = new list<T>(); }\n"
                "    void Push(T x) { this.items.Add(x); }\n}\n"
                "void Main() {\n    Square q = new Square(2.0);\n    Stack<int> st = new Stack<int>();\n"
                "    st.Push(1);\n}\n")
        self.assertEqual(s.open(uri, text), [published(uri, [])])
        for marker, offset, label, hover in [("new Square(2", 11, "Square(double side)", None),
                                             ("st.Push(1", 8, "Stack<int>.Push(int x)", ("st.Push", 4))]:
            with self.subTest(marker):
                line, character = position_of(text, marker, 0, offset)
                signatures = s.request("textDocument/signatureHelp", at(uri, line, character))["signatures"]
                self.assertIn(label, [x["label"] for x in signatures])
                if hover:
                    line, character = position_of(text, *hover[:1], 0, hover[1])
                    self.assertTrue(s.request("textDocument/hover", at(uri, line, character))["contents"]["value"]
                                    .startswith("`%s`" % label))


class TwoDocumentsTest(ServerTestCase):
    """Each open document is answered from its own analysis and withdraws only what it
    published itself."""

    def test_publications_stay_with_their_document(self):
        s = self.session()
        a, b = self.uri("a.kvor"), self.uri("b.kvor")
        broken_a = "int alpha = 1;\nvoid Main() {\n    int x = 1\n}\n"
        self.assertEqual(len(s.open(a, broken_a)[0]["params"]["diagnostics"]), 1)
        self.assertEqual(s.open(b, "int beta = 2;\nvoid Main() {}\n"), [published(b, [])])
        # Editing a clean B sends B its empty list and leaves A's error alone.
        self.assertEqual(s.change(b, "int beta = 3;\nvoid Main() {}\n"), [published(b, [])])
        # Closing A withdraws its diagnostics.
        s.notify("textDocument/didClose", doc(a))
        self.assertEqual(s.drain(), [published(a, [])])

    def test_hover_keeps_an_imported_modules_types(self):
        # The types as the root file writes them: another module's class behind its name,
        # in type arguments too.
        self.write("inv.kvor", "module inv;\npublic class Item { public int qty; }\n")
        s = self.session()
        main = self.uri("main.kvor")
        text = ("import inv;\nint Use(inv.Item it, list<inv.Item> all) {\n    return it.qty;\n}\n"
                "void Main() {\n    option<int> o = Some(1);\n    println(o.Value);\n}\n")
        s.open(main, text)
        hover = lambda line, character: s.request("textDocument/hover", at(main, line, character))["contents"]["value"]
        self.assertEqual(hover(2, 12).split("\n")[0], "parâmetro inv.Item it")
        self.assertEqual(hover(1, 37).split("\n")[0], "parâmetro list<inv.Item> all")
        self.assertEqual(hover(6, 13).split("\n")[0], "variável local option<int> o")

    def test_requests_use_the_documents_own_model(self):
        s = self.session()
        a, b, c = self.uri("a.kvor"), self.uri("b.kvor"), self.uri("c.kvor")
        s.open(a, "int alpha = 1;\nvoid Main() {}\n")
        s.open(b, "int beta = 2;\nvoid Main() { println(beta); }\n// alpha\n")  # alpha is not B's
        hover = lambda uri, line, character: s.request("textDocument/hover", at(uri, line, character))
        self.assertIsNone(hover(b, 2, 4))
        self.assertEqual(hover(b, 0, 5)["contents"]["value"], "variável global int beta\n%s:1" % self.path("b.kvor"))
        # A document that never analysed cleanly answers as with no analysis...
        s.open(c, "int alpha = 1;\nvoid Main() {\n")
        self.assertIsNone(hover(c, 0, 5))
        self.assertIsNone(s.request("textDocument/documentSymbol", doc(c)))
        self.assertEqual(s.request("textDocument/inlayHint", doc(c)), [])
        # Completion still offers the keywords, the sized types and the built-ins.
        labels = {i["label"] for i in s.request("textDocument/completion", at(c, 1, 0))["items"]}
        self.assertTrue({"while", "int<8>", "println"} <= labels, labels)
        # ...while one that did keeps answering from its last clean analysis.
        s.change(a, "int alpha = 1;\nvoid Main() {\n")
        self.assertEqual(hover(a, 0, 5)["contents"]["value"], "variável global int alpha\n%s:1" % self.path("a.kvor"))
        self.assertEqual([x["name"] for x in s.request("textDocument/documentSymbol", doc(a))], ["Main", "alpha"])

    def test_an_edited_module_refreshes_its_importers(self):
        s = self.session()
        main, geo = self.uri("main.kvor"), self.uri("geo.kvor")
        self.write("geo.kvor", "module geo;\nint area(int w) { return w; }\n")
        s.open(main, "import geo;\nvoid Main() { println(geo.area(2)); }\n")
        s.open(geo, "module geo;\nint area(int w) { return w; }\n")
        s.change(geo, "module geo;\n\nint area(int w) { return w; }\n")
        self.assertEqual(s.request("textDocument/hover", at(main, 1, 28))["contents"]["value"],
                         "`area(int w): int`\n\nmódulo: geo\n%s:3" % self.path("geo.kvor"))

    def test_a_shared_module_error_stays_while_another_document_reports_it(self):
        self.write("geo.kvor", "module geo;\nint area(int w) {\n    return w\n}\n")
        s = self.session()
        a, b, geo = self.uri("a.kvor"), self.uri("b.kvor"), self.uri("geo.kvor")
        importing = "import geo;\nvoid Main() { println(geo.area(2)); }\n"
        error = [diagnostic(3, 0, 1, "syntax error: expected ';' (found '}')")]
        self.assertEqual(s.open(a, importing), [published(geo, error)])
        self.assertEqual(s.open(b, importing), [published(geo, error)])
        # A drops the import: B still reports the error in geo, so geo keeps it.
        self.assertEqual(s.change(a, "void Main() {}\n"), [published(geo, error)])
        s.notify("textDocument/didClose", doc(b))
        self.assertEqual(s.drain(), [published(b, []), published(geo, [])])

    def test_a_fixed_module_loses_the_error_an_importer_reported(self):
        s = self.session()
        a, b = self.uri("a.kvor"), self.uri("b.kvor")
        good_b = "module b;\nint area(int w) { return w; }\n"
        broken_b = "module b;\nint area(int w) {\n    return w\n}\n"
        error = [diagnostic(3, 0, 1, "syntax error: expected ';' (found '}')")]
        self.write("b.kvor", good_b)
        self.assertEqual(s.open(b, good_b), [published(b, [])])
        self.assertEqual(s.open(a, "import b;\nvoid Main() { println(b.area(2)); }\n"), [published(a, [])])
        # a, analysed again, finds the same error in b, which already shows it.
        self.assertEqual(s.change(b, broken_b), [published(b, error)])
        self.assertEqual(s.change(a, "import b;\nvoid Main() { println(b.area(3)); }\n"), [published(b, error)])
        # b's own analysis finds b clean: the error a's analysis reported there goes too,
        # and a, analysed again, sends its own empty list.
        self.assertEqual(s.change(b, good_b, 3), [published(b, []), published(a, [])])
        self.assertEqual(s.change(a, "import b;\nvoid Main() { println(b.area(4)); }\n", 3), [published(a, [])])


class ImportersTest(ServerTestCase):
    """A change to an open module analyses again every open document that reads it, with
    the module's unsaved text, and publishes its diagnostics."""

    CALC = "module calc;\nint twice(int x) { return x * 2; }\n"
    CALC_TWO = "module calc;\nint twice(int x, int y) { return x * y; }\n"
    APP = "import calc;\nvoid Main() { println(calc.twice(4)); }\n"

    def test_an_importer_follows_its_module(self):
        self.write("calc.kvor", self.CALC)
        s = self.session()
        app, calc, other = self.uri("app.kvor"), self.uri("calc.kvor"), self.uri("other.kvor")
        self.assertEqual(s.open(calc, self.CALC), [published(calc, [])])
        self.assertEqual(s.open(app, self.APP), [published(app, [])])
        self.assertEqual(s.open(other, "void Main() { println(1); }\n"), [published(other, [])])
        call_error = [diagnostic(1, 27, 32, "semantic error: função 'twice' do módulo 'calc' espera 2 argumento(s), recebeu 1")]
        # Only the unsaved text of calc takes two parameters: app sees it; other gets nothing.
        self.assertEqual(s.change(calc, self.CALC_TWO), [published(calc, []), published(app, call_error)])
        self.assertEqual(s.change(calc, self.CALC, 3), [published(calc, []), published(app, [])])
        self.assertEqual(s.change(calc, self.CALC_TWO, 4), [published(calc, []), published(app, call_error)])
        # Closed, calc is read from disk again, where twice takes one parameter.
        s.notify("textDocument/didClose", doc(calc))
        self.assertEqual(s.drain(), [published(calc, []), published(app, [])])
        # A save analyses the importers again too.
        s.open(calc, self.CALC_TWO)
        s.notify("textDocument/didSave", doc(calc))
        self.assertEqual(s.drain(), [published(calc, []), published(app, call_error)])
        self.assertEqual(s.close(), 0)

    def test_a_change_reaches_importers_through_a_chain(self):
        self.write("calc.kvor", "module calc;\nimport util;\nint twice(int x) { return x * util.base(); }\n")
        s = self.session()
        app, util, calc = self.uri("app.kvor"), self.uri("util.kvor"), self.uri("calc.kvor")
        good_util = "module util;\nint base() { return 2; }\n"
        self.write("util.kvor", good_util)
        self.assertEqual(s.open(util, good_util), [published(util, [])])
        self.assertEqual(s.open(app, self.APP), [published(app, [])])
        # calc (not open) no longer finds util.base: the error goes to calc's file.
        self.assertEqual(s.change(util, "module util;\nint other() { return 2; }\n"),
                         [published(util, []),
                          published(calc, [diagnostic(2, 35, 39, "semantic error: função 'base' não existe no módulo 'util'")])])
        self.assertEqual(s.change(util, good_util, 3), [published(util, []), published(calc, [])])

    def test_opening_an_unreadable_module_analyses_its_importer_again(self):
        self.write("calc.kvor", "")  # empty on disk: the loader cannot read it
        s = self.session()
        app, calc = self.uri("app.kvor"), self.uri("calc.kvor")
        [unreadable] = s.open(app, self.APP)
        self.assertIn("calc.kvor", unreadable["params"]["diagnostics"][0]["message"])
        self.assertEqual(s.open(calc, self.CALC), [published(calc, []), published(app, [])])


def main():
    global KVORC
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvorc", required=True)
    args, rest = parser.parse_known_args()
    KVORC = os.path.abspath(args.kvorc)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)


if __name__ == "__main__":
    main()
