#!/usr/bin/env python3
"""examples/debug/dbgsample.kvor built with --debug: run alone it prints its five
lines; run with KVOR_DBG_PIPE naming a socket, its runtime agent connects and sends
exactly the handshake the sample's metadata describes, holds the program until
"continue", and the program then ends normally.

usage: handshake_test.py --kvorc PATH
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DBGSAMPLE = os.path.join(os.path.dirname(os.path.dirname(HERE)), "examples", "debug", "dbgsample.kvor")
FIVE_LINES = b"fat(5) = 120\ncalc = 7\narr[1] = 20\nglobal = 42\nhello\n"
NO_SLOT = "18446744073709551615"  # -1 as the agent writes it


def expected_handshake(file):
    lines = ["ready", "meta 3 2 0",
             "fn 0 Fator %s 3 4" % file,
             "loc 0 n int 8 2 int", "loc 0 r int 16 0 int", "loc 0 i int 24 0 int",
             "trp 0 6", "trp 0 7", "trp 0 8", "trp 0 10",
             "fn 1 Calc %s 4 3" % file,
             "loc 1 a float 8 2 float", "loc 1 b float 16 2 float", "loc 1 x float 24 0 float",
             "loc 1 y float 32 0 float",
             "trp 1 14", "trp 1 15", "trp 1 16",
             "fn 2 Main %s 4 18" % file,
             "loc 2 num int 8 0 int", "loc 2 fat int 16 0 int", "loc 2 d float 24 0 float",
             "loc 2 arr int[3] 48 4 int[3]"]
    lines += ["trp 2 %d" % line for line in range(20, 38)]
    # Each variable ends with its type as the program writes it.
    lines += ["gbl GLOBAL int %s int" % NO_SLOT, "gbl MSG string %s string" % NO_SLOT, "metaend"]
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvorc", required=True)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="kvor-dbgsample-")
    try:
        shutil.copy(DBGSAMPLE, work)
        subprocess.run([os.path.abspath(args.kvorc), "dbgsample.kvor", "--debug"], cwd=work, check=True,
                       stdout=subprocess.DEVNULL, timeout=900)
        alone = subprocess.run(["./dbgsample"], cwd=work, capture_output=True, timeout=30)
        assert (alone.returncode, alone.stdout) == (0, FIVE_LINES), alone

        path = os.path.join(work, "dbg.sock")
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(path)
        server.listen(1)
        server.settimeout(30)
        env = dict(os.environ, KVOR_DBG_PIPE=path)
        proc = subprocess.Popen(["./dbgsample"], cwd=work, env=env, stdout=subprocess.PIPE)
        try:
            conn, _ = server.accept()
            conn.settimeout(30)
            reader = conn.makefile("rb")
            got = []
            while not got or got[-1] != "metaend":
                line = reader.readline()
                assert line, "the agent closed the socket after %r" % got
                got.append(line.decode().rstrip("\n"))
            want = expected_handshake("dbgsample.kvor")
            if got != want:
                import difflib
                sys.stderr.write("\n".join(difflib.unified_diff(want, got, "expected", "agent", lineterm="")) + "\n")
                return 1
            conn.sendall(b"continue\n")
            out, _ = proc.communicate(timeout=30)
            assert (proc.returncode, out) == (0, FIVE_LINES), (proc.returncode, out)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        print("dbgsample: run alone and under the agent, handshake as expected")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
