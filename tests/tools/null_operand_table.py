#!/usr/bin/env python3
"""Every operation on a null operand, checked against a small model of the rule.

The rule: a null string reads as "" in every string operation, so those operations give
what they give for "" (the model computes it in Python); every other operation on a null
list, map, object, actor, channel, task, function value or tagged cell (a payload enum,
an option) ends the program with exit status 1 and one line on standard error,
"kvor: <operation> em <operand> (linha <line of the operation>)".

The script writes one golden program per failing operation (and one for all the string
operations, which do not fail) with the expectations the model gives, into a temporary
directory, and runs the golden runner on it with the options it was given after `--`
(the back end, the environment, --torture-env ...), so one table serves every path:

  null_operand_table.py --runner run_golden.py --kvorc build/kvorc [-- runner options]
"""
import argparse
import os
import subprocess
import sys
import tempfile

# Every null operand comes from a field never set or from Get of a missing key.
PRELUDE = """\
class Node { int v; void Touch() { v = v + 1; } }
actor Tally { int n; int Bump(int k) { this.n = this.n + k; return this.n; } }
enum Shape { Circle(double r), Empty }
class Holder {
    Node obj;
    channel<int> ch;
    task<int> t;
    func<int, int> f;
    Tally a;
    string s;
}
int use(int x) { return x; }
void Main() {
    Holder h = new Holder();
    map<int, list<int>> lists;
    map<int, map<int, int>> maps;
    map<int, Shape> shapes;
    map<int, option<int>> options;
    list<int> xs = lists.Get(1);
    Shape sh = shapes.Get(1);
    option<int> opt = options.Get(1);
    println("before");
"""

# The kind of each null operand, in the runtime's words.
OPERAND = {
    "xs": "list nulo",
    "maps.Get(1)": "map nulo",
    "h.obj": "objeto nulo",
    "h.a": "objeto nulo",
    "h.ch": "channel nulo",
    "h.t": "task nula",
    "h.f": "função nula",
    "sh": "enum nulo",
    "opt": "Option nulo",
}

# (operation named by the error, the operand, one statement using it; {x} is the operand).
FAILING = [
    ("Add", "xs", "{x}.Add(1);"),
    ("Length", "xs", "println({x}.Length);"),
    ("índice", "xs", "println({x}[0]);"),
    ("índice", "xs", "{x}[0] = 5;"),
    ("foreach", "xs", "foreach (int v in {x}) {{ println(v); }}"),
    ("parallel foreach", "xs", "parallel foreach (int v in {x}) {{ use(v); }}"),
    ("Put", "maps.Get(1)", "{x}.Put(1, 2);"),
    ("Get", "maps.Get(1)", "println({x}.Get(1));"),
    ("Contains", "maps.Get(1)", "println({x}.Contains(1));"),
    ("Remove", "maps.Get(1)", "{x}.Remove(1);"),
    ("Clear", "maps.Get(1)", "{x}.Clear();"),
    ("Length", "maps.Get(1)", "println({x}.Length);"),
    ("campo 'v'", "h.obj", "println({x}.v);"),
    ("campo 'v'", "h.obj", "{x}.v = 3;"),
    ("método 'Touch'", "h.obj", "{x}.Touch();"),
    ("lock", "h.obj", "lock ({x}) {{ println(\"inside\"); }}"),
    ("método 'Bump'", "h.a", "println({x}.Bump(1));"),
    ("Send", "h.ch", "{x}.Send(1);"),
    ("Receive", "h.ch", "println({x}.Receive());"),
    ("await", "h.t", "println(await {x});"),
    ("Wait", "h.t", "println({x}.Wait());"),
    ("chamada", "h.f", "println({x}(2));"),
    ("match", "sh", "println(match ({x}) {{ Shape.Circle(r) => 1, Shape.Empty => 2 }});"),
    ("match", "opt", "println(match ({x}) {{ Some(v) => v, None => -1 }});"),
]

