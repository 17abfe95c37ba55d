#!/usr/bin/env python3
"""Struct copies are values that allocate nothing, checked against a small model.

The rule: a struct is a value. Copying one (out of a list item, a fixed-array element,
a local, a parameter, a field of an object or a nested struct field) into a local or a
parameter makes a value of its own: a write to the copy never shows in the source, a
write to the source never shows in the copy, a copy that leaves (into a list, a closure,
a return) keeps the value it had, and a collection in between loses nothing. Such a copy
(a foreach variable's too, a local's default value, and an argument followed only by
arguments that cannot write memory) allocates nothing; a copy that reaches the heap (a
list, a closure) may allocate. A struct a direct call returns (of a function, a static,
non-virtual or struct method, through a chain of returns), or one a call through a vtable
(an overriding or interface method, a generic one too), of a generic instance, `a?.m()`
on an object or a property's getter (`o.p`, `p` of `this`) returns, allocates nothing either wherever it goes in the frame: a local declared or assigned, a
struct field of a local, a by-value or `in` argument, the receiver of a struct method, a
discarded result, a read of a field or of a nested value of it; a result that escapes, or
returned through a function value, may allocate, and is a value of its own all the same. A
local declared without a value allocates only the lists, maps and option cells its fields
start with.

Each case is a function over one source and one target: it prints the fields the model
gives after the form that follows the copy. Every program runs with
KVOR_GC_ALLOC_THRESHOLD=1 (the ctests set it), where every allocation is a collection:
a loop of copies that the model says allocate nothing must leave gc_collections()
unchanged. The script writes the programs into a temporary directory and runs the
golden runner on them with the options given after `--`:

  struct_copy_table.py --runner run_golden.py --kvorc build/kvorc [--keep DIR] [-- runner options]
"""
import os
import sys

from generated_programs import run_generated

PRELUDE = """\
struct In { int v; string t; }
struct R {
    int a;
    string s;
    In inn;
    int weight() {
        a = a + 100;
        return a - 100 + inn.v;
    }
    string text() { return "" + a + s + inn.v + inn.t + ";"; }
}
struct Outer { R r; int k; }
class Obj { R r; }
list<R> kept;
R mk(int n) {
    R x;
    x.a = n;
    x.s = "s" + n;
    x.inn.v = n + 1;
    x.inn.t = "t" + (n + 1);
    return x;
}
void churn() {
    for (int k = 0; k < 200; k++) {
        R junk = mk(-7);
        string z = "junk" + k;
    }
}
int walk(R c, int k) {
    if (k == 0) { return c.a + c.inn.v; }
    c.a = c.a + 1;
    return walk(c, k - 1);
}
string show(R c) { return "" + c.a + " " + c.s + " " + c.inn.v + " " + c.inn.t; }
R back(R q) {
    R t = q;
    return t;
}
int readParam(R c) {
    c.a = c.a + 1;
    c.inn.v = c.inn.v + 1;
    return c.a + c.inn.v;
}
int readParamAfter(R c, int w, string k) {
    c.a = c.a + 1;
    c.inn.v = c.inn.v + 1;
    return c.a + c.inn.v + w;
}
"""

# Each source: how the case function makes it from mk(1) (its parameter p is mk(1)), the
# expression that names it, and a statement writing 30 into its field a.
SOURCES = [
    ("list item", "    list<R> items;\n    items.Add(mk(1));\n", "items[0]", "items[0].a = 30;"),
    ("fixed element", "    R[2] fixed;\n    fixed[0] = mk(1);\n", "fixed[0]", "fixed[0].a = 30;"),
    ("local", "    R src = mk(1);\n", "src", "src.a = 30;"),
    ("parameter", "", "p", "p.a = 30;"),
    ("object field", "    Obj o = new Obj();\n    o.r = mk(1);\n", "o.r", "o.r.a = 30;"),
    ("nested field", "    Outer w;\n    w.r = mk(1);\n", "w.r", "w.r.a = 30;"),
]

ORIGINAL = (1, "s1", 2, "t2")


def shown(value):
    return "%d %s %d %s" % value


