#!/usr/bin/env python3
"""Evaluation order of operands, checked against a small model of the rule.

The rule: the operands of an operator, the arguments of a call (the receiver first), the
elements of an array literal and the arguments of print and println are evaluated left to
right, each once, whatever their form; print and println write each argument as soon as
it is evaluated; && and || evaluate their right side only when the left one does not
decide; an assignment evaluates its value, then the target's object and index. Forms that
need statements of their own (a conditional, a match expression, ??, ?., ?[], ?, a block
lambda called in place) are operands like any other.

Every case is one statement in a function of its own. Its operands call t(v), which
writes "<v>" and sets the global `last`, so the output shows the order of evaluation and
the value shows what each operand read: an operand to the left of a form that needs
statements is t(7) (a call), `last` (which the form changes) or `loc` (a local the form
assigns). The model in this script evaluates each case by the rule and gives the line it
prints. The script writes the programs (one per form, with their expectations) into a
temporary directory and runs the golden runner on them with the options it was given
after `--` (the back end, the environment, --torture-env ...), so one table serves every
path:

  eval_order_table.py --runner run_golden.py --kvorc build/kvorc [-- runner options]
"""
import os
import sys

from generated_programs import run_generated

PRELUDE = """\
int last = 0;
bool yes = true;
int one = 1;
option<int> none;
class Box {
    int v;
    int Id(int k) { return k; }
    int Add(int k) { return v * 10 + k; }
    int Add2(int a, int b) { return v * 100 + a * 10 + b; }
}
struct Pt {
    int v;
    int Add(int k) { return v * 10 + k; }
}
class Pair {
    int a;
    int b;
    Pair(int a, int b) { this.a = a; this.b = b; }
    int Sum() { return a * 10 + b; }
}
Box node;
list<int> digits;
int t(int v) { print("<", v, ">"); last = v; return v; }
int f3(int a, int b, int c) { return a * 100 + b * 10 + c; }
Box mkBox(int v) { Box b = new Box(); b.v = v; return b; }
Pt mkPt(int v) { Pt p = new Pt(); p.v = v; return p; }
list<int> mkList(int v) {
    list<int> xs;
    for (int i = 0; i < 10; i++) { xs.Add(v * 10 + i); }
    return xs;
}
option<int> some(int v) { return Some(v); }
list<int> zeros() {
    list<int> xs;
    for (int i = 0; i < 10; i++) { xs.Add(0); }
    return xs;
}
string join(list<int> xs) {
    string s = "";
    foreach (int x in xs) { s = s + x + ","; }
    return s;
}
"""

# The state a case starts from: `last` and `loc` as each case function sets them, and
# the list `xs` assignments write into.
START_LAST = 5
START_LOC = 4


class State:
    def __init__(self):
        self.out = []
        self.last = START_LAST
        self.loc = START_LOC
        self.xs = [0] * 10

    def write(self, value):
        self.out.append(show(value))


def show(value):
    if isinstance(value, bool):
        return "true" if value else "false"
    return str(value)


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def trunc_mod(a, b):
    return a - b * trunc_div(a, b)


# ---- expressions: each gives its source text and evaluates itself in the model ----

class Call:
    """t(v): writes <v>, sets last."""
    def __init__(self, v):
        self.v = v

    def src(self):
        return "t(%d)" % self.v

    def ev(self, st):
        st.out.append("<%d>" % self.v)
        st.last = self.v
        return self.v


class Last:
    def src(self):
        return "last"

    def ev(self, st):
        return st.last


class Loc:
    def src(self):
        return "loc"

    def ev(self, st):
        return st.loc


class SetLoc:
    """(loc = e): the form assigns the local to the left of it."""
    def __init__(self, inner):
        self.inner = inner

    def src(self):
        return "(loc = %s)" % self.inner.src()

    def ev(self, st):
        st.loc = self.inner.ev(st)
        return st.loc


class Lit:
    def __init__(self, v):
        self.v = v

    def src(self):
        return str(self.v)

    def ev(self, st):
        return self.v


class Text:
    """A string literal."""
    def __init__(self, text):
        self.text = text

    def src(self):
        return '"%s"' % self.text

    def ev(self, st):
        return self.text


