#!/usr/bin/env python3
"""One debugger session on examples/debug/dbgsample.kvor built with --debug by each back
end: this script plays the debug adapter's side of the agent's socket (handshake
tables, a breakpoint, locals and globals read and written, next and stepin, a watch
that pauses, a log point) and checks that the LLVM build answers as the x64 build does.
Then steps and breakpoints across caught throws (programs/caught_throw.kvor), which
both builds must answer as written here, and the names and files of generic instances
and lifted bodies in the tables of both builds (programs/generics.kvor).
Frame bases, addresses and frame offsets are each back end's own; everything is
compared after naming locals by their names.

usage: llvm_debug_session_test.py --kvorc PATH
"""
import argparse
import difflib
import os
import shutil
import socket
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DBGSAMPLE = os.path.join(os.path.dirname(os.path.dirname(HERE)), "examples", "debug", "dbgsample.kvor")
CAUGHT_THROW_PROGRAM = os.path.join(HERE, "programs", "caught_throw.kvor")
TIMEOUT = 30


class Agent:
    """The program under the agent, held after its handshake."""

    def __init__(self, work, exe):
        self.path = os.path.join(work, exe + ".sock")
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(self.path)
        server.listen(1)
        server.settimeout(TIMEOUT)
        env = dict(os.environ, KVOR_DBG_PIPE=self.path)
        self.proc = subprocess.Popen(["./" + exe], cwd=work, env=env, stdout=subprocess.PIPE)
        self.conn, _ = server.accept()
        server.close()
        self.conn.settimeout(TIMEOUT)
        self.reader = self.conn.makefile("rb")
        self.functions = {}  # name -> (index, {local: (offset, type)})
        self.handshake = self.read_handshake()

    def line(self):
        raw = self.reader.readline()
        assert raw, "the agent closed the socket"
        return raw.decode().rstrip("\n")

    def read_handshake(self):
        lines = []
        names = {}
        while not lines or lines[-1] != "metaend":
            lines.append(self.line())
        shown = []
        for line in lines:
            words = line.split(" ")
            if words[0] == "fn":
                names[words[1]] = words[2]
                self.functions[words[2]] = (int(words[1]), {})
                shown.append(" ".join(words[:4]))  # the counts differ with the trap rule
            elif words[0] == "loc":
                fn = names[words[1]]
                # The offset comes unsigned; the adapter sends it back signed.
                offset = int(words[4])
                self.functions[fn][1][words[2]] = (offset - (1 << 64) if offset >= 1 << 63 else offset, words[3])
                # Offsets and the pointer bit are the back end's frame layout; the
                # parameter bit is the program's.
                shown.append("loc %s %s %s param=%d" % (fn, words[2], words[3], (int(words[5]) >> 1) & 1))
            elif words[0] == "trp":
                continue
            else:
                shown.append(line)
        return shown

    def send(self, command):
        self.conn.sendall((command + "\n").encode())

    def ask(self, command):
        self.send(command)
        return self.line()

    def report(self):
        """A pause report: its head, and the frames as (function, line, base)."""
        head = self.line().split(" ")
        assert head[0] == "paused", head
        frames = []
        for _ in range(int(head[2])):
            words = self.line().split(" ")
            frames.append((int(words[1]), int(words[2]), words[3]))
        tag = head[3] if len(head) > 3 else ""
        extra = self.line() if tag in ("wp", "excp") else ""
        return tag, frames, extra