# What follows the copy `c`, with the model's printed line (source, then copy).
# Each: (name, statements, model of the two values shown).
def after_forms(src_expr, write_src):
    return [
        ("write copy", "    c.a = 10;\n    c.s = \"ten\";\n    c.inn.v = 20;\n    c.inn.t = \"twenty\";\n",
         (ORIGINAL, (10, "ten", 20, "twenty"))),
        ("write source", "    %s\n" % write_src, ((30,) + ORIGINAL[1:], ORIGINAL)),
        ("collection", "    churn();\n", (ORIGINAL, ORIGINAL)),
        ("escape into a list", "    kept.Add(c);\n    c.a = 40;\n    c.inn.t = \"forty\";\n    churn();\n"
         "    c = kept[kept.Length - 1];\n", (ORIGINAL, ORIGINAL)),
    ]


# Each target: how the copy is made from SRC.
TARGETS = [
    ("local", "    R c = {src};\n"),
    ("return", "    R c = back({src});\n"),
]


def case_function(name, source, target, form):
    _, make, src_expr, write_src = source
    statements, model = form
    body = "void %s(R p) {\n%s%s%s    println(\"%s: \", show(%s), \" | \", show(c));\n}\n" % (
        name, make, target.format(src=src_expr), statements, name, src_expr)
    expected = "%s: %s | %s" % (name, shown(model[0]), shown(model[1]))
    return body, expected


def param_function(name, source):
    """A copy into a parameter: the callee's writes never reach the source."""
    _, make, src_expr, _ = source
    body = ("void %s(R p) {\n%s    int r = readParam(%s);\n    churn();\n"
            "    println(\"%s: \", r, \" \", show(%s));\n}\n") % (name, make, src_expr, name, src_expr)
    return body, "%s: %d %s" % (name, (1 + 1) + (2 + 1), shown(ORIGINAL))


def alloc_function(name, source, target):
    """A loop of copies into a local, a parameter (a self tail call's too) or a nested
    field of a local: the model says none allocates."""
    _, make, src_expr, _ = source
    use = {"local": "R c = %s;\n        total += c.a + c.inn.v;" % src_expr,
           "parameter": "total += readParam(%s);" % src_expr,
           "parameter before pure arguments": "total += readParamAfter(%s, %s.a * 2 + i %% 1, \"k\");" % (
               src_expr, src_expr),
           "parameter of a self tail call": "total += walk(%s, 5);" % src_expr,
           "nested field of a local": "d.inn = %s.inn;\n        total += d.inn.v;" % src_expr}[target]
    body = ("void %s(R p) {\n%s    R d;\n    int total = 0;\n    int before = gc_collections();\n"
            "    for (int i = 0; i < 20; i++) {\n        %s\n    }\n"
            "    int made = gc_collections() - before;\n"
            "    println(\"%s: \", total, made == 0 ? \" allocates nothing\" : \" allocates \" + made);\n}\n") % (
                name, make, use, name)
    per = {"local": 1 + 2, "parameter": 2 + 3, "parameter before pure arguments": 2 + 3 + 2,
           "parameter of a self tail call": 1 + 5 + 2, "nested field of a local": 2}[target]
    return body, "%s: %d allocates nothing" % (name, 20 * per)


def foreach_functions():
    """A foreach variable over a list<R> is a copy of each item: writes to it never reach
    the list, and the loop allocates nothing; nor does a local declared without a value
    (its default: zero fields, its nested value of its own)."""
    values = ("void fe_values(R p) {\n    list<R> items;\n    items.Add(mk(1));\n    items.Add(mk(1));\n"
              "    foreach (R c in items) {\n        c.a = 10;\n        c.inn.t = \"ten\";\n        churn();\n    }\n"
              "    println(\"fe_values: \", show(items[0]), \" | \", show(items[1]));\n}\n")
    allocations = ("void fe_allocations(R p) {\n    list<R> items;\n    items.Add(mk(1));\n    items.Add(p);\n"
                   "    int total = 0;\n    int before = gc_collections();\n"
                   "    for (int i = 0; i < 10; i++) {\n        foreach (R c in items) { total += c.a + c.inn.v; }\n    }\n"
                   "    int made = gc_collections() - before;\n"
                   "    println(\"fe_allocations: \", total, made == 0 ? \" allocates nothing\" : \" allocates \" + made);\n}\n")
    defaults = ("void df_allocations(R p) {\n    int total = 0;\n    int before = gc_collections();\n"
                "    for (int i = 0; i < 10; i++) {\n        R c;\n        c.a = c.a + i;\n        c.inn.v = c.inn.v + 2;\n"
                "        total += c.a + c.inn.v;\n    }\n    int made = gc_collections() - before;\n"
                "    R d;\n    println(\"df_allocations: \", total, made == 0 ? \" allocates nothing\" : \" allocates \" + made,"
                " \" [\", show(d), \"]\");\n}\n")
    return [("fe_values", (values, "fe_values: %s | %s" % (shown(ORIGINAL), shown(ORIGINAL)))),
            ("df_allocations", (defaults, "df_allocations: %d allocates nothing [0  0 ]" % (sum(range(10)) + 20))),
            ("fe_allocations", (allocations, "fe_allocations: %d allocates nothing" % (10 * 2 * (1 + 2))))]


