#!/usr/bin/env python3
"""The members of the built-in types as the editor sees them and as the analysis accepts
them: for each built-in type, completion at `x.` offers exactly the names that a program
may write after `x.` (read or called with some arguments), asked of the analysis name by
name through the same server; each fault of a member's use (a name no row holds, a wrong
argument count, an argument of the wrong type) has the message its row or its owner row
gives, where that row says; hover and signature help explain a member from its row.

Usage: builtin_members_test.py --kvorc build/kvorc [unittest arguments]"""
import argparse
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lsp_session import Session, file_uri  # noqa: E402

KVORC = None
TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "compiler", "src", "sema",
                     "builtin_members.def")

# Each built-in type: how `x` is declared, and a value of its first and of its second
# type argument (a type without a second gets a value of another type, to probe with).
RECEIVERS = [
    ("list<int>", "list<int> x = new list<int>();", "1", '"a"'),
    ("int[3]", "int[3] x;", "1", '"a"'),
    ("map<string, int>", "map<string, int> x;", '"k"', "1"),
    ("Option<int>", "Option<int> x = Some(1);", "1", '"a"'),
    ("Result<int, string>", "Result<int, string> x = Ok(1);", "1", '"a"'),
    ("Result<void, string>", "Result<void, string> x = none();", "1", '"a"'),  # no unwrap_or
    ("task<int>", "task<int> x = work();", "1", '"a"'),
    ("channel<int>", "channel<int> x = new channel<int>(1);", "1", '"a"'),
    ("mutex", "mutex x;", "1", '"a"'),
    ("semaphore", "semaphore x(1);", "1", '"a"'),
    ("event", "event x;", "1", '"a"'),
    ("barrier", "barrier x(1);", "1", '"a"'),
    ("Color", "Color x = Color.Red;", "1", '"a"'),  # derives Serializable
    ("Plain", "Plain x = Plain.B;", "1", '"a"'),    # no Serialize
]

# The TypeKind of each receiver above but the second Result.
KINDS = ["List", "Array", "Map", "Option", "Result", "Task", "Channel", "Mutex", "Semaphore", "Event", "Barrier",
         "Enum"]

# Names close to real members, which no built-in type has.
NEAR_MISSES = ["add", "length", "Count", "Size", "Push", "Swap", "Lenght", "value", "unwrapOr", "wait", "send",
               "Keys", "Clone"]


def program(declaration, line):
    return ("async int work() { return 1; }\nResult<void, string> none() { return Ok(); }\n"
            "derive Serializable enum Color { Red, Green = 5 }\nenum Plain { A, B }\n\n"
            "void Main() {\n    %s\n%s\n}\n") % (declaration, line)


def table_names():
    with open(TABLE, encoding="utf-8") as f:
        return set(re.findall(r'^KVOR_MEMBER\(\s*\w+\s*,\s*"(\w+)"', f.read(), re.M))


def table_rows():
    """The owner rows by kind, and the member rows, as the table writes them."""
    with open(TABLE, encoding="utf-8") as f:
        text = f.read()
    string = r'"((?:[^"\\]|\\.)*)"'
    owners = {}
    for kind, read, call, elem, second, at in re.findall(
            r"^KVOR_MEMBER_OWNER\((\w+),\s*%s,\s*%s,\s*%s,\s*%s,\s*(\w+)\)" % ((string,) * 4), text, re.M | re.S):
        owners[kind] = {"read": read, "call": call, "Elem": elem, "Second": second, "at": at}
    members = []
    for owner, name, shape, params, arity in re.findall(
            r'^KVOR_MEMBER\((\w+),\s*"(\w+)",\s*(\w+),\s*\(((?:"(?:[^"\\]|\\.)*"|[^()"])*)\),\s*\w+,\s*\w+\(\w*\),'
            r'\s*\w+,\s*%s' % string, text, re.M):
        # A parameter: its type, and the message of its own a fixed type may carry.
        members.append({"owner": owner, "name": name, "shape": shape, "arity": arity,
                        "params": re.findall(r'\{(\w+), "\w+"(?:, %s)?\}' % string, params)})
    return owners, members


class BuiltinMembersTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kvor members ")
        self.s = Session(KVORC, cwd=self.dir)
        self.uri = file_uri(os.path.join(self.dir, "main.kvor"))
        self.version = 1
        self.s.open(self.uri, program("int unused = 0;", ""))

    def tearDown(self):
        self.s.kill()
        shutil.rmtree(self.dir, ignore_errors=True)

    def errors(self, text):
        """The errors the analysis reports for `text`."""
        self.version += 1
        messages = self.s.change(self.uri, text, self.version)
        return [d for m in messages for d in m["params"]["diagnostics"] if d.get("severity") == 1]

    def accepted(self, declaration, first, second, name):
        """True when some use of `x.name` type-checks: read, or called with up to two
        arguments drawn from the two values."""
        values = [first, second]
        forms = ["    var r = x.%s;" % name, "    x.%s();" % name]
        forms += ["    x.%s(%s);" % (name, a) for a in values]
        forms += ["    x.%s(%s, %s);" % (name, a, b) for a in values for b in values]
        return any(not self.errors(program(declaration, form)) for form in forms)

    def completion(self, declaration, typed):
        """The labels and items offered at the end of `typed`, a line after the declaration."""
        self.assertEqual(self.errors(program(declaration, "")), [])
        text = program(declaration, typed)
        self.version += 1
        self.s.change(self.uri, text, self.version)
        row = text.split("\n").index(typed)
        result = self.s.request("textDocument/completion", {"textDocument": {"uri": self.uri},
                                                            "position": {"line": row, "character": len(typed)}})
        return result["items"]

    def test_completion_offers_exactly_what_the_analysis_accepts(self):
        names = table_names()
        self.assertIn("Add", names)  # the table was read
        candidates = sorted(names | set(NEAR_MISSES))
        for shown, declaration, first, second in RECEIVERS:
            with self.subTest(shown):
                accepted = {name for name in candidates if self.accepted(declaration, first, second, name)}
                offered = [item["label"] for item in self.completion(declaration, "    x.")]
                self.assertEqual(len(offered), len(set(offered)), "a name offered twice")
                self.assertEqual(set(offered), accepted)

    def test_each_fault_has_its_rows_message(self):
        """A name no row holds, a wrong argument count and an argument of the wrong type,
        for every row: the analysis answers with the message the table gives it."""
        owners, members = table_rows()
        self.assertEqual(len(owners), len(KINDS))
        # The kind of each receiver: the declaration, a value of the first and of the second
        # type argument, and a value of neither.
        receivers = {kind: (declaration, first, second) for kind, (_, declaration, first, second)
                     in zip(KINDS, RECEIVERS[:5] + RECEIVERS[6:])}
        # The receiver type's name, where a message names it ("%t").
        named = {kind: shown for kind, (shown, _, _, _) in zip(KINDS, RECEIVERS[:5] + RECEIVERS[6:])}
        named["Enum"] = "main.Color"  # an enum's messages give its module too

        def unknown(kind, message, name):
            return message.replace("%s", name).replace("%t", named[kind])
        wrong = {"1": '"a"', '"k"': "1", '"a"': "true"}

        def error_of(kind, line, where=None):
            [error] = self.errors(program(receivers[kind][0], line))
            if where is not None:
                self.assertEqual(error["range"]["start"]["character"], where, line)
            return error["message"].replace("semantic error: ", "")

        for kind, owner in owners.items():
            with self.subTest(kind):
                self.assertEqual(error_of(kind, "    var r = x.Nope;"), unknown(kind, owner["read"], "Nope"))
                self.assertEqual(error_of(kind, "    x.Nope();"), unknown(kind, owner["call"], "Nope"))
        for row in members:
            if row["shape"] != "Call":
                continue
            kind, owner = row["owner"], owners[row["owner"]]
            _, first, second = receivers[kind]
            right = [second if p == "Second" else first for p, _ in row["params"]]
            with self.subTest(kind + "." + row["name"]):
                call = "    x.%s(%s);" % (row["name"], ", ".join(right + [first]))
                self.assertEqual(error_of(kind, call), row["arity"] or unknown(kind, owner["call"], row["name"]))
                for i, (param, own) in enumerate(row["params"]):
                    args = right[:i] + [wrong[right[i]]] + right[i + 1:]
                    call = "    x.%s(%s);" % (row["name"], ", ".join(args))
                    # Marked at the argument, or the whole statement; a message that quotes
                    # the member ('FromInt' ...) is marked at the name it quotes.
                    where = call.index("(") + 1 + len(", ".join(args[:i] + [""])) if owner["at"] == "Argument" else 4
                    where = call.index(row["name"]) if "'%s'" % row["name"] in (own or "") else where
                    self.assertEqual(error_of(kind, call, where), own or owner[param])
        # The texts themselves, at a few anchors.
        self.assertEqual(owners["Map"]["call"], "map não possui método '%s' (use Put, Get, Contains, Remove, Clear, Length)")
        self.assertEqual(error_of("Result", "    x.unwrap_or(1, 2);"), "Result.unwrap_or(default) exige 1 argumento")
        self.assertEqual(error_of("List", "    x.Add(1, 2);"), "list possui apenas 'Add(x)' como método")
        self.assertEqual(self.errors(program(RECEIVERS[5][1], "    x.unwrap_or(1);"))[0]["message"],
                         "semantic error: unwrap_or não é suportado para Result<void, E>")

    def test_an_enums_name_offers_its_variants_and_the_members_of_every_enum(self):
        """After an enum's name: its variants, then the table's enum rows (Serialize only
        where the enum derives Serializable), each accepted by the analysis there."""
        for enum, variants, members in [("Color", ["Red", "Green"], ["FromInt", "Serialize"]),
                                        ("Plain", ["A", "B"], ["FromInt"])]:
            with self.subTest(enum):
                offered = [item["label"] for item in self.completion("int unused = 0;", "    %s." % enum)]
                self.assertEqual(offered, variants + members)
                for name in variants:
                    self.assertEqual(self.errors(program("int unused = 0;", "    var r = %s.%s;" % (enum, name))), [])
                for name, call in [("FromInt", "FromInt(1)"), ("Serialize", "Serialize()")]:
                    errors = self.errors(program("int unused = 0;", "    var r = %s.%s;" % (enum, call)))
                    self.assertEqual(errors == [], name in members, errors)
        # Hover and signature help explain FromInt from its row.
        typed = "    var r = Color.FromInt(5);"
        self.assertEqual(self.errors(program("int unused = 0;", typed)), [])
        row = program("int unused = 0;", typed).split("\n").index(typed)
        at = {"textDocument": {"uri": self.uri}, "position": {"line": row, "character": typed.index("From") + 2}}
        hover = self.s.request("textDocument/hover", at)["contents"]["value"]
        self.assertEqual(hover, "`FromInt(int i): option<Color>`\n\na variante cujo valor é i (Some), ou None quando "
                                "nenhuma o tem")
        at["position"]["character"] = typed.index("(") + 1
        help_ = self.s.request("textDocument/signatureHelp", at)
        self.assertEqual([s["label"] for s in help_["signatures"]], ["FromInt(int i): option<Color>"])

    def test_hover_and_signature_help_read_the_row(self):
        declaration = "map<string, int> x;"
        typed = '    x.Put("k", 1);'
        self.assertEqual(self.errors(program(declaration, typed)), [])
        row = program(declaration, typed).split("\n").index(typed)
        at = {"textDocument": {"uri": self.uri}, "position": {"line": row, "character": 7}}
        hover = self.s.request("textDocument/hover", at)["contents"]["value"]
        self.assertEqual(hover, "`Put(string k, int v)`\n\nguarda v na chave k (substitui o valor anterior)")
        # Inside the call, after the comma: the second parameter.
        at["position"]["character"] = typed.index(",") + 2
        help_ = self.s.request("textDocument/signatureHelp", at)
        self.assertEqual(help_["signatures"], [{
            "label": "Put(string k, int v)", "parameters": [{"label": "string k"}, {"label": "int v"}],
            "documentation": "guarda v na chave k (substitui o valor anterior)"}])
        self.assertEqual(help_["activeParameter"], 1)
        # A member read as a value: its type, name and line; an option's Value reads as
        # its element.
        declaration = "Option<string> x = Some(\"a\");"
        typed = "    string v = x.Value;"
        self.assertEqual(self.errors(program(declaration, typed)), [])
        row = program(declaration, typed).split("\n").index(typed)
        at = {"textDocument": {"uri": self.uri}, "position": {"line": row, "character": len(typed) - 2}}
        self.assertEqual(self.s.request("textDocument/hover", at)["contents"]["value"],
                         "`string Value`\n\no valor de um Some")


def main():
    global KVORC
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvorc", required=True)
    args, rest = parser.parse_known_args()
    KVORC = os.path.abspath(args.kvorc)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)


if __name__ == "__main__":
    main()
