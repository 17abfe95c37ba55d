#!/usr/bin/env python3
"""Stands in for a debug-built program: what it does with the debug socket named in
KVOR_DBG_PIPE is chosen by FAKE_TARGET_MODE (read when it starts):
  exit      ends at once with status 3, never connecting
  silent    connects and says nothing until the socket closes
  absurd    sends a handshake whose counts are absurd, then waits for "quit"
  stopper   functions f (locals x int, ok bool, s string, arr int[3]) and g, a global G; at
            "continue" it pauses in f called from g (outermost frame first) and
            answers reads, writes and "threads", each read of x behind a stray "ok"
            and "fail thread" that are no reply to it
  leaver    a handshake with one function; at "continue" it starts a process that
            keeps its standard output and error open for 10 minutes, prints "bye" and ends
  breaker   function f (locals x int, y int; statements on lines 1 to 600) and g (line
            700), a global G: a breakpoint table of 512 entries that answers "ok" when
            full, watches (y's is refused), each bpx reply behind a stray "ok 7" and
            "fail thread", each watch reply behind a stray "ok". Each "continue" takes
            the next item of FAKE_REPORTS (";"-separated, "|" for line ends): a report
            sent at once, "wait:" and a report sent when SIGUSR1 comes, or "late:" and
            a report sent 4 s later whatever comes; without one the program ends.
            Every command goes to the file FAKE_LOG, marked "RUNNING" when it
            arrives between a continue and the next report.
"""
import os
import socket
import sys

mode = os.environ.get("FAKE_TARGET_MODE", "exit")
if mode == "exit":
    sys.exit(3)
sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
sock.connect(os.environ["KVOR_DBG_PIPE"])
if mode == "absurd":
    lines = [
        "ready",
        "meta 2 1 2",
        "fn 0 huge f.kvor 99999999999999 1",      # refused: absurd local count
        "fn 0 negative f.kvor -5 1",               # refused: negative count
        "fn 0 ok f.kvor 1 1",
        "loc 0 x int 8 0",
        "loc 7 y int 8 0",                         # no such function
        "trp 0 3",
        "gbl G int 18446744073709551615",
        "cls 5000 Far 1",                          # refused: index out of range
        "cls 0 C 999999999999",                    # refused: absurd field count
        "fld 0 a int 0",                           # no class accepted yet
        "cls 0 C 1",
        "fld 0 a int 0",
        "fld 9 b int 0",                           # no such class
        "metaend",
    ]
    sock.sendall(("\n".join(lines) + "\n").encode())
if mode == "stopper":
    lines = ["ready", "meta 2 1 0", "fn 0 f prog.kvor 4 1", "loc 0 x int 8 0", "loc 0 ok bool 16 0",
             "loc 0 s string 24 0", "loc 0 arr int[3] 48 4", "trp 0 3", "fn 1 g lib/g.kvor 0 1", "trp 1 9",
             "gbl G int 18446744073709551615", "metaend"]
    sock.sendall(("\n".join(lines) + "\n").encode())
    values = {"x": 5, "ok": 1, "G": 42}
    reader = sock.makefile("rb")
    for raw in reader:
        words = raw.decode().rstrip("\n").split(" ")
        reply = None
        if words[0] == "continue":
            reply = "paused 4242 2\nframe 1 9 7ffe0\nframe 0 3 7ffd0"
        elif words == ["next"]:
            reply = "paused 4242 2 step\nframe 1 9 7ffe0\nframe 0 4 7ffd0"
        elif words[0] == "threads":
            reply = "ok\nthreads 2\nthread 4242 main\nthread 4243 w\\sx\\q\nthreadsend"
        elif words[0] == "read" and len(words) == 4 and words[2] == "7ffd0":
            name = words[3]
            if name == "s":
                reply = "rvar 5000"
            else:
                reply = "rvar %x" % (values[name] & (2**64 - 1)) if name in values else "rvar none"
                if name == "x":
                    reply = "ok\nfail thread\n" + reply
        elif words[0] == "base" and words[1:] == ["0", "7ffd0", "arr"]:
            reply = "rvar 6000"
        elif words[0] == "mem" and len(words) == 3 and words[2] == "1":
            reply = {"6000": "memok a", "6008": "memok 14", "6010": "memok 1e"}.get(words[1], "fail mem")
        elif words[0] == "readgbl" and len(words) == 2:
            reply = "rvar %x" % values[words[1]] if words[1] in values else "rvar none"
        elif words[0] == "readstr" and words[1:] == ["5000"]:
            reply = "rstr a\\sb"
        elif words[0] == "write" and len(words) == 5 and words[3] in values:
            values[words[3]] = int(words[4], 16)
            reply = "ok"
        elif words[0] == "writegbl" and len(words) == 3 and words[1] in values:
            values[words[1]] = int(words[2], 16)
            reply = "ok"
        elif words[0] == "quit":
            break
        else:
            reply = "fail unknown"
        sock.sendall((reply + "\n").encode())
    sys.exit(0)