# Struct results. Every way of calling a function that returns an R, each given its
# arguments (n, s) and the declarations it needs; the last says whether the callee writes
# the result into the caller's storage (every call but one through a function value).
RETURN_PRELUDE = """\
R made(int n, string s) {
    R x;
    x.a = n;
    x.s = s;
    x.inn.v = n + 1;
    x.inn.t = s;
    return x;
}
R madeAgain(int n, string s) { return made(n, s); }
R madeTwice(int n, string s) { return madeAgain(n, s); }
T same<T>(T v) { return v; }
class Maker {
    int bias;
    static R build(int n, string s) { return made(n, s); }
    R shifted(int n, string s) { return made(n + bias, s); }
    R pick(int n, string s) { return made(n, s); }
}
class SubMaker : Maker {
    R pick(int n, string s) { return made(n + 0, s); }
}
struct Seed {
    int base;
    R grow(int n, string s) { return made(n + base, s); }
}
"""

RETURN_CALLS = [
    ("function", "", "made({n}, {s})", True),
    ("chain", "", "madeAgain({n}, {s})", True),
    ("chain of two", "", "madeTwice({n}, {s})", True),
    ("static method", "", "Maker.build({n}, {s})", True),
    ("method", "    Maker m = new Maker();\n", "m.shifted({n}, {s})", True),
    ("struct method", "    Seed seed;\n", "seed.grow({n}, {s})", True),
    ("generic instance", "    R g = made(0, \"g\");\n", "same<R>(g)", False),
    ("virtual method", "    Maker v = new SubMaker();\n", "v.pick({n}, {s})", True),
    ("function value", "    func<R, int, string> f = (k, t) => made(k, t);\n", "f({n}, {s})", True),
]

# The kinds of call beyond the direct ones: generic instances and calls through the vtable
# (of a class receiver whose object overrides the method, of an interface receiver, of a
# generic method that an override declares again, of `?.` on an object, which writes into
# the caller's storage like the others, and of a property's getter, a call in all but
# syntax). Each gives made(n, s); a wrong override would give n - 1.
CALL_KIND_PRELUDE = """\
R madeFor<T>(T tag, int n, string s) { return made(n, s); }
class Shelf<T> {
    T tag;
    R take(int n, string s) { return made(n, s); }
}
interface IMaker { R produce(int n, string s); }
class Producer : IMaker {
    R produce(int n, string s) { return made(n, s); }
}
class Relay {
    R hand(int n, string s) { return made(n - 1, s); }
    R handOf<U>(U tag, int n, string s) { return made(n - 1, s); }
}
class SubRelay : Relay {
    R hand(int n, string s) { return made(n, s); }
    R handOf<U>(U tag, int n, string s) { R r = made(n, s); return r; }
}
class Prop {
    int k;
    string t;
    Prop at(int n, string s) {
        k = n;
        t = s;
        return this;
    }
    R Made { get { return made(k, t); } }
    R viaThis(int n, string s) {
        k = n;
        t = s;
        return Made;
    }
}
class SubProp : Prop {
    R Made { get { R r = made(k, t); return r; } }
    SubProp setTo(int n, string s) {
        k = n;
        t = s;
        return this;
    }
}
"""

CALL_KINDS = [
    ("generic function", "", "madeFor<int>(0, {n}, {s})", True),
    ("method of a generic class", "    Shelf<string> shelf = new Shelf<string>();\n", "shelf.take({n}, {s})", True),
    ("interface method", "    IMaker im = new Producer();\n", "im.produce({n}, {s})", True),
    ("overriding method", "    Relay rl = new SubRelay();\n", "rl.hand({n}, {s})", True),
    ("overriding generic method", "    Relay rg = new SubRelay();\n", "rg.handOf<int>(0, {n}, {s})", True),
    ("optional call", "    Relay ro = new SubRelay();\n", "ro?.hand({n}, {s})", True),
    ("getter", "    Prop pr = new Prop();\n", "pr.at({n}, {s}).Made", True),
    ("getter of this", "    Prop pt = new Prop();\n", "pt.viaThis({n}, {s})", True),
    ("overriding getter", "    SubProp ps = new SubProp();\n", "ps.setTo({n}, {s}).Made", True),
]

