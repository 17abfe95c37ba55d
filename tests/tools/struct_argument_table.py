#!/usr/bin/env python3
"""A struct argument is the value it had when it was evaluated, checked against a small model.

The rule: arguments are evaluated left to right and a struct is a value, so the callee
gets the struct as it was when its argument was evaluated, whatever a later argument of
the same call does to the source (a call that writes it through a `ref` argument, a call
that writes the global list item or the object field it came from, an assignment, `++`),
and whatever the call form (a function, a method, a constructor, a function value, a
`?.` call). A later argument that writes nothing leaves the struct as it is; an earlier
argument that writes the source runs before the struct is evaluated, so the callee sees
that write.

Each case prints what the callee saw and what the source holds after the call; the model
gives both. The programs run with the options given after `--` (the ctests add the
collector's torture settings as a second run):

  struct_argument_table.py --runner run_golden.py --kvorc build/kvorc [--keep DIR] [-- runner options]
"""
import os
import sys

from generated_programs import run_generated

PRELUDE = """\
struct In { int v; string t; }
struct R { int a; string s; In inn; }
class Holder { R r; }
list<R> held;
Holder box;
R mk(int n) {
    R x;
    x.a = n;
    x.s = "s" + n;
    x.inn.v = n + 1;
    x.inn.t = "t" + (n + 1);
    return x;
}
void churn() {
    for (int k = 0; k < 50; k++) {
        R junk = mk(-7);
        string z = "junk" + k;
    }
}
string seen(int k, R q, int w) { return "" + k + ":" + q.a + "/" + q.s + "/" + q.inn.v + "/" + q.inn.t + ":" + w; }
string show(R c) { return "" + c.a + "/" + c.s + "/" + c.inn.v + "/" + c.inn.t; }
int bump(ref int x) {
    x = x + 100;
    churn();
    return x;
}
int writeHeld() {
    held[0].a = 500;
    held[0].inn.t = "listed";
    churn();
    return 5;
}
int writeBox() {
    box.r.a = 600;
    box.r.inn.t = "boxed";
    churn();
    return 6;
}
int pure(int n) { return n * 2; }
class Taker {
    string got;
    Taker(int k, R q, int w) { this.got = seen(k, q, w); }
    string take(int k, R q, int w) { return seen(k, q, w); }
    string take1(R q, int w) { return seen(0, q, w); }
}
class Maker {
    string got;
    Maker(R q, int w) { this.got = seen(0, q, w); }
}
string take(int k, R q, int w) { return seen(k, q, w); }
string take1(R q, int w) { return seen(0, q, w); }
"""

ORIGINAL = (1, "s1", 2, "t2")

# What a later argument does: (name, source of the struct, set-up statements, the later
# argument, the source's fields after it, the later argument's value). The source starts
# as mk(1) in every case.
LATER = [
    ("pure", "r", "    R r = mk(1);\n", "r.a * 7 + 1", (1, "s1", 2, "t2"), 8),
    ("pure call", "r", "    R r = mk(1);\n", "pure(r.a)", (1, "s1", 2, "t2"), 2),
    ("ref write", "r", "    R r = mk(1);\n", "bump(ref r.a)", (101, "s1", 2, "t2"), 101),
    ("nested ref write", "r", "    R r = mk(1);\n", "bump(ref r.inn.v)", (1, "s1", 102, "t2"), 102),
    ("global list write", "held[0]", "    held = new list<R>();\n    held.Add(mk(1));\n", "writeHeld()",
     (500, "s1", 2, "listed"), 5),
    ("object field write", "box.r", "    box = new Holder();\n    box.r = mk(1);\n", "writeBox()",
     (600, "s1", 2, "boxed"), 6),
    ("assignment", "r", "    R r = mk(1);\n", "r.a = 9", (9, "s1", 2, "t2"), 9),
    ("increment", "r", "    R r = mk(1);\n", "++r.a", (2, "s1", 2, "t2"), 2),
    ("whole assignment", "r", "    R r = mk(1);\n    R other = mk(3);\n", "pure((r = other).a)",
     (3, "s3", 4, "t4"), 6),
]

# Where the struct stands: first, or second after an int argument; `first` is that
# argument's text when there is one.
POSITIONS = [("first", None), ("second", "3")]

# Each call form: (name, statement making what the call needs, the call's text over the
# argument list for a struct first and for a struct second).
FORMS = [
    ("function", "", "take1({args})", "take({args})"),
    ("method", "    Taker t = new Taker(0, mk(0), 0);\n", "t.take1({args})", "t.take({args})"),
    ("constructor", "", "new Maker({args}).got", "new Taker({args}).got"),
    ("function value", "    func<string, R, int> f1 = (q, w) => seen(0, q, w);\n"
     "    func<string, int, R, int> f2 = (k, q, w) => seen(k, q, w);\n", "f1({args})", "f2({args})"),
    ("optional method", "    Taker t = new Taker(0, mk(0), 0);\n", "(t?.take1({args}) ?? \"none\")",
     "(t?.take({args}) ?? \"none\")"),
]


def shown(value):
    return "%d/%s/%d/%s" % value


def later_case(name, form, position, later):
    _, setup, call_first, call_second = form
    _, first = position
    _, source, make, argument, after, value = later
    args = "%s, %s" % (source, argument)
    call = call_first.format(args=args) if first is None else call_second.format(args="%s, %s" % (first, args))
    body = "void %s() {\n%s%s    string got = %s;\n    println(\"%s: \", got, \" | \", show(%s));\n}\n" % (
        name, make, setup, call, name, source)
    k = 0 if first is None else int(first)
    expected = "%s: %d:%s:%d | %s" % (name, k, shown(ORIGINAL), value, shown(after))
    return body, expected


def earlier_case(name, form):
    """The struct last, after an argument that writes it: the callee sees the write."""
    _, setup, _, call_second = form
    call = call_second.format(args="bump(ref r.a), r, 4")
    body = ("void %s() {\n    R r = mk(1);\n%s    string got = %s;\n    println(\"%s: \", got, \" | \", show(r));\n}\n"
            % (name, setup, call, name))
    now = (101,) + ORIGINAL[1:]
    return body, "%s: 101:%s:4 | %s" % (name, shown(now), shown(now))


def write_cases(directory):
    for f, form in enumerate(FORMS):
        functions = []
        for p, position in enumerate(POSITIONS):
            for k, later in enumerate(LATER):
                name = "c%d_%d_%d" % (f, p, k)
                functions.append((name, later_case(name, form, position, later)))
        functions.append(("e%d" % f, earlier_case("e%d" % f, form)))
        text = "// a struct argument is the value it had when evaluated: %s calls\n" % form[0] + PRELUDE
        main = "void Main() {\n"
        expected = []
        for name, (body, line) in functions:
            text += body
            main += "    %s();\n" % name
            expected.append(line)
        text += main + "}\n\n// ARGS: --run\n"
        if form[0] == "function value":
            text += "// AST: lambdas\n"
        text += "".join("//> %s\n" % line for line in expected)
        with open(os.path.join(directory, "struct_argument_%s.kvor" % form[0].replace(" ", "_")), "w",
                  encoding="utf-8") as out:
            out.write(text)


def main():
    return run_generated(write_cases, "kvor-struct-argument-table-")


if __name__ == "__main__":
    sys.exit(main())
