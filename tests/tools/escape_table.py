#!/usr/bin/env python3
"""Lists that leave their function are never freed by it, checked against a small model.

The rule: a function frees a list it made at its end only when the list cannot outlive
the call; a list that may leave by any form (a return, a store into a field, an element,
a map, a global or a by-reference parameter, an Add or Put, a by-reference argument, a conditional, a match, ??,
Some, Ok, a tuple or array literal, a variant, a constructor or a call that keeps it, a
rest pattern, a lambda or a task that captures it) stays alive for whoever holds it.

Every case is a function that makes two lists, b (declared empty, then filled) and e (the
result of a call), and lets one of them leave by its form, chosen by a flag where the
form has two sides. Main takes the list that left, makes garbage in the space a freed
list leaves (under KVOR_GC_NOCACHE=1 a freed block is filled at once), and prints its sum
and length; the model gives both from the list the form chooses. The script writes the
programs with their expectations into a temporary directory and runs the golden runner
on them with the options given after `--`, so one table serves every path:

  escape_table.py --runner run_golden.py --kvorc build/kvorc [--keep DIR] [-- runner options]
"""
import os
import sys

from generated_programs import run_generated

PRELUDE = """\
class Holder { list<int> items; }
class Keep {
    list<int> kept;
    Keep(list<int> l) { kept = l; }
}
struct Pair { list<int> l; int n; }
enum Box { Full(list<int> items), Empty }
list<int> g;
list<int> stash;
list<int> mk(int first) {
    list<int> r;
    for (int i = 0; i < 3; i++) { r.Add(first + i); }
    return r;
}
list<int> same(list<int> l) { return l; }
void keepIt(list<int> l) { stash = l; }
void grab(ref list<int> l) { stash = l; }
void swapIn(ref list<int> l) { l = stash; }
void churn() {
    for (int k = 0; k < 300; k++) {
        list<int> x;
        x.Add(-1000); x.Add(-1000); x.Add(-1000);
    }
}
void show(string name, list<int> l) {
    churn();
    int s = 0;
    foreach (int v in l) { s += v; }
    println(name, ": ", s, " ", l.Length);
}
"""

# The two lists every case makes; B and E are their first items.
B = 10
E = 20
MAKE = ("    list<int> b;\n    for (int i = 0; i < 3; i++) { b.Add(%d + i); }\n"
        "    list<int> e = mk(%d);\n") % (B, E)


def plain(first):
    """The items of the list mk(first) makes."""
    return [first + i for i in range(3)]


def chosen(c):
    return plain(B) if c else plain(E)


