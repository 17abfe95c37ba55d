#!/usr/bin/env python3
"""`ref` and `out` arguments that name a list element, checked against a small model.

The rule: such an argument is a copy of the element that the callee reads and writes
(copy in); when the call returns, the copy is stored back into the element the caller
named, its index checked again (copy back). Whatever the callee does to the list meanwhile
(it may grow it, which moves its items) the element ends with the callee's last value. A
callee that throws leaves the element as it was. A place inside a list element counts as
well: a field of a struct the list holds, an element of a list held by an object the list
holds.

Each case is an element kind (an int, a string or a float item, an int or a string field
of a struct item, a string item of a list inside an object item), a way of passing
(`ref`, `out`) and what the callee does, in order: grow the list by many items, store a
new value, read the element and append to it, throw. The caller prints the element and
the list's length afterwards; the model runs the same steps on Python values. The script
writes the programs with their expectations into a temporary directory and runs the
golden runner on them with the options given after `--`, so one table serves every path:

  element_ref_table.py --runner run_golden.py --kvorc build/kvorc [--keep DIR] [-- runner options]
"""
import os
import sys

from generated_programs import run_generated

PRELUDE = """\
struct Pt { int x; string s; }
class Tagged { list<string> tags; }
Pt mkPt(int i) { Pt p; p.x = i; p.s = "s" + i; return p; }
"""

# Items before the call, the element named (K) and, for the nested kind, the inner one (J).
N = 8
K = 3
J = 2
# Items added by a growing callee: enough to move a list's items many times (a second list
# grows beside it, so neither grows in place); a struct item is a block of its own, made
# at each Add.
GROW = 100000
GROW_STRUCTS = 300


def fmt_float(v):
    return "%g" % v


class Kind:
    def __init__(self, name, value_type, list_type, setup, place, grown, items, grow, grow_value, new, append,
                 show=str):
        self.name = name
        self.value_type = value_type  # the parameter's type
        self.list_type = list_type    # the type of the list the callee grows
        self.setup = setup            # statements that make `c`
        self.place = place            # the element named, in Kvor
        self.grown = grown            # the list the callee grows, in Kvor
        self.items = items            # the model's items of that list, the element at index `at`
        self.grow = grow              # items added by a growing callee
        self.grow_value = grow_value  # (Kvor text, model value) of an added item
        self.new = new                # (Kvor text, model value) stored by the callee
        self.append = append          # (Kvor text appended, model function)
        self.show = show


KINDS = [
    Kind("int item", "int", "list<int>",
         "    list<int> c;\n    for (int i = 0; i < %d; i++) { c.Add(i * 10); }\n" % N,
         "c[%d]" % K, "c", lambda: [i * 10 for i in range(N)], GROW, ("7", 7), ("42", 42),
         ("5", lambda v: v + 5)),
    Kind("string item", "string", "list<string>",
         "    list<string> c;\n    for (int i = 0; i < %d; i++) { c.Add(\"s\" + i); }\n" % N,
         "c[%d]" % K, "c", lambda: ["s%d" % i for i in range(N)], GROW, ("\"x\"", "x"), ("\"new\"", "new"),
         ("\"!\"", lambda v: v + "!")),
    Kind("float item", "double", "list<double>",
         "    list<double> c;\n    for (int i = 0; i < %d; i++) { c.Add(i + 0.25); }\n" % N,
         "c[%d]" % K, "c", lambda: [i + 0.25 for i in range(N)], GROW, ("1.5", 1.5), ("2.5", 2.5),
         ("0.5", lambda v: v + 0.5), fmt_float),
    Kind("int field of a struct item", "int", "list<Pt>",
         "    list<Pt> c;\n    for (int i = 0; i < %d; i++) { c.Add(mkPt(i)); }\n" % N,
         "c[%d].x" % K, "c", lambda: list(range(N)), GROW_STRUCTS, ("mkPt(-1)", None), ("42", 42),
         ("5", lambda v: v + 5)),
    Kind("string field of a struct item", "string", "list<Pt>",
         "    list<Pt> c;\n    for (int i = 0; i < %d; i++) { c.Add(mkPt(i)); }\n" % N,
         "c[%d].s" % K, "c", lambda: ["s%d" % i for i in range(N)], GROW_STRUCTS, ("mkPt(-1)", None),
         ("\"new\"", "new"), ("\"!\"", lambda v: v + "!")),
    Kind("item of a list inside an object item", "string", "list<string>",
         "    list<Tagged> c;\n    for (int i = 0; i < %d; i++) {\n        Tagged t = new Tagged();\n"
         "        for (int k = 0; k < 4; k++) { t.tags.Add(\"t\" + i + k); }\n        c.Add(t);\n    }\n" % N,
         "c[%d].tags[%d]" % (K, J), "c[%d].tags" % K, lambda: ["t%d%d" % (K, k) for k in range(4)], GROW,
         ("\"x\"", "x"), ("\"new\"", "new"), ("\"!\"", lambda v: v + "!")),
]


def element_index(kind):
    return J if kind.grown != "c" else K


# What the callee does, in order. `append` reads the element, so only `ref` takes it.
SCRIPTS = [
    ["store"],
    ["grow", "store"],
    ["store", "grow"],
    ["grow", "append"],
    ["grow", "store", "append"],
    ["store", "grow", "throw"],
]