# How the result is used; `local` says whether the model makes it a value of the caller's
# frame (which a direct call writes into): a declared local is, and a field read takes a
# temporary one.
RETURN_USES = [
    ("local", "R c = {call};\n        total += c.a + c.inn.v;", True),
    ("escaping", "kept.Add({call});\n        total += kept[kept.Length - 1].a;", False),
    ("field read", "total += {call}.a;", False),
]


def return_value_function(name, call, use):
    """The values a returned struct carries, whatever the call and the use: a collection
    between the call and the reads loses nothing, and a write to the result never shows
    in a second result."""
    _, setup, form, _ = call
    text = form.format(n="i", s="\"w\" + i")
    body = ("void %s(R p) {\n%s    int total = 0;\n    for (int i = 0; i < 3; i++) {\n        %s\n        churn();\n"
            "    }\n    R first = %s;\n    first.inn.t = \"changed\";\n    R second = %s;\n"
            "    println(\"%s: \", total, \" \", show(first), \" | \", show(second));\n}\n") % (
                name, setup, use[1].format(call=text), form.format(n="5", s="\"five\""),
                form.format(n="5", s="\"five\""), name)
    def result(n, text):
        return (0, "g", 1, "g") if call[0] == "generic instance" else (n, text, n + 1, text)
    read = {"local": lambda r: r[0] + r[2], "escaping": lambda r: r[0], "field read": lambda r: r[0]}[use[0]]
    per = [read(result(i, "w%d" % i)) for i in range(3)]
    r5 = result(5, "five")
    changed = r5[:3] + ("changed",)
    return body, "%s: %d %s | %s" % (name, sum(per), shown(changed), shown(r5))


def return_allocation_function(name, call, use):
    """A loop of direct calls whose result goes into a local, or whose field is read,
    allocates nothing."""
    _, setup, form, _ = call
    text = form.format(n="i", s="w")
    step = {"local": "R c = %s;\n        total += c.a + c.inn.v;" % text,
            "field read": "total += %s.a + %s.a + 1;" % (text, text)}[use]
    body = ("void %s(R p) {\n%s    string w = \"w\";\n    int total = 0;\n    int before = gc_collections();\n"
            "    for (int i = 0; i < 20; i++) {\n        %s\n    }\n"
            "    int made = gc_collections() - before;\n"
            "    println(\"%s: \", total, made == 0 ? \" allocates nothing\" : \" allocates \" + made);\n}\n") % (
                name, setup, step, name)
    return body, "%s: %d allocates nothing" % (name, sum(2 * i + 1 for i in range(20)))


# Where a struct result goes besides a declared local: each place the model makes a value
# of the caller's frame, which a direct call writes into (the place's own blocks, or a
# temporary area the use keeps nothing of), so a loop of such uses allocates nothing.
RESULT_PLACES_PRELUDE = """\
string note(R c) {
    churn();
    c.a = c.a + 100;
    return "" + (c.a - 100) + c.s + c.inn.v + c.inn.t + ";";
}
string noteIn(in R c) {
    churn();
    return "" + c.a + c.s + c.inn.v + c.inn.t + ";";
}
int readIn(in R c) { return c.a + c.inn.v; }
class Holder {
    R r;
    Holder(R v) {
        churn();
        r = v;
    }
}
"""

# Each place: its name, the statements of one use in a loop that checks values (a
# collection between the call and the reads; `{call}` given n and s), the statements of
# one use in a loop that counts allocations (no string is made; None where the use makes
# a heap block of its own, as a constructor does), and the model: the text
# the first appends to `seen` and the number the second adds to `total`, from the
# result's fields (a, s, v, t).
def show_fields(r):
    return "%d%s%d%s;" % r