OPS = {
    "+": lambda a, b: a + b, "-": lambda a, b: a - b, "*": lambda a, b: a * b,
    "/": trunc_div, "%": trunc_mod,
    "==": lambda a, b: a == b, "!=": lambda a, b: a != b, "<": lambda a, b: a < b,
    ">": lambda a, b: a > b, "<=": lambda a, b: a <= b, ">=": lambda a, b: a >= b,
    "&": lambda a, b: a & b, "|": lambda a, b: a | b, "^": lambda a, b: a ^ b,
    "<<": lambda a, b: a << b, ">>": lambda a, b: a >> b,
}


class Bin:
    def __init__(self, op, a, b):
        self.op, self.a, self.b = op, a, b

    def src(self):
        return "(%s %s %s)" % (self.a.src(), self.op, self.b.src())

    def ev(self, st):
        a = self.a.ev(st)
        if self.op == "&&":
            return a and self.b.ev(st)
        if self.op == "||":
            return a or self.b.ev(st)
        return OPS[self.op](a, self.b.ev(st))


class Concat:
    """("[" + a + "," + b + "]"): numbers become text."""
    def __init__(self, a, b):
        self.a, self.b = a, b

    def src(self):
        return '("[" + %s + "," + %s + "]")' % (self.a.src(), self.b.src())

    def ev(self, st):
        a = self.a.ev(st)
        b = self.b.ev(st)
        return "[%s,%s]" % (show(a), show(b))


class Func:
    """A call of a function of the prelude on evaluated arguments."""
    def __init__(self, text, fn, *args):
        self.text, self.fn, self.args = text, fn, args

    def src(self):
        return self.text % tuple(a.src() for a in self.args)

    def ev(self, st):
        return self.fn(*[a.ev(st) for a in self.args])


def f3(a, b, c):
    return a * 100 + b * 10 + c


# ---- the forms that need statements: each wraps an operand e and has e's value ----
FORMS = {
    "conditional": ("(yes ? %s : t(99))", False),
    "match": ("(match (one) { 1 => %s, _ => t(99) })", False),
    "coalesce": ("(none ?? %s)", False),
    "optional_call": ("(node?.Id(%s) ?? 0)", False),
    "optional_index": ("(digits?[%s] ?? 0)", False),
    "propagate": ("(some(%s)?)", False),
    # Calls of function values are built by the HIR generators only.
    "lambda": ("(() => { return %s; })()", True),
}


class Form:
    def __init__(self, name, inner):
        self.text = FORMS[name][0]
        self.inner = inner

    def src(self):
        return self.text % self.inner.src()

    def ev(self, st):
        return self.inner.ev(st)  # every form gives its operand's value (digits[i] is i)


# ---- positions: (name, builder(left, form) -> statement source, model) ----
# A statement either prints its value (`r`, of the given type) or is a whole statement.

def value(kind, expr):
    """A statement that evaluates `expr` into r and prints it."""
    def src():
        return "%s r = %s;\n        println(\" = \", r);" % (kind, expr.src())

    def ev(st):
        r = expr.ev(st)
        st.out.append(" = " + show(r) + "\n")
    return src, ev


def printed(args, newline):
    def src():
        name = "println" if newline else "print"
        text = "%s(%s);" % (name, ", ".join(a.src() for a in args))
        return text if newline else text + "\n        println();"

    def ev(st):
        for a in args:
            st.write(a.ev(st))
        st.out.append("\n")
    return src, ev


def array_literal(a, b, c):
    def src():
        return ("int[3] a3 = {%s, %s, %s};\n        println(\" = \", a3[0], \",\", a3[1], \",\", a3[2]);"
                % (a.src(), b.src(), c.src()))

    def ev(st):
        values = [a.ev(st), b.ev(st), c.ev(st)]
        st.out.append(" = %d,%d,%d\n" % tuple(values))
    return src, ev


def assign(target_index, val, compound):
    """xs[i] = v (or +=): the value first, then the index."""
    def src():
        op = "+=" if compound else "="
        return "xs[%s] %s %s;\n        println(\" = \", join(xs));" % (target_index.src(), op, val.src())

    def ev(st):
        v = val.ev(st)
        i = target_index.ev(st)
        st.xs[i] = st.xs[i] + v if compound else v
        st.out.append(" = " + "".join("%d," % x for x in st.xs) + "\n")
    return src, ev


