#!/usr/bin/env python3
"""Where the editor marks a compile error: one table of error kinds, each written mid-line
after indentation and another statement, opened through `kvorc --lsp`. Every case marks
the construct the error is about between « and »; the published range must cover
exactly that construct.

Usage: error_range_test.py --kvorc build/kvorc [unittest arguments]
       error_range_test.py --kvorc build/kvorc --show   (prints each case's range)"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lsp_session import Session, file_uri  # noqa: E402

KVORC = None

DECLARATIONS = """\
void two(int a, int b) { }
class C {
    int x;
    private void secret() { }
    void m(int a) { }
    C() { }
    C(int a, int b) { }
}
interface Shape { int area(); }
const int LIMIT = 10;
[[deprecated("use two")]] void old() { }
[[deprecated("gone")]] class Old { }
class K { [[deprecated("no")]] K() { } }
class M { [[deprecated("m")]] void gone() { } }
"""

# (kind, statement line). The line goes into a function body after "    int pad = 0; ";
# lines starting with "class" or "threadlocal" make a declaration of their own instead, a line that
# declares Main is the program's whole entry, and an import opens the file.
CASES = [
    ("unknown symbol", "int v = pad + «zz»;"),
    ("unknown function", "int v = «nothing»(pad);"),
    ("argument type", 'two(pad, «"x"»);'),
    ("argument count", "«two»(pad);"),
    ("method argument type", 'C c = new C(); c.m(«"s"»);'),
    ("initialiser type", 'int v = «"a"»;'),
    ("assigned value type", 'pad = «"a"»;'),
    ("duplicate local", "int a = 1; int «a» = 2;"),
    ("call of a non-function", "int n = 3; int v = n + «n»(1);"),
    ("return value", 'return «"s"»;'),
    ("if condition", "if («pad + 1») { }"),
    ("while condition", "while («pad») { }"),
    ("logical operand", "bool b = true && «pad»;"),
    ("bitwise operand", "float f = 1.0; var x = «f» & 2;"),
    ("not operand", "bool b = !«pad»;"),
    ("constructor argument count", "C c = «new C(1, 2, 3)»;"),
    ("list element type", 'list<int> xs = {1, «"b"»};'),
    ("method not found", "C c = new C(); c.«nope»();"),
    ("member not found", "C c = new C(); int v = c.«y»;"),
    ("private method", "C c = new C(); c.«secret»();"),
    ("unknown type", "«Nope» q = null;"),
    ("coalesce on int", "int v = «pad» ?? 2;"),
    ("foreach over int", "foreach (int i in «pad») { }"),
    ("index of a map", 'map<string, int> m; int v = «m»["a"];'),
    ("await of a non-task", "int v = await «pad»;"),
    ("invalid cast", "string s = «(string)true»;"),
    ("concatenation", 'list<int> xs; string s = "a" + «xs»;'),
    ("interface construction", "var s = «new Shape()»;"),
    ("index type", 'int[2] xs = {1, 2}; int v = xs[«"a"»];'),
    ("duplicate field", "class D {\n    int x; int «x»;\n}"),
    ("assignment of a const", "«LIMIT» = 3;"),
    ("increment of a readonly local", "readonly int r = 1; «r»++;"),
    ("break outside a loop", "if (pad > 2) { «break»; }"),
    ("continue outside a loop", "if (pad > 2) { «continue»; }"),
    ("result type of Main", "string «Main»() { return \"x\"; }"),
    ("unknown name in a generic method nothing calls", "class G<T> {\n    T v; int w() { return «qq» * 2; }\n}"),
    ("lambda result", 'func<int, int> f = (int x) => «"s"»;'),
    ("lambda block result", 'func<int, int> f = (int x) => { return «"s"»; };'),
    ("match arm value", 'int v = match (pad) { 0 => 1, _ => «"s"» };'),
    ("match null arm", 'var v = match (pad) { 0 => «null», _ => null };'),
    ("match guard", 'int v = match (pad) { 0 when «pad + 1» => 1, _ => 2 };'),
    ("ternary else branch", 'int v = pad > 0 ? 1 : «"s"»;'),
    ("ternary then branch", 'int v = pad > 0 ? «"s"» : 1;'),
    ("ternary without context", 'var v = pad > 0 ? 1 : «"s"»;'),
    ("break in a lambda", "func<int, int> f = (int x) => { «break»; };"),
    ("continue in a lambda", "func<int, int> f = (int x) => { while (true) { } «continue»; };"),
    ("list Add argument", 'list<int> xs; xs.Add(«"s"»);'),
    ("map Put key", 'map<string, int> m; m.Put(«1», 2);'),
    ("missing module", "import «nowhere.mod»;"),
    ("missing file import", 'import «"nowhere/x.kvor"»;'),
]

# Every warning the command line prints, placed as the errors are: the editor publishes
# it with severity 2 on the construct marked.
WARNINGS = [
    ("arm after a catch-all", "int k = match (pad) { _ => 1, «0 => 2» };"),
    ("arm after a binding", "int k = match (pad) { n => n, «0 when pad > 1 => 2», _ => 3 };"),
    ("block arm after a catch-all", "match (pad) { _ => { }, «1 => { pad = 2; }» }"),
    ("captured local assigned", "func<int, int> f = (int x) => { «pad» = x; return x; };"),
    ("captured local compound-assigned", "func<int, int> f = (int x) => { «pad» += x; return x; };"),
    ("captured local incremented", "func<int, int> f = (int x) => { «pad»++; return x; };"),
    ("threadlocal string", 'threadlocal string «tl» = "a";'),
    ("threadlocal list", "threadlocal list<int> «tl»;"),
    ("threadlocal atomic", "threadlocal atomic int «hits»;"),
    ("generic class with a base", "class Base<T> { T v; }\nclass «Sub»<T> : Base<T> { }"),
    ("property of a generic class", "class H<T> { int «P» { get { return 1; } } }"),
    ("deprecated function", "«old»();"),
    ("deprecated method", "M m = new M(); m.«gone»();"),
    ("deprecated class", "var o = new «Old»();"),
    ("deprecated constructor", "var k = «new K()»;"),
    ("chr of zero", "string s = «chr(0)»;"),
    ("NUL in a string literal", 'string s = "a«\\0»b";'),
]

MARK_OPEN, MARK_CLOSE = "«", "»"


def place(statement):
    """(program text, 0-based line, start, end) of a case: the culprit's range in UTF-16
    units (the cases are ASCII)."""
    if statement.startswith("import "):
        body = statement + "\n" + DECLARATIONS + "int Main() { return 0; }\n"
    elif statement.startswith(("class ", "threadlocal ")):
        body = DECLARATIONS + statement + "\nint Main() { return 0; }\n"
    elif " Main()" in statement.replace(MARK_OPEN, "").replace(MARK_CLOSE, ""):
        body = DECLARATIONS + statement + "\n"
    else:
        body = DECLARATIONS + "int Main() {\n    int pad = 0; " + statement + "\n    return 0;\n}\n"
    lines = body.split("\n")
    for number, line in enumerate(lines):
        start = line.find(MARK_OPEN)
        if start >= 0:
            end = line.index(MARK_CLOSE) - len(MARK_OPEN)
            text = body.replace(MARK_OPEN, "").replace(MARK_CLOSE, "")
            return text, number, start, end
    raise ValueError("no culprit marked in %r" % statement)


class ErrorRangeTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kvor ranges ")
        self.session = Session(KVORC, cwd=self.dir)

    def tearDown(self):
        self.session.kill()
        shutil.rmtree(self.dir, ignore_errors=True)

    def diagnostics(self, text):
        uri = file_uri(os.path.join(self.dir, "main.kvor"))
        [published] = self.session.open(uri, text)
        self.session.notify("textDocument/didClose", {"textDocument": {"uri": uri}})
        self.session.drain()
        return published["params"]["diagnostics"]

    def test_each_error_marks_its_construct(self):
        for kind, statement in CASES:
            with self.subTest(kind):
                text, line, start, end = place(statement)
                diagnostics = self.diagnostics(text)
                self.assertEqual(len(diagnostics), 1, diagnostics)
                expected = {"start": {"line": line, "character": start}, "end": {"line": line, "character": end}}
                got = diagnostics[0]["range"]
                self.assertEqual(got, expected, "%s: %s" % (kind, diagnostics[0]["message"]))


class WarningRangeTest(unittest.TestCase):
    """Each warning the command line prints for a program is published once, severity 2,
    with the command line's message, on the construct marked; analysing the same text
    again in the same server publishes it again."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kvor warnings ")
        self.session = Session(KVORC, cwd=self.dir)
        self.path = os.path.join(self.dir, "main.kvor")
        self.uri = file_uri(self.path)

    def tearDown(self):
        self.session.kill()
        shutil.rmtree(self.dir, ignore_errors=True)

    def command_line_warnings(self, text):
        with open(self.path, "w") as f:
            f.write(text)
        run = subprocess.run([KVORC, "main.kvor", "--dump-hir"], cwd=self.dir, capture_output=True, text=True,
                             timeout=60)
        self.assertEqual(run.returncode, 0, run.stderr)
        return [line for line in run.stderr.splitlines() if ": warning: " in line]

    def published(self, text, version):
        [published] = self.session.change(self.uri, text, version)
        self.assertEqual(published["params"]["uri"], self.uri)
        return published["params"]["diagnostics"]

    def test_each_warning_marks_its_construct(self):
        self.session.open(self.uri, "int Main() { return 0; }\n")
        version = 1
        for kind, statement in WARNINGS:
            with self.subTest(kind):
                text, line, start, end = place(statement)
                [printed] = self.command_line_warnings(text)
                message = printed.split(": warning: ", 1)[1]
                self.assertEqual(printed, "main.kvor:%d: warning: %s" % (line + 1, message))
                expected = [{"range": {"start": {"line": line, "character": start},
                                       "end": {"line": line, "character": end}},
                             "severity": 2, "source": "kvor", "message": message}]
                for again in range(2):
                    version += 1
                    self.assertEqual(self.published(text, version), expected, "%s, analysis %d" % (kind, again + 1))
                # The warning goes with the construct.
                version += 1
                self.assertEqual(self.published("int Main() { return 0; }\n", version), [])
        self.assertFalse([line for line in self.session.stderr_lines if "warning" in line or "aviso" in line])

    def test_warnings_beside_an_error_and_in_an_imported_module(self):
        module = os.path.join(self.dir, "util.kvor")
        with open(module, "w") as f:
            f.write("module util;\nthreadlocal string name = \"x\";\npublic int one() { return 1; }\n")
        text = ("import util;\nint Main() {\n    int k = match (util.one()) { _ => 1, 2 => 3 };\n"
                "    int v = \"s\";\n    return k;\n}\n")
        published = self.session.open(self.uri, text)
        by_uri = {p["params"]["uri"]: p["params"]["diagnostics"] for p in published}
        self.assertEqual(sorted(by_uri), sorted([self.uri, file_uri(module)]))
        root = sorted((d["severity"], d["range"]["start"]["line"], d["range"]["start"]["character"],
                       d["range"]["end"]["character"]) for d in by_uri[self.uri])
        self.assertEqual(root, [(1, 3, 12, 15), (2, 2, 41, 47)])
        [warning] = by_uri[file_uri(module)]
        self.assertEqual((warning["severity"], warning["range"]),
                         (2, {"start": {"line": 1, "character": 19}, "end": {"line": 1, "character": 23}}))
        # The error fixed, the warnings stay; the module's warning fixed, it goes.
        fixed = text.replace('int v = "s";', "int v = 1;")
        published = self.session.change(self.uri, fixed)
        by_uri = {p["params"]["uri"]: p["params"]["diagnostics"] for p in published}
        self.assertEqual([d["severity"] for d in by_uri[self.uri]], [2])
        with open(module, "w") as f:
            f.write("module util;\nthreadlocal int name = 1;\npublic int one() { return 1; }\n")
        published = self.session.change(self.uri, fixed + "\n", 3)
        by_uri = {p["params"]["uri"]: p["params"]["diagnostics"] for p in published}
        self.assertEqual(by_uri.get(file_uri(module), []), [])


