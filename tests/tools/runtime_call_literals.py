#!/usr/bin/env python3
"""The generators name a runtime function through its row of the runtime function table.

Every runtime function the language calls has one row in sema/stdlib_table.def; the
middle end and both back ends name it by the row's identity (Builtin::ListNew) and read
its symbol from the row, so a function is described once and no symbol is written in
both back ends. This check reads every string literal of the .h and .cpp files under
middle/, x64/ and llvm/ of the source root and fails on

  - a literal that is a runtime symbol by itself ("kvor_list_new"), whether or not the
    table has a row for it (a new runtime function gets a row, not a literal);
  - a literal that writes a call of a row's function ("call kvor_gc_poll",
    "@kvor_exc_begin(").

A literal ending in '_' is the prefix of generated names ("kvor_crt_" + name), not a
function. The few literals with a reason to stay are listed in ALLOWED, each with it; an
allowance that matches nothing any more is reported, so the list shrinks with the code.

usage: runtime_call_literals.py SOURCE_ROOT [--plant]
  --plant  check a copy of the tree with one offence planted in each generator and
           exit 0 only when every planted offence is reported (the check's own test).
Exit status 0 when no literal names a runtime function, 1 with one line per offence.
"""
import os
import re
import shutil
import sys
import tempfile

DIRECTORIES = ("middle", "x64", "llvm")
TOKEN = re.compile(r'"(?:[^"\\\n]|\\.)*"|//[^\n]*|/\*.*?\*/|\'(?:[^\'\\\n]|\\.)*\'', re.S)
ROW = re.compile(r'^KVOR_BUILTIN(?:_AT)?\(\s*\w+\s*,\s*"[^"]*"\s*,\s*\([^)]*\)\s*,\s*\w+\s*,\s*"(\w+)"', re.M)
WHOLE = re.compile(r'^"(kvor_\w*[^_"\W])"$')
CALLED = re.compile(r'(?:\bcall\s+@?|@)(kvor_\w+)\s*\(|\bcall\s+(kvor_\w+)\s*"?$')

# (file under the source root, symbol): why the literal stays.
ALLOWED = {
    ("middle/null_operands.h", "kvor_null_guard"):
        "a marker call of the lowering that each back end emits as its own null test; no runtime function",
    ("llvm/object_plugin.h", "kvor_llvm_emit_object"): "an entry point of the LLVM plugin, looked up by name",
    ("llvm/object_plugin.h", "kvor_llvm_add_safepoint_polls"): "an entry point of the LLVM plugin, looked up by name",
    ("llvm/safepoint_polls_plugin.cpp", "kvor_gc_stop_requested"): "a runtime variable, read by the poll",
    ("llvm/safepoint_polls_plugin.cpp", "kvor_gc_poll"):
        "the LLVM plugin is a module of its own that does not link the table",
}


def row_symbols(root):
    with open(os.path.join(root, "sema", "stdlib_table.def"), encoding="utf-8") as f:
        return set(ROW.findall(f.read()))


def sources(root):
    for directory in DIRECTORIES:
        for dirpath, dirs, files in os.walk(os.path.join(root, directory)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith((".h", ".cpp")):
                    path = os.path.join(dirpath, name)
                    yield os.path.relpath(path, root).replace(os.sep, "/"), path


def check(root):
    """(offences, allowances used)."""
    rows = row_symbols(root)
    found, used = [], set()
    for relative, path in sources(root):
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for token in TOKEN.finditer(text):
            literal = token.group(0)
            if not literal.startswith('"'):
                continue
            named = set()
            whole = WHOLE.match(literal)
            if whole:
                named.add(whole.group(1))
            for call in CALLED.finditer(literal[1:-1]):
                symbol = call.group(1) or call.group(2)
                if symbol in rows:
                    named.add(symbol)
            for symbol in sorted(named):
                if (relative, symbol) in ALLOWED:
                    used.add((relative, symbol))
                    continue
                line = text.count("\n", 0, token.start()) + 1
                why = "the row's identity" if symbol in rows else "a row of sema/stdlib_table.def"
                found.append(f"{relative}:{line}: runtime function {symbol} named by a literal ({literal}); use {why}")
    return found, used


def planted(root):
    """Plants one offence per generator in a copy of the tree; 0 when all are reported."""
    plants = {
        "x64/planted_offence.cpp": 'void f() { emitRuntimeCall("kvor_list_new"); }\n',
        "llvm/planted_offence.cpp": 'void f() { emit("call void @kvor_gc_poll()"); }\n',
        "middle/planted_offence.cpp": 'void f() { makeRuntimeCall("kvor_brand_new_function", args, t); }\n',
    }
    with tempfile.TemporaryDirectory() as temp:
        copy = os.path.join(temp, "src")
        os.makedirs(os.path.join(copy, "sema"))
        shutil.copy(os.path.join(root, "sema", "stdlib_table.def"), os.path.join(copy, "sema"))
        for relative, body in plants.items():
            os.makedirs(os.path.dirname(os.path.join(copy, relative)), exist_ok=True)
            with open(os.path.join(copy, relative), "w", encoding="utf-8") as f:
                f.write("// a comment naming \"kvor_list_new\" is no offence\n" + body)
        found, _ = check(copy)
    missed = [p for p in plants if not any(line.startswith(p + ":2:") for line in found)]
    for line in found:
        print(line)
    for p in missed:
        print(f"planted offence in {p} not reported", file=sys.stderr)
    return 1 if missed or len(found) != len(plants) else 0


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = sys.argv[1]
    if "--plant" in sys.argv[2:]:
        return planted(root)
    found, used = check(root)
    for line in found:
        print(line)
    for stale in sorted(set(ALLOWED) - used):
        print(f"note: allowance {stale[0]} {stale[1]} matches no literal any more; remove it")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