BINARY = ["+", "-", "*", "/", "%", "==", "!=", "<", ">", "<=", ">=", "&", "|", "^", "<<", ">>"]


def positions():
    """Each position of an operand that needs statements, beside an operand with effects."""
    out = []
    for op in BINARY:
        kind = "bool" if op in ("==", "!=", "<", ">", "<=", ">=") else "int"
        out.append(("%s right" % op, lambda l, h, op=op, kind=kind: value(kind, Bin(op, l, h))))
        out.append(("%s left" % op, lambda l, h, op=op, kind=kind: value(kind, Bin(op, h, l))))
    gt0 = lambda e: Bin(">", e, Lit(0))
    lt0 = lambda e: Bin("<", e, Lit(0))
    out += [
        ("&& right", lambda l, h: value("bool", Bin("&&", gt0(l), gt0(h)))),
        ("&& right skipped", lambda l, h: value("bool", Bin("&&", lt0(l), gt0(h)))),
        ("|| right", lambda l, h: value("bool", Bin("||", lt0(l), gt0(h)))),
        ("|| right skipped", lambda l, h: value("bool", Bin("||", gt0(l), gt0(h)))),
        ("&& left", lambda l, h: value("bool", Bin("&&", gt0(h), gt0(l)))),
        ("concatenation right", lambda l, h: value("string", Concat(l, h))),
        ("concatenation left", lambda l, h: value("string", Concat(h, l))),
        ("call second", lambda l, h: value("int", Func("f3(%s, %s, %s)", f3, l, h, Call(3)))),
        ("call third", lambda l, h: value("int", Func("f3(%s, %s, %s)", f3, l, Call(3), h))),
        ("call first", lambda l, h: value("int", Func("f3(%s, %s, %s)", f3, h, l, Call(3)))),
        ("receiver", lambda l, h: value("int", Func("mkBox(%s).Add(%s)", lambda a, b: a * 10 + b, l, h))),
        ("struct receiver", lambda l, h: value("int", Func("mkPt(%s).Add(%s)", lambda a, b: a * 10 + b, l, h))),
        ("receiver is the form", lambda l, h: value("int", Func("mkBox(%s).Add(%s)", lambda a, b: a * 10 + b, h, l))),
        ("method arguments", lambda l, h: value("int", Func("mkBox(3).Add2(%s, %s)", lambda a, b: 300 + a * 10 + b, l, h))),
        ("object creation", lambda l, h: value("int", Func("(new Pair(%s, %s)).Sum()", lambda a, b: a * 10 + b, l, h))),
        ("index", lambda l, h: value("int", Func("mkList(%s)[%s]", lambda a, b: a * 10 + b, l, h))),
        ("indexed object", lambda l, h: value("int", Func("mkList(%s)[%s]", lambda a, b: a * 10 + b, h, l))),
        ("println", lambda l, h: printed([l, Text(" "), h], True)),
        ("print", lambda l, h: printed([h, Text(" "), l, Text(" "), h], False)),
        ("array literal", lambda l, h: array_literal(l, h, Call(3))),
        ("assigned value", lambda l, h: assign(l, h, False)),
        ("assigned index", lambda l, h: assign(h, l, False)),
        ("compound assignment", lambda l, h: assign(l, h, True)),
    ]
    return out


# The arguments of a call of a function value (a local `pair`), which only the HIR
# generators build.
FUNCTION_VALUE_POSITIONS = [
    ("second argument", lambda l, h: value("int", Func("pair(%s, %s)", lambda a, b: a * 10 + b, l, h))),
    ("first argument", lambda l, h: value("int", Func("pair(%s, %s)", lambda a, b: a * 10 + b, h, l))),
]