RESULT_PLACES = [
    ("assigned to a local", "c = {call};\n        churn();\n        seen = seen + \"\" + c.a + c.s + c.inn.v + c.inn.t + \";\";",
     "c = {call};\n        total += c.a + c.inn.v;", show_fields, lambda r: r[0] + r[2]),
    ("by-value argument", "seen = seen + note({call});", "total += readParam({call});",
     show_fields, lambda r: r[0] + 1 + r[2] + 1),
    ("in argument", "seen = seen + noteIn({call});", "total += readIn({call});", show_fields, lambda r: r[0] + r[2]),
    ("argument of an argument", "seen = seen + note(back({call}));", "total += readParam(back({call}));",
     show_fields, lambda r: r[0] + 1 + r[2] + 1),
    ("discarded", "{call};\n        churn();", "{call};\n        total += 1;", lambda r: "", lambda r: 1),
    ("nested field read", "seen = seen + \"\" + {call}.inn.v + {call}.inn.t + \";\";", "total += {call}.inn.v;",
     lambda r: "%d%s;" % (r[2], r[3]), lambda r: r[2]),
    ("nested value into a local", "In q = {call}.inn;\n        churn();\n        seen = seen + \"\" + q.v + q.t + \";\";",
     "In q = {call}.inn;\n        total += q.v;", lambda r: "%d%s;" % (r[2], r[3]), lambda r: r[2]),
    ("argument of a constructor", "Holder h = new Holder({call});\n        churn();\n        seen = seen + h.r.text();",
     None, show_fields, None),
    ("receiver of a method", "churn();\n        seen = seen + {call}.text();", "total += {call}.weight();",
     show_fields, lambda r: r[0] + r[2]),
    ("field of a local", "hold.r = {call};\n        churn();\n        seen = seen + \"\" + hold.r.a + hold.r.s + hold.r.inn.v + hold.r.inn.t + \";\";",
     "hold.r = {call};\n        total += hold.r.a + hold.r.inn.v;", show_fields, lambda r: r[0] + r[2]),
]


def call_result(call, n, text):
    return (0, "g", 1, "g") if call[0] == "generic instance" else (n, text, n + 1, text)


def place_value_function(name, call, place):
    """A result that goes to the place keeps its value across a collection, whatever the
    call; the local assigned is the one the call's arguments read."""
    _, setup, form, _ = call
    statement = place[1].format(call=form.format(n="c.a + i", s="c.s + i"))
    body = ("void %s(R p) {\n%s    R c = made(1, \"c\");\n    Outer hold;\n    string seen = \"\";\n"
            "    for (int i = 0; i < 3; i++) {\n        %s\n    }\n"
            "    println(\"%s: \", seen, \" \", show(c), \" [\", show(hold.r), \"]\");\n}\n") % (name, setup, statement, name)
    c = (1, "c", 2, "c")
    seen = ""
    w = (0, "", 0, "")
    for i in range(3):
        r = call_result(call, c[0] + i, c[1] + str(i))
        seen = seen + place[3](r)
        if place[0] == "assigned to a local":
            c = r
        elif place[0] == "field of a local":
            w = r
    return body, "%s: %s %s [%s]" % (name, seen, shown(c), shown(w))


def place_allocation_function(name, call, place):
    """A loop of direct calls whose result goes to the place allocates nothing."""
    _, setup, form, _ = call
    statement = place[2].format(call=form.format(n="i", s="w"))
    body = ("void %s(R p) {\n%s    string w = \"w\";\n    R c;\n    Outer hold;\n    int total = 0;\n"
            "    int before = gc_collections();\n    for (int i = 0; i < 20; i++) {\n        %s\n    }\n"
            "    int made = gc_collections() - before;\n"
            "    println(\"%s: \", total, made == 0 ? \" allocates nothing\" : \" allocates \" + made);\n}\n") % (
                name, setup, statement, name)
    total = sum(place[4](call_result(call, i, "w")) for i in range(20))
    return body, "%s: %d allocates nothing" % (name, total)


def result_place_cases():
    """The value cases and the allocation cases of the calls that take storage, those
    through a function value apart (the syntax-tree generator refuses lambdas)."""
    values = []
    lambda_values = []
    allocations = []
    lambda_allocations = []
    for i, call in enumerate(RETURN_CALLS + CALL_KINDS + CLOSURE_CALL_KINDS):
        through_value = "=>" in call[1]
        for j, place in enumerate(RESULT_PLACES):
            name = "u%d_%d" % (i, j)
            (lambda_values if through_value else values).append((name, place_value_function(name, call, place)))
            if call[3] and place[2] is not None:
                name = "ua%d_%d" % (i, j)
                (lambda_allocations if through_value else allocations).append(
                    (name, place_allocation_function(name, call, place)))
    return values, lambda_values, allocations, lambda_allocations