if mode == "leaver":
    import subprocess
    lines = ["ready", "meta 1 0 0", "fn 0 f prog.kvor 0 1", "trp 0 3", "metaend"]
    sock.sendall(("\n".join(lines) + "\n").encode())
    reader = sock.makefile("rb")
    for raw in reader:
        if raw.startswith(b"continue"):
            subprocess.Popen(["sleep", "600"], close_fds=False)
            print("bye", flush=True)
            sys.exit(0)
        if raw.startswith(b"quit"):
            sys.exit(0)
    sys.exit(0)
if mode == "breaker":
    import select
    import signal
    import time
    reports = [r for r in os.environ.get("FAKE_REPORTS", "").split(";") if r]
    log = open(os.environ["FAKE_LOG"], "a")
    # Like the agent's pause request, a signal lasts until the next report.
    state = {"listening": True, "signalled": False, "waiting": None, "late": None}
    table = []
    watches = {}

    def note(text):
        log.write(text + "\n")
        log.flush()

    def report(text):
        state.update(listening=True, signalled=False, waiting=None, late=None)
        sock.sendall((text.replace("|", "\n") + "\n").encode())

    signals = {"raised": 0, "seen": 0}

    def interrupted(signum, frame):
        # Only a count: the loop logs and obeys it, so the handler never interrupts a write.
        signals["raised"] += 1

    signal.signal(signal.SIGUSR1, interrupted)
    # The adapter may interrupt as soon as it has the handshake.
    lines = ["ready", "meta 2 1 0", "fn 0 f prog.kvor 2 600", "loc 0 x int 8 0", "loc 0 y int 16 0"]
    lines += ["trp 0 %d" % n for n in range(1, 601)]
    lines += ["fn 1 g prog.kvor 0 1", "trp 1 700", "gbl G int 18446744073709551615", "metaend"]
    sock.sendall(("\n".join(lines) + "\n").encode())
    values = {"x": 4}

    def observe():
        while signals["seen"] < signals["raised"]:
            signals["seen"] += 1
            note("SIGUSR1")
            state["signalled"] = True

    def command(line):
        """Obeys one command; False when the program ends."""
        observe()  # a signal sent before this command came first
        note(("" if state["listening"] else "RUNNING ") + line)
        words = line.split(" ")
        reply = None
        if words[0] == "continue":
            state["listening"] = False
            if not reports:
                return False
            item = reports.pop(0)
            if item.startswith("wait:"):
                state["waiting"] = item[5:]
            elif item.startswith("late:"):
                state["late"] = (time.monotonic() + 4, item[5:])
            else:
                report(item)
        elif words[0] == "bpx" and len(words) >= 4:
            key = (words[1], words[2])
            if words[3] == "1" and key not in table and len(table) < 512:
                table.append(key)
            elif words[3] == "0" and key in table:
                table.remove(key)
            reply = "ok 7\nfail thread\nok"
        elif words[0] == "wploc" and len(words) == 4:
            slot = watches.setdefault(("loc",) + tuple(words[1:3]), len(watches) + 2)
            reply = "ok\n" + ("fail wploc" if words[2] == "16" else "ok %d" % slot)
        elif words[0] == "wpg" and len(words) == 3:
            reply = "ok\nok %d" % watches.setdefault(("gbl", words[1]), len(watches) + 2)
        elif words[0] == "read" and len(words) == 4:
            reply = "rvar %x" % values[words[3]] if words[3] in values else "rvar none"
        elif words[0] == "quit":
            return False
        else:
            reply = "fail unknown"
        if reply is not None:
            sock.sendall((reply + "\n").encode())
        return True

    pending = b""
    running = True
    while running:
        observe()
        if state["waiting"] is not None and state["signalled"]:
            report(state["waiting"])
        if state["late"] is not None and time.monotonic() >= state["late"][0]:
            report(state["late"][1])
        if not select.select([sock], [], [], 0.02)[0]:
            continue
        data = sock.recv(65536)
        if not data:
            break
        pending += data
        while running and b"\n" in pending:
            raw, pending = pending.split(b"\n", 1)
            running = command(raw.decode())
    note("table %d" % len(table))
    log.close()
    sys.exit(0)
buffer = b""
while True:
    data = sock.recv(4096)
    if not data:
        break
    buffer += data
    if b"quit\n" in buffer:
        break
sys.exit(0)