# ---- extra cases: several forms in one expression, forms inside forms ----
def extra_cases():
    c2 = Form("conditional", Call(2))
    m3 = Form("match", Call(3))
    return [
        ("two forms", value("int", Bin("+", Bin("*", Call(1), c2), Bin("*", m3, Call(4))))),
        ("form in form", value("int", Bin("+", Call(1), Form("conditional", Bin("+", Call(2),
                                                                               Form("coalesce", Call(3))))))),
        ("form in call in form", value("int", Func("f3(%s, %s, %s)", f3, Call(1),
                                                   Form("match", Func("f3(%s, %s, %s)", f3, Call(2),
                                                                      Form("coalesce", Call(3)), Call(4))),
                                                   Call(5)))),
        ("println of forms", printed([Text("a "), Form("conditional", Call(2)), Text(" b "),
                                      Form("coalesce", Call(3))], True)),
        ("short circuit with a form, as an operand", value("bool", Bin("==", Bin(">", Call(1), Lit(0)), Bin(
            "&&", Bin(">", Call(2), Lit(0)), Bin(">", Form("coalesce", Call(3)), Lit(0)))))),
    ]


# The operand to the left of the form: a call, a global the form changes, a local the
# form assigns (its operand becomes (loc = t(2))). A lambda's body cannot assign the
# caller's local (it has a copy), so the lambda form takes the first two only.
LEFTS = ["call", "global", "local"]


def left_and_form(left, form_name):
    inner = Call(2)
    if left == "call":
        l = Call(7)
    elif left == "global":
        l = Last()
    else:
        l = Loc()
        inner = SetLoc(Call(2))
    return l, Form(form_name, inner)


def case_function(name, src, function_values):
    pair = "    func<int, int, int> pair = (a, b) => a * 10 + b;\n" if function_values else ""
    return ("option<int> %s() {\n    last = %d;\n    int loc = %d;\n    list<int> xs = zeros();\n%s"
            "    {\n        print(\"%s:\");\n        %s\n    }\n    return None;\n}\n") % (
                name, START_LAST, START_LOC, pair, name, src)


def build_program(cases, refused):
    """cases: (function name, (src, ev)). Returns the program text with expectations."""
    text = PRELUDE
    lines = []
    for fname, (src, ev) in cases:
        text += case_function(fname, src(), refused)
        st = State()
        st.out.append(fname + ":")
        ev(st)
        lines += "".join(st.out).split("\n")[:-1]
    text += "void Main() {\n    none = None;\n    node = mkBox(1);\n    for (int i = 0; i < 10; i++) { digits.Add(i); }\n"
    for fname, _ in cases:
        text += "    %s();\n" % fname
    text += "}\n\n// ARGS: --run\n"
    if refused:
        text += "// AST: calls of function values\n"
    for line in lines:
        text += ("//> " + line if line else "//>") + "\n"
    return text


def lefts_of(form_name):
    return LEFTS[:2] if form_name == "lambda" else LEFTS


def write_cases(directory):
    for form_index, (form_name, (_, refused)) in enumerate(FORMS.items()):
        lefts = lefts_of(form_name)
        cases = []
        for i, (_, build) in enumerate(positions()):
            l, h = left_and_form(lefts[(i + form_index) % len(lefts)], form_name)
            cases.append(("c%d" % i, build(l, h)))
        with open(os.path.join(directory, "order_%s.kvor" % form_name), "w", encoding="utf-8") as f:
            f.write("// %s beside operands with effects, in every position\n" % form_name)
            f.write(build_program(cases, refused))
    cases = []
    for form_name in FORMS:
        for _, build in FUNCTION_VALUE_POSITIONS:
            for left in lefts_of(form_name):
                cases.append(("f%d" % len(cases), build(*left_and_form(left, form_name))))
    with open(os.path.join(directory, "order_function_values.kvor"), "w", encoding="utf-8") as f:
        f.write("// every form beside operands with effects, as an argument of a function value\n")
        f.write(build_program(cases, True))
    cases = [("x%d" % i, case) for i, (_, case) in enumerate(extra_cases())]
    with open(os.path.join(directory, "order_nested.kvor"), "w", encoding="utf-8") as f:
        f.write("// several forms that need statements in one expression\n")
        f.write(build_program(cases, False))


def main():
    return run_generated(write_cases, "kvor-order-table-")


if __name__ == "__main__":
    sys.exit(main())