def show():
    """Prints each case's message and range, marking the ones off their construct."""
    directory = tempfile.mkdtemp(prefix="kvor ranges ")
    session = Session(KVORC, cwd=directory)
    uri = file_uri(os.path.join(directory, "main.kvor"))
    exact = 0
    try:
        for kind, statement in CASES:
            text, line, start, end = place(statement)
            published = session.open(uri, text)
            session.notify("textDocument/didClose", {"textDocument": {"uri": uri}})
            session.drain()
            diagnostics = published[0]["params"]["diagnostics"]
            if not diagnostics:
                print("%-28s no diagnostic" % kind)
                continue
            r = diagnostics[0]["range"]
            got = (r["start"]["line"], r["start"]["character"], r["end"]["character"])
            ok = got == (line, start, end)
            exact += ok
            source = text.split("\n")[r["start"]["line"]]
            print("%-28s %s %-22r want %-12r %s" % (kind, "ok " if ok else "OFF",
                                                   source[got[1]:got[2]], text.split("\n")[line][start:end],
                                                   diagnostics[0]["message"]))
    finally:
        session.kill()
        shutil.rmtree(directory, ignore_errors=True)
    print("%d of %d exact" % (exact, len(CASES)))


def main():
    global KVORC
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvorc", required=True)
    parser.add_argument("--show", action="store_true")
    args, rest = parser.parse_known_args()
    KVORC = os.path.abspath(args.kvorc)
    if args.show:
        show()
        return
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)


if __name__ == "__main__":
    main()