# Each case: (name, declaration of the function `NAME(bool c)` with MAKE at its top,
# Main's expression of the list that left, for c true and false, the model's list).
# In the texts, {f} is the function's name and {c} the flag.
CASES = [
    ("return", "list<int> {f}(bool c) {{\n{m}    return b;\n}}", "{f}({c})", lambda c: plain(B)),
    ("conditional return", "list<int> {f}(bool c) {{\n{m}    return c ? b : e;\n}}", "{f}({c})", chosen),
    ("nested conditional", "list<int> {f}(bool c) {{\n{m}    return c ? (c ? b : e) : (c ? e : e);\n}}",
     "{f}({c})", chosen),
    ("conditional into a local", "list<int> {f}(bool c) {{\n{m}    list<int> r = c ? b : e;\n    return r;\n}}",
     "{f}({c})", chosen),
    ("if and else into a local",
     "list<int> {f}(bool c) {{\n{m}    list<int> r;\n    if (c) {{ r = b; }} else {{ r = e; }}\n    return r;\n}}",
     "{f}({c})", chosen),
    ("copied local", "list<int> {f}(bool c) {{\n{m}    list<int> a = c ? b : e;\n    list<int> z = a;\n"
     "    return z;\n}}", "{f}({c})", chosen),
    ("field", "void {f}(Holder h, bool c) {{\n{m}    h.items = c ? b : e;\n}}",
     "{f}Get({c})", chosen, "list<int> {f}Get(bool c) {{ Holder h = new Holder(); {f}(h, c); return h.items; }}"),
    ("global", "void {f}(bool c) {{\n{m}    g = c ? b : e;\n}}", "{f}Get({c})", chosen,
     "list<int> {f}Get(bool c) {{ {f}(c); return g; }}"),
    ("Add", "void {f}(list<list<int>> d, bool c) {{\n{m}    d.Add(c ? b : e);\n}}", "{f}Get({c})", chosen,
     "list<int> {f}Get(bool c) {{ list<list<int>> d; {f}(d, c); return d[0]; }}"),
    ("element", "void {f}(list<list<int>> d, bool c) {{\n{m}    d[0] = c ? b : e;\n}}", "{f}Get({c})", chosen,
     "list<int> {f}Get(bool c) {{ list<list<int>> d; d.Add(mk(0)); {f}(d, c); return d[0]; }}"),
    ("Put", "void {f}(map<string, list<int>> m, bool c) {{\n{m}    m.Put(\"k\", c ? b : e);\n}}",
     "{f}Get({c})", chosen,
     "list<int> {f}Get(bool c) {{ map<string, list<int>> m; {f}(m, c); return m.Get(\"k\"); }}"),
    ("match", "list<int> {f}(bool c) {{\n{m}    int k = c ? 0 : 1;\n    return match (k) {{ 0 => b, _ => e }};\n}}",
     "{f}({c})", chosen),
    ("rest pattern", "list<int> {f}(bool c) {{\n{m}    list<int> l = c ? b : e;\n"
     "    return match (l) {{ [h, ..r] => r, _ => l }};\n}}", "{f}({c})", lambda c: chosen(c)[1:]),
    ("coalesce", "list<int> {f}(bool c) {{\n{m}    option<list<int>> o = None;\n    if (c) {{ o = Some(b); }}\n"
     "    return o ?? e;\n}}", "{f}({c})", chosen),
    ("Some", "option<list<int>> {f}(bool c) {{\n{m}    return Some(c ? b : e);\n}}", "{f}({c}).unwrap()", chosen),
    ("Ok", "result<list<int>, string> {f}(bool c) {{\n{m}    return Ok(c ? b : e);\n}}", "{f}({c}).unwrap()",
     chosen),
    ("variant", "Box {f}(bool c) {{\n{m}    return Box.Full(c ? b : e);\n}}", "{f}Get({c})", chosen,
     "list<int> {f}Get(bool c) {{ return match ({f}(c)) {{ Box.Full(l) => l, _ => mk(0) }}; }}"),
    ("tuple", "(list<int>, int) {f}(bool c) {{\n{m}    return (c ? b : e, 1);\n}}", "{f}Get({c})", chosen,
     "list<int> {f}Get(bool c) {{ var (l, n) = {f}(c); return l; }}"),
    ("array literal", "list<int> {f}(bool c) {{\n{m}    list<int>[2] r = {{c ? b : e, mk(0)}};\n    return r[0];\n}}",
     "{f}({c})", chosen),
    ("struct field", "Pair {f}(bool c) {{\n{m}    Pair p;\n    p.l = c ? b : e;\n    return p;\n}}",
     "{f}({c}).l", chosen),
    ("constructor", "Keep {f}(bool c) {{\n{m}    return new Keep(c ? b : e);\n}}", "{f}({c}).kept", chosen),
    ("call that returns it", "list<int> {f}(bool c) {{\n{m}    return same(c ? b : e);\n}}", "{f}({c})", chosen),
    ("call that keeps it", "void {f}(bool c) {{\n{m}    keepIt(c ? b : e);\n}}", "{f}Get({c})", chosen,
     "list<int> {f}Get(bool c) {{ {f}(c); return stash; }}"),
    ("ref parameter", "void {f}(ref list<int> o, bool c) {{\n{m}    o = c ? b : e;\n}}", "{f}Get({c})", chosen,
     "list<int> {f}Get(bool c) {{ list<int> o; {f}(ref o, c); return o; }}"),
    ("out parameter", "void {f}(out list<int> o, bool c) {{\n{m}    o = c ? b : e;\n}}", "{f}Get({c})", chosen,
     "list<int> {f}Get(bool c) {{ list<int> o; {f}(out o, c); return o; }}"),
    ("by-reference argument the callee keeps", "void {f}(bool c) {{\n{m}    list<int> r = c ? b : e;\n"
     "    grab(ref r);\n}}", "{f}Get({c})", chosen, "list<int> {f}Get(bool c) {{ {f}(c); return stash; }}"),
    ("by-reference argument the callee replaces", "void {f}(bool c) {{\n{m}    stash = mk(c ? %d : %d);\n"
     "    list<int> r;\n    r.Add(1);\n    swapIn(ref r);\n}}" % (B, E), "{f}Get({c})", chosen,
     "list<int> {f}Get(bool c) {{ {f}(c); return stash; }}"),
    ("task", "task<list<int>> {f}(bool c) {{\n{m}    list<int> r = c ? b : e;\n"
     "    return spawn {{ churn(); return r; }};\n}}", "await {f}({c})", chosen),
]

# Forms the syntax-tree generator refuses: in a program of their own, marked for it.
LAMBDA_CASES = [
    ("lambda", "func<list<int>> {f}(bool c) {{\n{m}    list<int> r = c ? b : e;\n    return () => r;\n}}",
     "{f}({c})()", chosen),
    ("lambda of a parameter", "func<list<int>> {f}(bool c) {{\n{m}    return () => c ? b : e;\n}}",
     "{f}({c})()", chosen),
]


def build_program(cases, refused):
    text = PRELUDE
    main = "void Main() {\n"
    expected = []
    for i, case in enumerate(cases):
        name, decl, taken, model = case[:4]
        f = "f%d" % i
        text += decl.format(f=f, m=MAKE) + "\n"
        if len(case) > 4:
            text += case[4].format(f=f) + "\n"
        for c in (True, False):
            label = "%s %s" % (name, "true" if c else "false")
            main += "    show(\"%s\", %s);\n" % (label, taken.format(f=f, c="true" if c else "false"))
            items = model(c)
            expected.append("%s: %d %d" % (label, sum(items), len(items)))
    text += main + "}\n\n// ARGS: --run\n"
    if refused:
        text += "// AST: %s\n" % refused
    for line in expected:
        text += "//> " + line + "\n"
    return text


def write_cases(directory):
    with open(os.path.join(directory, "escape_forms.kvor"), "w", encoding="utf-8") as f:
        f.write("// a list made in a function leaves it by every form, and is not freed\n")
        f.write(build_program(CASES, None))
    with open(os.path.join(directory, "escape_lambdas.kvor"), "w", encoding="utf-8") as f:
        f.write("// a list made in a function leaves it captured by a lambda, and is not freed\n")
        f.write(build_program(LAMBDA_CASES, "lambdas"))


def main():
    return run_generated(write_cases, "kvor-escape-table-")


if __name__ == "__main__":
    sys.exit(main())
