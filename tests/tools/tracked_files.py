#!/usr/bin/env python3
"""Fails when a file tracked by git is a built file: an executable, object or archive
(ELF, `ar`, WebAssembly or LLVM bitcode by its first bytes), a file whose name is a
build output's (.o, .a, .so, .wasm, kvorc's temporary .tmp.s), or an
executable file that is no script (no "#!" line). Builds, tests and tools write their
outputs under the build directory or a temporary one; a built file in the tree is one
that a hand-run command left behind and a commit picked up.

  tracked_files.py ROOT

ROOT is the source tree; outside a git checkout (an unpacked archive) there is nothing
to check and the script exits 77 (skipped). Before the tree, the check runs on a small
repository of planted files, each of which it must refuse.
"""
import os
import subprocess
import sys
import tempfile

MAGIC = [(b"\x7fELF", "an ELF executable or object"), (b"!<arch>\n", "an archive"),
         (b"\0asm", "a WebAssembly module"), (b"BC\xc0\xde", "LLVM bitcode")]
OUTPUT_SUFFIXES = (".o", ".a", ".so", ".wasm", ".tmp.s")


def tracked(root):
    """The tracked files of ROOT as (path, mode) pairs, or None outside a checkout."""
    proc = subprocess.run(["git", "-C", root, "ls-files", "-s", "-z"], capture_output=True)
    if proc.returncode != 0:
        return None
    files = []
    for entry in proc.stdout.split(b"\0"):
        if entry:
            info, _, path = entry.partition(b"\t")
            files.append((os.fsdecode(path), info.split(b" ")[0]))
    return files


def why_built(root, path, mode):
    """Why the tracked file looks built, or None."""
    full = os.path.join(root, path)
    if not os.path.isfile(full) or os.path.islink(full):
        return None
    with open(full, "rb") as f:
        head = f.read(8)
    for magic, what in MAGIC:
        if head.startswith(magic):
            return what
    if path.endswith(OUTPUT_SUFFIXES):
        return "the name of a build output"
    if mode == b"100755" and not head.startswith(b"#!"):
        return "an executable that is no script"
    return None


def offences(root):
    files = tracked(root)
    if files is None:
        return None
    return ["%s: %s" % (path, why) for path, mode in files for why in [why_built(root, path, mode)] if why]


def planted_offences_found():
    """The check refuses each planted file of a scratch repository and passes its scripts."""
    with tempfile.TemporaryDirectory(prefix="kvor-tracked-") as repo:
        planted = {"prog": b"\x7fELF\x02\x01\x01" + b"\0" * 32, "lib/libx.a": b"!<arch>\nx",
                   "m.wasm.bin": b"\0asm\x01\0\0\0", "src/runtime/main.o": b"obj", "run.tmp.s": b"\t.text\n",
                   "tool": b"binary\n"}
        allowed = {"script.sh": b"#!/bin/sh\nexit 0\n", "notes.txt": b"ELF\n"}
        for name, data in {**planted, **allowed}.items():
            path = os.path.join(repo, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            if name in ("tool", "script.sh"):
                os.chmod(path, 0o755)
        subprocess.run(["git", "init", "-q", repo], check=True)
        subprocess.run(["git", "-C", repo, "add", "-f", "."], check=True)
        found = offences(repo)
    flagged = sorted(line.split(":")[0] for line in found or [])
    if flagged != sorted(planted):
        print("FAIL: the check flags %s among planted files, expected %s" % (flagged, sorted(planted)))
        return False
    return True


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = sys.argv[1]
    if tracked(root) is None:
        print("not a git checkout: nothing to check")
        return 77
    if not planted_offences_found():
        return 1
    found = offences(root)
    for line in found:
        print("FAIL: tracked built file %s" % line)
    print("%d tracked built files" % len(found))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