def session(work, exe):
    """The transcript of the session on `exe`, and the program's output."""
    agent = Agent(work, exe)
    out = list(agent.handshake)
    fn_name = {index: name for name, (index, _) in agent.functions.items()}
    frames = []
    try:
        def stop(command):
            agent.send(command)
            tag, got, extra = agent.report()
            frames[:] = got
            out.append("%s -> paused %s %s %s" % (command, tag or "-",
                                                    [(fn_name[f], line) for f, line, _ in reversed(got)], extra))

        def local(name):
            f, _, base = frames[-1]
            return "%d %s %s" % (f, base, name)

        def read(name):
            out.append("read %s -> %s" % (name, agent.ask("read " + local(name))))

        def bp(fn, line, flag=1, log=""):
            reply = agent.ask("bpx %d %d %d%s" % (agent.functions[fn][0], line, flag, " " + log if log else ""))
            out.append("bpx %s %d %d %s -> %s" % (fn, line, flag, log, reply))

        # A breakpoint in Fator's loop: locals and globals read and written.
        bp("Fator", 8)
        stop("continue")
        for name in ("n", "r", "i"):
            read(name)
        out.append("write r -> " + agent.ask("write %s a" % local("r")))
        read("r")
        for name in ("GLOBAL", "MSG"):
            reply = agent.ask("readgbl " + name)
            if name == "MSG" and reply.startswith("rvar "):
                reply = agent.ask("readstr " + reply[5:])
            out.append("readgbl %s -> %s" % (name, reply))
        out.append("writegbl GLOBAL -> " + agent.ask("writegbl GLOBAL 2b"))
        out.append("readgbl GLOBAL -> " + agent.ask("readgbl GLOBAL"))
        # The next hit sees the written r: 10 * 2.
        stop("continue")
        read("r")
        read("i")
        bp("Fator", 8, 0)
        # Round the loop one pass a step, to the return, then back in Main.
        stop("next")
        read("i")
        stop("next")
        stop("next")
        read("i")
        read("r")
        stop("next")
        read("fat")
        # Into Calc from Main; a watch on Calc's y, set before y is stored, pauses at
        # the statement after the store.
        stop("stepin")
        read("a")
        read("b")
        calc, calc_locals = agent.functions["Calc"]
        out.append("wploc Calc y -> " + agent.ask("wploc %d %d 1" % (calc, calc_locals["y"][0])))
        stop("continue")
        read("x")
        read("y")
        out.append("wploc Calc y off -> " + agent.ask("wploc %d %d 0" % (calc, calc_locals["y"][0])))
        stop("next")
        read("d")
        # A log point prints Main's locals as the program passes it.
        bp("Main", 31, 1, "d={d} num={num}")
        agent.send("continue")
        output, _ = agent.proc.communicate(timeout=TIMEOUT)
        out.append("exit %d" % agent.proc.returncode)
        return out, output.decode()
    finally:
        if agent.proc.poll() is None:
            agent.proc.kill()
            agent.proc.wait()
        agent.conn.close()


def caught_throw_session(work, exe):
    """Steps and breakpoints across throws that a caller catches (programs/caught_throw.kvor):
    each stop as its frames, innermost first, by function name and runtime line."""
    agent = Agent(work, exe)
    fn_name = {index: name for name, (index, _) in agent.functions.items()}
    out = []
    try:
        def stop(command):
            agent.send(command)
            _, got, _ = agent.report()
            out.append("%s -> %s" % (command, [(fn_name[f], line) for f, line, _ in reversed(got)]))

        def bp(fn, line, flag=1):
            out.append("bpx %s %d %d -> %s" % (fn, line, flag, agent.ask("bpx %d %d %d" % (agent.functions[fn][0], line, flag))))

        bp("Main", 16)
        for command in ("continue", "next", "continue", "stepin", "next", "next", "continue", "stepin", "stepout"):
            stop(command)
        bp("Main", 16, 0)
        bp("later", 2)
        stop("continue")
        agent.send("continue")
        output, _ = agent.proc.communicate(timeout=TIMEOUT)
        out.append("exit %d %r" % (agent.proc.returncode, output.decode()))
        return out
    finally:
        if agent.proc.poll() is None:
            agent.proc.kill()
            agent.proc.wait()
        agent.conn.close()


# Round 0 steps over the call that throws, round 1 over the throw itself, round 2 out of
# the function that throws: each ends on the catch block's first line (18), in Main alone.
CAUGHT_THROW = [
    "bpx Main 16 1 -> ok",
    "continue -> [('Main', 16)]",
    "next -> [('Main', 18)]",
    "continue -> [('Main', 16)]",
    "stepin -> [('risky', 7), ('Main', 16)]",
    "next -> [('risky', 8), ('Main', 16)]",
    "next -> [('Main', 18)]",
    "continue -> [('Main', 16)]",
    "stepin -> [('risky', 7), ('Main', 16)]",
    "stepout -> [('Main', 18)]",
    "bpx Main 16 0 -> ok",
    "bpx later 2 1 -> ok",
    "continue -> [('later', 2), ('Main', 21)]",
    "exit 0 '8\\n'",
]


def function_places(work, exe):
    """The functions of the handshake as (name, file name), in index order."""
    agent = Agent(work, exe)
    try:
        places = []
        for line in agent.handshake:
            words = line.split(" ")
            if words[0] == "fn":
                places.append((words[2].replace("\\s", " "), os.path.basename(words[3])))
        return places
    finally:
        agent.proc.kill()
        agent.proc.wait()
        agent.conn.close()


