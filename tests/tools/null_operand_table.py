#!/usr/bin/env python3
"""Every operation on a null operand, checked against a small model of the rule.

The rule: a null string reads as "" in every string operation, so those operations give
what they give for "" (the model computes it in Python); a null option reads as None in
every option operation, so those give what they give for None (an unwrap panics as it does
on None, naming the line); every other operation on a null list, map, object, actor,
channel, task, function value or tagged cell (a payload enum, a result) ends the program
with exit status 1 and one line on standard error,
"kvor: <operation> em <operand> (linha <line of the operation>)".

The script writes one golden program per failing operation (and one for all the string
operations and one for all the option operations, which do not fail) with the
expectations the model gives, into a temporary directory, and runs the golden runner on it with the options it was given after `--`
(the back end, the environment, --torture-env ...), so one table serves every path:

  null_operand_table.py --runner run_golden.py --kvorc build/kvorc [-- runner options]
"""
import os
import sys

from generated_programs import run_generated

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
    result<int, string> r;
}
int use(int x) { return x; }
result<int, string> relay(result<int, string> r) { return Ok(r? + 1); }
option<int> lift(option<int> o) { return Some(o? + 1); }
option<option<int>> wrap(option<int> o) { return Some(o); }
void Main() {
    Holder h = new Holder();
    map<int, list<int>> lists;
    map<int, map<int, int>> maps;
    map<int, Shape> shapes;
    map<int, option<int>> options;
    map<int, option<double>> halves;
    map<int, result<int, string>> results;
    list<int> xs = lists.Get(1);
    Shape sh = shapes.Get(1);
    option<int> opt = options.Get(1);
    result<int, string> res = results.Get(1);
    option<int> none = None;
    result<int, string> fine = Ok(1);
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
    "res": "Result nulo",
    "h.r": "Result nulo",
    "results.Get(2)": "Result nulo",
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
    # A null result has no natural default: every use of it fails.
    ("is_ok", "res", "println({x}.is_ok());"),
    ("is_err", "h.r", "println({x}.is_err());"),
    ("unwrap", "res", "println({x}.unwrap());"),
    ("unwrap_err", "res", "println({x}.unwrap_err());"),
    ("unwrap_or", "results.Get(2)", "println({x}.unwrap_or(3));"),
    ("IsOk", "res", "println({x}.IsOk);"),
    ("IsErr", "h.r", "println({x}.IsErr);"),
    ("IsError", "res", "println({x}.IsError);"),
    ("Value", "res", "println({x}.Value);"),
    ("Error", "results.Get(2)", "println({x}.Error);"),
    ("??", "h.r", "println({x} ?? 4);"),
    ("??", "results.Get(2)", "println({x} ?? 4);"),
    ("match", "res", "println(match ({x}) {{ Ok(v) => v, Err(e) => -1 }});"),
    ("match", "h.r", "println(match ({x}) {{ Ok(v) => v, _ => -1 }});"),
    ("==", "res", "println({x} == fine);"),
    ("!=", "h.r", "println(fine != {x});"),
]

# `?` fails inside the function it returns from: the line is that function's.
PROPAGATE = ("?", "res", "println(relay({x}).is_ok());", "relay(")

# Option operations on a null option (a missing key, a missing key of a double payload):
# each prints what the model gives for None; {x} is the operand.
OPTION_CASES = [
    ("{x}.is_none()", lambda v: fmt(v is None)),
    ("{x}.is_some()", lambda v: fmt(v is not None)),
    ("{x}.HasValue", lambda v: fmt(v is not None)),
    ("{x}.IsSome", lambda v: fmt(v is not None)),
    ("{x}.IsNone", lambda v: fmt(v is None)),
    ("{x}.unwrap_or(5)", lambda v: fmt(5 if v is None else v)),
    ("{x} ?? 6", lambda v: fmt(6 if v is None else v)),
    ("match ({x}) {{ Some(v) => v, None => -1 }}", lambda v: fmt(-1 if v is None else v)),
    ("match ({x}) {{ Some(v) => v, _ => -2 }}", lambda v: fmt(-2 if v is None else v)),
    ("match ({x}) {{ None => 0, Some(v) => v }}", lambda v: fmt(0 if v is None else v)),
    ("match (wrap({x})) {{ Some(Some(v)) => v, Some(None) => -3, None => -4 }}", lambda v: fmt(-3 if v is None else v)),
    ("{x} == none", lambda v: fmt(v is None)),
    ("none != {x}", lambda v: fmt(v is not None)),
    ("lift({x}).is_none()", lambda v: fmt(v is None)),
    ("lift({x}) ?? 7", lambda v: fmt(7 if v is None else v + 1)),
]
OPTION_OPERANDS = ["opt", "options.Get(2)"]
DOUBLE_CASES = [
    ("halves.Get(1) ?? 1.5", "1.5"),
    ("halves.Get(1).unwrap_or(2.5)", "2.5"),
]

# The panics of an unwrap on a null option: those of None, with the line.
OPTION_PANICS = [
    ("unwrap called on None", "println({x}.unwrap());"),
    ("Option.Value called on None", "println({x}.Value);"),
]


def fmt(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)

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


def line_of(marker):
    """The line of the prelude that holds `marker`."""
    return next(n for n, text in enumerate(PRELUDE.splitlines(), 1) if marker in text)


def write_cases(directory):
    first_line = PRELUDE.count("\n") + 1  # the line of the first statement after it
    # (file name, message without its line, operand, statement, line of the failure)
    failing = []
    for i, (operation, operand, statement) in enumerate(FAILING):
        message = "kvor: %s em %s" % (operation, OPERAND[operand])
        failing.append(("null_%02d" % i, message, operand, statement, first_line))
    operation, operand, statement, marker = PROPAGATE
    failing.append(("null_propagate", "kvor: %s em %s" % (operation, OPERAND[operand]), operand, statement,
                    line_of(marker)))
    failing += [("null_option_panic_%d_%d" % (i, j), "kvor: panic: " + text, operand, statement, first_line)
                for i, (text, statement) in enumerate(OPTION_PANICS) for j, operand in enumerate(OPTION_OPERANDS)]
    for name, message, operand, statement, line in failing:
        code = statement.format(x=operand)
        text = program([code, 'println("not reached");'], [], ["%s (linha %d)" % (message, line)], 1)
        if operand == "h.f":
            text += "// AST: calls of function values\n"  # the syntax-tree generator refuses them
        with open(os.path.join(directory, name + ".kvor"), "w", encoding="utf-8") as f:
            f.write(text)
    lines = ["println(%s);" % expr.format(x="h.s") for expr, _ in STRING_CASES]
    expected = [model("") for _, model in STRING_CASES]
    with open(os.path.join(directory, "null_strings.kvor"), "w", encoding="utf-8") as f:
        f.write(program(lines, expected, [], 0))
    lines = ["println(%s);" % expr.format(x=operand) for operand in OPTION_OPERANDS for expr, _ in OPTION_CASES]
    expected = [model(None) for _ in OPTION_OPERANDS for _, model in OPTION_CASES]
    lines += ["println(%s);" % expr for expr, _ in DOUBLE_CASES]
    expected += [value for _, value in DOUBLE_CASES]
    with open(os.path.join(directory, "null_options.kvor"), "w", encoding="utf-8") as f:
        f.write(program(lines, expected, [], 0))


def main():
    return run_generated(write_cases, "kvor-null-table-")


if __name__ == "__main__":
    sys.exit(main())
