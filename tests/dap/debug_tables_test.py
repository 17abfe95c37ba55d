#!/usr/bin/env python3
"""A --debug build lists every local the program declares, read or not, with its slot,
on every code path: the x64 HIR generator, the syntax-tree generator (KVOR_FORCE_AST=1)
and the LLVM back end. The tables are read as the debugger reads them: through the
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
PROGRAM = """void Main() {
    int n = 4;
    bool ok = true;
    char ch = 'x';
    println(n);
}
"""
X64_LOCALS = ["loc 0 n int 8 0", "loc 0 ok bool 16 0", "loc 0 ch char 24 0"]
# The LLVM back end keeps one address word per named variable in the function's debug
# frame: slot k is written as frame offset -8*k with flag 1 (the slot holds an address).
LLVM_LOCALS = ["loc 0 n int 0 1", "loc 0 ok bool %d 1" % (2**64 - 8), "loc 0 ch char %d 1" % (2**64 - 16)]
PATHS = [
    ("x64 (HIR)", [], {}, X64_LOCALS),
    ("x64 (syntax tree)", [], {"KVOR_FORCE_AST": "1"}, X64_LOCALS),
    ("LLVM", ["--backend", "llvm"], {}, LLVM_LOCALS),
]


def handshake(work, exe):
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
        assert (proc.returncode, out) == (0, b"4\n"), (proc.returncode, out)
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
        with open(os.path.join(work, "unread.kvor"), "w") as f:
            f.write(PROGRAM)
        for index, (name, words, env, want) in enumerate(PATHS):
            exe = "unread_%d" % index
            subprocess.run([kvorc, "unread.kvor", "--debug", "-o", exe] + words, cwd=work, check=True,
                           stdout=subprocess.DEVNULL, env=dict(os.environ, **env), timeout=120)
            got = [line for line in handshake(work, os.path.join(work, exe)) if line.startswith("loc ")]
            if got != want:
                sys.stderr.write("%s: locals of Main\n  expected %r\n  agent    %r\n" % (name, want, got))
                failures += 1
        if failures:
            return 1
        print("every declared local is listed with its slot on x64 (HIR and syntax tree) and LLVM")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