def callee(fname, kind, mode, steps, with_result):
    body = ""
    for step in steps:
        if step == "grow":
            # A second list grown beside it keeps the items from growing in place.
            body += "    %s o;\n    for (int i = 0; i < %d; i++) {\n        l.Add(%s);\n        o.Add(%s);\n    }\n" % (
                kind.list_type, kind.grow, kind.grow_value[0], kind.grow_value[0])
        elif step == "store":
            body += "    v = %s;\n" % kind.new[0]
        elif step == "append":
            body += "    v = v + %s;\n" % kind.append[0]
        elif step == "throw":
            body += "    throw 7;\n"
    result = "int" if with_result else "void"
    if with_result:
        body += "    return l.Length;\n"
    return "%s %s(%s %s v, %s l) {\n%s}\n" % (result, fname, mode, kind.value_type, kind.list_type, body)


def model(kind, steps):
    """The element's value and the grown list's length after the call, and whether it threw."""
    items = kind.items()
    at = element_index(kind)
    length = len(items)
    copy = items[at]
    for step in steps:
        if step == "grow":
            length += kind.grow
        elif step == "store":
            copy = kind.new[1]
        elif step == "append":
            copy = kind.append[1](copy)
        elif step == "throw":
            return items[at], length, True
    return copy, length, False


def caller(fname, cname, kind, mode, steps, with_result):
    text = "void %s() {\n%s" % (cname, kind.setup)
    call = "%s(%s %s, %s)" % (fname, mode, kind.place, kind.grown)
    if "throw" in steps:
        text += "    try {\n        %s;\n    } catch (int e) {\n        print(\"caught \");\n    }\n" % call
    elif with_result:
        text += "    int n = %s + 1;\n    print(n - 1, \" \");\n" % call
    else:
        text += "    %s;\n" % call
    text += "    println(%s, \" \", %s.Length);\n}\n" % (kind.place, kind.grown)
    value, length, threw = model(kind, steps)
    line = ("caught " if threw else "") + ("%d " % length if with_result and not threw else "")
    line += "%s %d" % (kind.show(value), length)
    return text, line


def build_program(kind):
    text = PRELUDE
    main = "void Main() {\n"
    expected = []
    n = 0
    for mode in ("ref", "out"):
        for steps in SCRIPTS:
            # An `out` parameter is written before it is read.
            if mode == "out" and "append" in steps and ("store" not in steps or
                                                        steps.index("store") > steps.index("append")):
                continue
            for with_result in (False, True):
                if with_result and "throw" in steps:
                    continue
                fname, cname = "f%d" % n, "c%d" % n
                n += 1
                text += callee(fname, kind, mode, steps, with_result)
                body, line = caller(fname, cname, kind, mode, steps, with_result)
                text += body
                main += "    print(\"%s %s: \");\n    %s();\n" % (mode, " ".join(steps), cname)
                expected.append("%s %s: %s" % (mode, " ".join(steps), line))
    text += main + "}\n\n// ARGS: --run\n"
    for line in expected:
        text += "//> " + line + "\n"
    return text


# Other calls: two elements of one list in one call, the list growing in between (each
# lands in its own), a constructor and a method (called plainly and with ?.) that take an
# element by reference.
CALLS = """\
void grow(list<int> l) {
    list<int> o;
    for (int i = 0; i < %(grow)d; i++) {
        l.Add(7);
        o.Add(7);
    }
}
void swap(ref int a, ref int b, list<int> l) {
    grow(l);
    int t = a;
    a = b;
    b = t;
}
class Setter {
    int seen;
    Setter(ref int v, list<int> l) { grow(l); seen = v; v = 42; }
    void Put(out int v, list<int> l) { grow(l); v = seen + 1; }
}
list<int> fresh() {
    list<int> c;
    for (int i = 0; i < %(n)d; i++) { c.Add(i * 10); }
    return c;
}
void Main() {
    list<int> c = fresh();
    swap(ref c[1], ref c[2], c);
    println(c[1], " ", c[2], " ", c.Length);
    list<int> d = fresh();
    Setter s = new Setter(ref d[%(k)d], d);
    println(d[%(k)d], " ", s.seen, " ", d.Length);
    s.Put(out d[0], d);
    println(d[0], " ", d.Length);
    s?.Put(out d[1], d);
    println(d[1], " ", d.Length);
}

// ARGS: --run
//> 20 10 %(one)d
//> 42 %(old)d %(one)d
//> %(put)d %(two)d
//> %(put)d %(three)d
""" % {"grow": GROW, "n": N, "k": K, "one": N + GROW, "two": N + 2 * GROW, "three": N + 3 * GROW, "old": K * 10,
       "put": K * 10 + 1}


# By-reference arguments that are no list elements (a field of an object, an element of a
# fixed array) are passed as themselves, also when a later argument needs statements of
# its own (a conditional).
PLACES = """\
class O { int f; }
void set(ref int v, int w) { v = w; }
void Main() {
    O o = new O();
    bool c = true;
    set(ref o.f, c ? 7 : 8);
    int[3] a;
    int i = 1;
    set(ref a[i], c ? 5 : 6);
    println(o.f, " ", a[1]);
}

// ARGS: --run
//> 7 5
"""


def write_cases(directory):
    for i, kind in enumerate(KINDS):
        with open(os.path.join(directory, "element_ref_%d.kvor" % i), "w", encoding="utf-8") as f:
            f.write("// ref and out arguments naming a list element: %s\n" % kind.name)
            f.write(build_program(kind))
    with open(os.path.join(directory, "element_ref_calls.kvor"), "w", encoding="utf-8") as f:
        f.write("// list elements passed by reference to other calls\n")
        f.write(CALLS)
    with open(os.path.join(directory, "element_ref_places.kvor"), "w", encoding="utf-8") as f:
        f.write("// places that are no list elements, passed by reference beside a conditional\n")
        f.write(PLACES)


def main():
    return run_generated(write_cases, "kvor-element-ref-table-")


if __name__ == "__main__":
    sys.exit(main())