# String operations on a null string: the program prints each result as `expression`
# would for "" (the model's own reading of each function).
STRING_CASES = [
    ('"[" + ({x} + "!") + "]"', lambda s: "[" + s + "!]"),
    ('"[" + ("<" + {x}) + "]"', lambda s: "[<" + s + "]"),
    ('"[" + ({x} + {x}) + "]"', lambda s: "[" + s + s + "]"),
    ('"[" + ({x} + 12) + "]"', lambda s: "[" + s + "12]"),
    ('"[" + ({x} + true) + "]"', lambda s: "[" + s + "true]"),
    ("str_len({x})", lambda s: str(len(s))),
    ('{x} == ""', lambda s: "true" if s == "" else "false"),
    ('{x} != ""', lambda s: "true" if s != "" else "false"),
    ("(int) {x}[0]", lambda s: str(ord(s[0]) if s else 0)),
    ('"[" + sub_str({x}, 0, 2) + "]"', lambda s: "[" + s[0:2] + "]"),
    ('"[" + char_at({x}, 0) + "]"', lambda s: "[" + s[0:1] + "]"),
    ("ord({x})", lambda s: str(ord(s[0]) if s else 0)),
    ('"[" + up_case({x}) + "]"', lambda s: "[" + s.upper() + "]"),
    ('"[" + down_case({x}) + "]"', lambda s: "[" + s.lower() + "]"),
    ('"[" + trim({x}) + "]"', lambda s: "[" + s.strip(" \t\r\n") + "]"),
    ('"[" + padLeft({x}, 3, "*") + "]"', lambda s: "[" + s.rjust(3, "*") + "]"),
    ('"[" + replace({x}, "a", "b") + "]"', lambda s: "[" + s.replace("a", "b") + "]"),
    ("split({x}, \",\").Length", lambda s: "0" if s == "" else str(len(s.split(",")))),
    ("parse_int({x})", lambda s: "0"),
    ("is_numeric({x})", lambda s: "false"),
    ('"[" + format({x}, 5) + "]"', lambda s: "[" + s.replace("%s", "5") + "]"),
    ('"[" + format("<%s>", {x}) + "]"', lambda s: "[<" + s + ">]"),
    # Searches give "not found" when either string is null, as the runtime's table says.
    ('index_of({x}, "a")', lambda s: "-1"),
    ('contains({x}, "")', lambda s: "false"),
]


def program(lines, expected_out, expected_err, status):
    text = PRELUDE + "".join("    " + line + "\n" for line in lines) + "}\n\n// ARGS: --run\n"
    if status:
        text += "// EXIT: %d\n" % status
    for out in ["before", *expected_out]:
        text += ("//> " + out if out else "//>") + "\n"
    for err in expected_err:
        text += ("//! " + err if err else "//!") + "\n"
    return text


def write_cases(directory):
    first_line = PRELUDE.count("\n") + 1  # the line of the first statement after it
    for i, (operation, operand, statement) in enumerate(FAILING):
        code = statement.format(x=operand)
        message = "kvor: %s em %s (linha %d)" % (operation, OPERAND[operand], first_line)
        text = program([code, 'println("not reached");'], [], [message], 1)
        if operand == "h.f":
            text += "// AST: calls of function values\n"  # the syntax-tree generator refuses them
        with open(os.path.join(directory, "null_%02d.kvor" % i), "w", encoding="utf-8") as f:
            f.write(text)
    lines = ["println(%s);" % expr.format(x="h.s") for expr, _ in STRING_CASES]
    expected = [model("") for _, model in STRING_CASES]
    with open(os.path.join(directory, "null_strings.kvor"), "w", encoding="utf-8") as f:
        f.write(program(lines, expected, [], 0))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runner", required=True)
    parser.add_argument("--kvorc", required=True)
    parser.add_argument("--keep", help="write the programs here instead of a temporary directory")
    parser.add_argument("runner_options", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    options = [o for o in args.runner_options if o != "--"]
    with tempfile.TemporaryDirectory(prefix="kvor-null-table-") as tmp:
        directory = args.keep or tmp
        os.makedirs(directory, exist_ok=True)
        write_cases(directory)
        command = [sys.executable, args.runner, "--kvorc", args.kvorc, "--program-only", *options, directory]
        return subprocess.call(command)


if __name__ == "__main__":
    sys.exit(main())
