#!/usr/bin/env python3
"""Stands in for a debug-built program: what it does with the debug socket named in
KVOR_DBG_PIPE is chosen by FAKE_TARGET_MODE (read when it starts):
  exit      ends at once with status 3, never connecting
  silent    connects and says nothing until the socket closes
  absurd    sends a handshake whose counts are absurd, then waits for "quit"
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
buffer = b""
while True:
    data = sock.recv(4096)
    if not data:
        break
    buffer += data
    if b"quit\n" in buffer:
        break
sys.exit(0)