# programs/generics.kvor with programs/coll.kvor: instances named as written, an imported
# module's functions behind its name, lifted bodies in the file they are written in.
GENERIC_PLACES = [
    ("coll.mapSum", "coll.kvor"), ("coll.twiceAll", "coll.kvor"), ("coll.later", "coll.kvor"),
    ("Main", "generics.kvor"), ("largest<int>", "generics.kvor"), ("largest<double>", "generics.kvor"),
    ("largest<u64>", "generics.kvor"), ("Box<int>.Get", "generics.kvor"), ("Box<string>.Get", "generics.kvor"),
    ("coll.Stack<int>.Push", "coll.kvor"), ("coll.Stack<string>.Push", "coll.kvor"),
    ("Pair<string, int>.Second", "generics.kvor"), ("coll.twiceAll [lambda linha 19]", "coll.kvor"),
    ("coll.later [spawn linha 26]", "coll.kvor"), ("Main [lambda linha 42]", "generics.kvor"),
]


# What the session must show whichever back end built the program: the written r and
# GLOBAL read back and used, the watch pausing after y's store, the log point's line in
# the program's output.
MUST_SHOW = ["read r -> rvar a", "readgbl GLOBAL -> rvar 2b", "read r -> rvar 14", "read r -> rvar 4b0",
             "continue -> paused wp [('Calc', 16), ('Main', 22)] wp 0", "read y -> rvar 4010000000000000",
             "exit 0"]
OUTPUT = "fat(5) = 1200\ncalc = 7\narr[1] = d=7 num=5\n20\nglobal = 43\nhello\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvorc", required=True)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="kvor-llvm-debug-")
    try:
        shutil.copy(DBGSAMPLE, work)
        results = {}
        for backend in ("x64", "llvm"):
            exe = "dbg_" + backend
            subprocess.run([os.path.abspath(args.kvorc), "dbgsample.kvor", "--debug", "--backend", backend, "-o", exe],
                           cwd=work, check=True, stdout=subprocess.DEVNULL, timeout=900)
            results[backend] = session(work, exe)
        x64, llvm = results["x64"], results["llvm"]
        missing = [line for line in MUST_SHOW if line not in x64[0]]
        if missing or x64[1] != OUTPUT:
            sys.stderr.write("x64 session:\n%s\n%s\nmissing: %r\n" % ("\n".join(x64[0]), x64[1], missing))
            return 1
        if x64 != llvm:
            diff = difflib.unified_diff(x64[0] + x64[1].splitlines(), llvm[0] + llvm[1].splitlines(), "x64", "llvm",
                                        lineterm="")
            sys.stderr.write("\n".join(diff) + "\n")
            return 1
        print("\n".join(x64[0]))
        print(x64[1], end="")
        print("dbgsample: the LLVM --debug build answers the session as the x64 build does")
        shutil.copy(CAUGHT_THROW_PROGRAM, work)
        for backend in ("x64", "llvm"):
            exe = "throw_" + backend
            subprocess.run([os.path.abspath(args.kvorc), "caught_throw.kvor", "--debug", "--backend", backend, "-o", exe],
                           cwd=work, check=True, stdout=subprocess.DEVNULL, timeout=900)
            got = caught_throw_session(work, exe)
            if got != CAUGHT_THROW:
                diff = difflib.unified_diff(CAUGHT_THROW, got, "expected", backend, lineterm="")
                sys.stderr.write("caught_throw:\n" + "\n".join(diff) + "\n")
                return 1
        print("caught_throw: both back ends unwind the debugger's frames with the throw")
        for name in ("generics.kvor", "coll.kvor"):
            shutil.copy(os.path.join(HERE, "programs", name), work)
        for backend in ("x64", "llvm"):
            exe = "generics_" + backend
            subprocess.run([os.path.abspath(args.kvorc), "generics.kvor", "--debug", "--backend", backend, "-o", exe],
                           cwd=work, check=True, stdout=subprocess.DEVNULL, timeout=900)
            got = function_places(work, exe)
            if sorted(got) != sorted(GENERIC_PLACES):
                sys.stderr.write("generics, %s:\n%s\n" % (backend, "\n".join(map(repr, got))))
                return 1
        print("generics: both back ends name and place the functions as the program writes them")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
