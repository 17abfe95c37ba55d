#!/usr/bin/env python3
"""Stores through `ref` and `out` arguments are seen by the collector on every code path.

One generated program holds a case for each store path: the argument's mode (ref, out)
x what the argument names (an object's field, a field of an object a large list's item
holds, a global, a field of a struct inside an object, a local) x what the callee does
after its store (returns, allocates until collections run and then returns, throws).
The holder is made old before the call; the callee stores a young string. Each case
prints what its target holds after more collections. The model: the store lands before
any way out of the callee, so every target holds the callee's string whatever the callee
does next. Built by x64 from HIR, the syntax-tree generator and LLVM at -O0 and -O2,
and run under the collector's torture settings, whose heap verifier ends the program
with status 3 at an old block that names a young one unrecorded.

  ref_store_barriers.py KVORC OUT_DIR
"""
import os
import subprocess
import sys

PATHS = {
    "x64": ([], {}),
    "ast": ([], {"KVOR_FORCE_AST": "1"}),
    "llvm_O0": (["--backend", "llvm", "-O0"], {}),
    "llvm_O2": (["--backend", "llvm", "-O2"], {}),
}
TORTURE = {"KVOR_GC_VERIFY": "1", "KVOR_GC_NOCACHE": "1", "KVOR_GC_ALLOC_THRESHOLD": "1", "KVOR_GC_PROMO_AGE": "1"}
MODES = ("ref", "out")
# name -> (set-up making the holder, the argument's place)
TARGETS = {
    "field": ('Box b = new Box(); b.f = "a";', "b.f"),
    "item_field": ('list<Box> lb; for (int i = 0; i < 1200; i++) { Box x = new Box(); x.f = "i" + i; lb.Add(x); }',
                   "lb[5].f"),
    "global": ('g = "a";', "g"),
    "struct_field": ('Outer o = new Outer(); o.p.s = "a";', "o.p.s"),
    "local": ('string loc = "a";', "loc"),
}
# name -> what the callee does after its store
BEHAVIOURS = {
    "returns": "",
    "churns": "churn(300);",
    "throws": 'churn(100); throw "t" + k;',
}
PRELUDE = """class Box { string f; int pad; }
struct Pair { string s; int n; }
class Outer { Pair p; int q; }
string g = "g0";
int churn(int k) {
    int t = 0;
    for (int i = 0; i < k; i++) { string junk = "junk" + i; t += str_len(junk) % 2; }
    return t;
}
"""


def cases():
    k = 0
    for mode in MODES:
        for target in TARGETS:
            for behaviour in BEHAVIOURS:
                k += 1
                yield f"{mode}_{target}_{behaviour}", mode, target, behaviour, k


def expected_value(k):
    """The model: the callee's store is the target's value on every way out."""
    return f"v{k}"


def program():
    out = [PRELUDE]
    for mode in MODES:
        for behaviour, tail in BEHAVIOURS.items():
            out.append(f"void {mode}_{behaviour}({mode} string s, int k) {{ s = \"v\" + k; {tail} }}\n")
    names = []
    for name, mode, target, behaviour, k in cases():
        setup, place = TARGETS[target]
        out.append(f"void case_{name}() {{\n    {setup}\n    churn(200);\n"
                   f"    try {{ {mode}_{behaviour}({mode} {place}, {k}); }} catch (string e) {{ }}\n"
                   f"    churn(200);\n    println(\"{name} \", {place});\n}}\n")
        names.append(name)
    out.append("void Main() {\n" + "".join(f"    case_{n}();\n" for n in names) + "}\n")
    return "".join(out)


def main():
    kvorc, out_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    os.makedirs(out_dir, exist_ok=True)
    source = os.path.join(out_dir, "ref_stores.kvor")
    with open(source, "w") as f:
        f.write(program())
    want = [f"{name} {expected_value(k)}" for name, _, _, _, k in cases()]
    failures = []
    for path, (flags, extra) in PATHS.items():
        exe = os.path.join(out_dir, "ref_stores_" + path)
        r = subprocess.run([kvorc, source, "-o", exe] + flags, env=dict(os.environ, **extra), capture_output=True,
                           text=True)
        if r.returncode != 0:
            sys.exit(f"{path}: build failed\n{r.stdout}{r.stderr}")
        for setting, env in (("plain", {}), ("torture", TORTURE)):
            run_env = {k: v for k, v in os.environ.items() if not k.startswith("KVOR_GC_")}
            run_env.update(env)
            run = subprocess.run([exe], env=run_env, capture_output=True, text=True, timeout=600)
            got = run.stdout.splitlines()
            wrong = [f"  want {w!r}, got {g!r}" for w, g in zip(want, got) if w != g]
            if run.returncode != 0 or len(got) != len(want) or wrong:
                failures.append(f"{path} {setting}: exit status {run.returncode}, {len(got)} of {len(want)} lines\n"
                                + "\n".join(wrong[:10]) + "\n" + run.stderr[-600:])
            else:
                print(f"{path} {setting}: {len(want)} store paths hold")
    if failures:
        sys.exit("\n".join(failures))


if __name__ == "__main__":
    main()
