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
"""

# (kind, statement line). The line goes into a function body after "    int pad = 0; ";
# lines starting with "class" make a declaration of their own instead, and a line that
# declares Main is the program's whole entry.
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
]

MARK_OPEN, MARK_CLOSE = "«", "»"


def place(statement):
    """(program text, 0-based line, start, end) of a case: the culprit's range in UTF-16
    units (the cases are ASCII)."""
    if statement.startswith("class "):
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