# A local declared without a value whose type has field defaults, lists, a map or an
# option starts as a heap value of its type would, each time it is declared, and makes
# no block of its own: only its lists, maps and option cells are heap blocks.
DEFAULTS_PRELUDE = """\
struct Dflt { int n = 3; string label = "d"; In inn; }
struct Bag { int n = 3; list<int> xs; map<string, int> m; option<int> o; In inn; string label = "bag"; }
"""


def default_functions():
    values = ("void dv_bag(R p) {\n    string seen = \"\";\n    for (int i = 0; i < 3; i++) {\n        Bag b;\n"
              "        churn();\n        seen = seen + b.n + b.label + b.xs.Length + b.m.Length + (b.o == None) + b.inn.v + \";\";\n"
              "        b.xs.Add(i);\n        b.m.Put(\"k\", i);\n        b.o = Some(i);\n        b.n = 10;\n"
              "        b.inn.v = 7;\n        churn();\n        seen = seen + b.xs[0] + b.m.Get(\"k\") + b.n + b.inn.v + \";\";\n    }\n"
              "    println(\"dv_bag: \", seen);\n}\n")
    seen = "".join("3bag00true0;%d%d107;" % (i, i) for i in range(3))
    allocations = ("void da_defaults(R p) {\n    int total = 0;\n    int before = gc_collections();\n"
                   "    for (int i = 0; i < 10; i++) {\n        Dflt d;\n        d.n = d.n + i;\n        d.inn.v = d.inn.v + 1;\n"
                   "        total += d.n + d.inn.v + str_len(d.label);\n    }\n    int made = gc_collections() - before;\n"
                   "    println(\"da_defaults: \", total, made == 0 ? \" allocates nothing\" : \" allocates \" + made);\n}\n")
    return [("dv_bag", (values, "dv_bag: " + seen))], \
        [("da_defaults", (allocations, "da_defaults: %d allocates nothing" % sum(3 + i + 1 + 1 for i in range(10))))]


def closure_function(name, source):
    _, make, src_expr, _ = source
    body = ("void %s(R p) {\n%s    R c = %s;\n    func<string, int> g = (k) => show(c) + \" \" + k;\n"
            "    c.a = 50;\n    churn();\n    println(\"%s: \", g(7), \" | \", show(%s));\n}\n") % (
                name, make, src_expr, name, src_expr)
    return body, "%s: %s 7 | %s" % (name, shown(ORIGINAL), shown(ORIGINAL))

# Calls through function values (the callee's type decides, since the call does not know
# its target): a closure over locals, one kept in a list or a field and called later, and
# one handed to a function that returns what it returns. The syntax-tree generator refuses
# lambdas, so their allocation rows are a program of their own.
CLOSURE_CALL_KINDS = [
    ("closure over locals", "    int shift = 1;\n    Maker cm = new Maker();\n"
     "    func<R, int, string> fc = (k, t) => cm.shifted(k - shift, t);\n", "fc({n} + 1, {s})", True),
    ("function value in a list", "    list<func<R, int, string>> fl;\n    fl.Add((k, t) => made(k, t));\n",
     "fl[0]({n}, {s})", True),
    ("function value in a field", "    FnHolder h = new FnHolder();\n    h.f = (k, t) => made(k, t);\n",
     "h.f({n}, {s})", True),
    ("lambda called by a function", "    func<R, int, string> fh = (k, t) => { R r = made(k, t); return r; };\n",
     "callWith(fh, {n}, {s})", True),
]

CLOSURE_PRELUDE = """\
class FnHolder { func<R, int, string> f; }
R callWith(func<R, int, string> f, int n, string s) { return f(n, s); }
"""


def program(functions, header):
    text = header + PRELUDE
    main = "void Main() {\n"
    expected = []
    for name, (body, line) in functions:
        text += body
        main += "    %s(mk(1));\n" % name
        expected.append(line)
    text += main + "}\n\n// ARGS: --run\n"
    return text, expected


