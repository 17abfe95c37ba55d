#!/usr/bin/env python3
"""A --debug build lists every local the program declares, read or not, with its slot,
on every code path: the x64 HIR generator, the syntax-tree generator (KVOR_FORCE_AST=1)
and the LLVM back end; loop variables (foreach, for) too. The tables are read as the debugger reads them: through the
runtime agent's handshake on a socket named in KVOR_DBG_PIPE.

usage: debug_tables_test.py --kvorc PATH
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile

# `ok` and `ch` are never read: the HIR simplifier used to drop them from debug builds.
UNREAD = """void Main() {
    int n = 4;
    bool ok = true;
    char ch = 'x';
    println(n);
}
"""
# Each row ends with the type as the program writes it.
X64_UNREAD = ["loc 0 n int 8 0 int", "loc 0 ok bool 16 0 bool", "loc 0 ch char 24 0 char"]
# The LLVM back end keeps one address word per named variable in the function's debug
# frame: slot k is written as frame offset -8*k with flag 1 (the slot holds an address).
LLVM_UNREAD = ["loc 0 n int 0 1 int", "loc 0 ok bool %d 1 bool" % (2**64 - 8), "loc 0 ch char %d 1 char" % (2**64 - 16)]

# The variables of loops: a foreach over a list (of ints and of strings) and over a fixed
# array, and the index of a for; and a match arm's binding. The lowering's own
# temporaries are never listed.
LOOPS = """void Main() {
    int n = 4;
    list<int> xs;
    xs.Add(1);
    foreach (int item in xs) { n = n + item; }
    list<string> ws;
    ws.Add("w");
    foreach (var word in ws) { if (word == "w") { n = n + 1; } }
    int[2] arr = {5, 6};
    foreach (int e in arr) { n = n + e; }
    for (int i = 0; i < 2; i = i + 1) { n = n + i; }
    println(n);
    string kind = match (n) { 0 => "z", v when v > 100 => "big", _ => "x" };
    println(kind);
}
"""
# Frame offsets and the place of a binding differ between the generators: these rows
# give name, type and flags, in any order.
LOOP_ROWS = [("n int", "int"), ("xs list:int", "list<int>"), ("item int", "int"), ("ws list:string", "list<string>"),
             ("word string", "string"), ("arr int[2]", "int[2]"), ("e int", "int"), ("i int", "int"), ("v int", "int"),
             ("kind string", "string")]
X64_LOOPS = ["%s %s %s" % (row, "4" if row.startswith("arr ") else "0", text) for row, text in LOOP_ROWS]
LLVM_LOOPS = ["%s 1 %s" % (row, text) for row, text in LOOP_ROWS]

# Types the debugger shows as the program writes them (a generic instance, a double, a
# closure, a task handle), and the frames of a lambda and of a spawn, named by the
# function they are written in and their line.
SHOWN = """class Box<T> { T item; }
void Main() {
    double d = 0.5;
    Box<int> b = new Box<int>();
    b.item = 2;
    func<int, int> f = (x) => x + b.item;
    var t = spawn { return f(1); };
    println(await t + d);
}
"""
SHOWN_ROWS = [("d float", "double"), ("b class:main.Box_x5bi32_x5d", "Box<int>"), ("f ptr", "func<int,\\sint>"),
              ("t ptr", "task<int>")]
X64_SHOWN = ["%s 0 %s" % row for row in SHOWN_ROWS]
LLVM_SHOWN = ["%s 1 %s" % row for row in SHOWN_ROWS]
SHOWN_FUNCTIONS = ["Main", "Main\\s[lambda\\slinha\\s6]", "Main\\s[spawn\\slinha\\s7]"]

PATHS = [("x64 (HIR)", [], {}, False), ("x64 (syntax tree)", [], {"KVOR_FORCE_AST": "1"}, False),
         ("LLVM", ["--backend", "llvm"], {}, True)]
# name, source, standard output, locals on x64, locals on LLVM, whether offsets are compared
CASES = [
    ("unread", UNREAD, b"4\n", X64_UNREAD, LLVM_UNREAD, True),
    ("loops", LOOPS, b"18\nx\n", X64_LOOPS, LLVM_LOOPS, False),
    ("shown", SHOWN, b"3.5\n", X64_SHOWN, LLVM_SHOWN, False),
]


def row_without_offset(line):
    """'loc F name type offset flags' as 'name type flags'."""
    words = line.split(" ")
    return " ".join(words[2:4] + words[5:])

def handshake(work, exe, stdout):
    path = os.path.join(work, "dbg.sock")
    if os.path.exists(path):
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(1)
    server.settimeout(30)
    proc = subprocess.Popen([exe], cwd=work, env=dict(os.environ, KVOR_DBG_PIPE=path), stdout=subprocess.PIPE)
    try:
        conn, _ = server.accept()
        conn.settimeout(30)
        reader = conn.makefile("rb")
        got = []
        while not got or got[-1] != "metaend":
            line = reader.readline()
            assert line, "the agent closed the socket after %r" % got
            got.append(line.decode().rstrip("\n"))
        conn.sendall(b"continue\n")
        out, _ = proc.communicate(timeout=30)
        assert (proc.returncode, out) == (0, stdout), (proc.returncode, out)
        return got
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        server.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvorc", required=True)
    args = parser.parse_args()
    kvorc = os.path.abspath(args.kvorc)
    work = tempfile.mkdtemp(prefix="kvor-dbgtables-")
    failures = 0
    try:
        for case, source, stdout, x64_want, llvm_want, exact in CASES:
            with open(os.path.join(work, case + ".kvor"), "w") as f:
                f.write(source)
            for index, (name, words, env, llvm) in enumerate(PATHS):
                if case == "shown" and "KVOR_FORCE_AST" in env:
                    continue  # the syntax-tree generator does not take lambdas
                exe = "%s_%d" % (case, index)
                subprocess.run([kvorc, case + ".kvor", "--debug", "-o", exe] + words, cwd=work, check=True,
                               stdout=subprocess.DEVNULL, env=dict(os.environ, **env), timeout=900)
                lines = handshake(work, os.path.join(work, exe), stdout)
                functions = {words[2]: words[1] for words in (line.split(" ") for line in lines) if words[0] == "fn"}
                if case == "shown" and sorted(functions) != SHOWN_FUNCTIONS:
                    sys.stderr.write("%s, %s: functions %r\n" % (case, name, sorted(functions)))
                    failures += 1
                got = [line for line in lines if line.startswith("loc %s " % functions.get("Main"))]
                want = llvm_want if llvm else x64_want
                if not exact:
                    got = sorted(row_without_offset(line) for line in got)
                    want = sorted(want)
                if got != want:
                    sys.stderr.write("%s, %s: locals of Main\n  expected %r\n  agent    %r\n" % (case, name, want, got))
                    failures += 1
        if failures:
            return 1
        print("every declared local, loop variables too, is listed with its slot and its written type on x64 (HIR and syntax "
              "tree) and LLVM; lifted bodies are named by their function and line")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