def write_program(path, functions, header, refused=None):
    text, expected = program(functions, header)
    if refused:
        text += "// AST: %s\n" % refused
    text += "".join("//> %s\n" % line for line in expected)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def write_cases(directory):
    values = []
    allocations = []
    closures = []
    for i, source in enumerate(SOURCES):
        for j, (target_name, target) in enumerate(TARGETS):
            for k, form in enumerate(after_forms(source[2], source[3])):
                name = "v%d_%d_%d" % (i, j, k)
                values.append((name, case_function(name, source, target, form[1:])))
        values.append(("p%d" % i, param_function("p%d" % i, source)))
        for t, target in enumerate(("local", "parameter", "parameter before pure arguments",
                                    "parameter of a self tail call", "nested field of a local")):
            name = "a%d_%d" % (i, t)
            allocations.append((name, alloc_function(name, source, target)))
        closures.append(("c%d" % i, closure_function("c%d" % i, source)))
    foreach_values, default_allocations, foreach_allocations = foreach_functions()
    values.append(foreach_values)
    allocations.extend([default_allocations, foreach_allocations])
    returns = []
    return_allocations = []
    closure_allocations = []
    for i, call in enumerate(RETURN_CALLS + CALL_KINDS + CLOSURE_CALL_KINDS):
        for j, use in enumerate(RETURN_USES):
            name = "r%d_%d" % (i, j)
            returns.append((name, return_value_function(name, call, use)))
        through_value = "=>" in call[1]
        for j, use in enumerate(("local", "field read") if call[3] else ()):
            name = "ra%d_%d" % (i, j)
            (closure_allocations if through_value else return_allocations).append(
                (name, return_allocation_function(name, call, use)))
    write_program(os.path.join(directory, "struct_copy_returns.kvor"), returns,
                  "// a returned struct is a value of its own, whatever the call and the use\n" + RETURN_PRELUDE
                  + CALL_KIND_PRELUDE + CLOSURE_PRELUDE,
                  "function values")
    write_program(os.path.join(directory, "struct_copy_return_allocations.kvor"), return_allocations,
                  "// a struct a call returns into a local or for a field read allocates nothing\n"
                  + RETURN_PRELUDE + CALL_KIND_PRELUDE)
    place_values, place_lambda_values, place_allocations, place_lambda_allocations = result_place_cases()
    default_values, default_allocations = default_functions()
    place_values += default_values
    place_allocations += default_allocations
    write_program(os.path.join(directory, "struct_copy_result_places.kvor"), place_values,
                  "// a struct result is a value of its own wherever it goes\n" + RETURN_PRELUDE
                  + CALL_KIND_PRELUDE + RESULT_PLACES_PRELUDE + DEFAULTS_PRELUDE)
    write_program(os.path.join(directory, "struct_copy_result_places_lambdas.kvor"), place_lambda_values,
                  "// a struct a lambda returns is a value of its own wherever it goes\n" + RETURN_PRELUDE
                  + CALL_KIND_PRELUDE + CLOSURE_PRELUDE + RESULT_PLACES_PRELUDE, "function values")
    write_program(os.path.join(directory, "struct_copy_result_place_lambda_allocations.kvor"),
                  place_lambda_allocations,
                  "// a struct a function value returns allocates nothing wherever it goes in the frame\n"
                  + RETURN_PRELUDE + CLOSURE_PRELUDE + RESULT_PLACES_PRELUDE, "lambdas")
    write_program(os.path.join(directory, "struct_copy_result_place_allocations.kvor"), place_allocations,
                  "// a struct a call returns allocates nothing wherever it goes in the frame\n"
                  + RETURN_PRELUDE + CALL_KIND_PRELUDE + RESULT_PLACES_PRELUDE + DEFAULTS_PRELUDE)
    write_program(os.path.join(directory, "struct_copy_closure_return_allocations.kvor"), closure_allocations,
                  "// a struct a function value returns into a local or for a field read allocates nothing\n"
                  + RETURN_PRELUDE + CLOSURE_PRELUDE, "lambdas")
    write_program(os.path.join(directory, "struct_copy_values.kvor"), values,
                  "// every copy of a struct is a value of its own, whatever its source and target\n")
    write_program(os.path.join(directory, "struct_copy_allocations.kvor"), allocations,
                  "// a struct copied into a local or a parameter allocates nothing\n")
    write_program(os.path.join(directory, "struct_copy_closures.kvor"), closures,
                  "// a struct captured by a closure keeps the value it had\n", "lambdas")


def main():
    return run_generated(write_cases, "kvor-struct-copy-table-")


if __name__ == "__main__":
    sys.exit(main())
