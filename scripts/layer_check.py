#!/usr/bin/env python3
"""The layer rule of the compiler's library graph, checked on the sources.

Every library of compiler/src shares one include root, so an include that points up
the graph would compile silently. This script reads every .h, .cpp, .c and .def file
under the source root and checks each `#include "<dir>/..."` whose first directories
name a library against the table below: a library may include itself and the
libraries below it only (and the runtime's interface header and tables). It also fails on a file in a directory, or an include of a
directory, that the table does not know, so a new library must take its row here.

usage: layer_check.py [source root]   (default: compiler/src beside this script)
Exit status 0 when every include keeps the rule, 1 with one line per offence.
"""
import os
import re
import sys

# Each library directory (relative to the source root) with the libraries it links
# directly; the same graph as compiler/CMakeLists.txt. What a library may include is
# the closure of this relation.
DIRECT = {
    "platform": [],
    "foundation": ["platform"],
    "frontend": ["foundation"],
    "sema": ["frontend"],
    "middle": ["sema"],
    "x64": ["middle"],
    "llvm": ["middle"],
    "driver": ["x64", "llvm", "middle", "foundation"],
    "pkg": ["driver"],
    "lsp": ["driver"],
    "dap": ["driver"],
    "project": ["pkg", "driver"],
    "cli": ["lsp", "dap", "pkg", "project", "driver"],
    # The C runtime depends on nothing of the compiler; its own includes are relative
    # to its directory.
    "runtime": [],
}
# What every compiler library may read of the runtime: its exported interface and its
# X-macro tables (the ABI both sides must agree on).
RUNTIME_INTERFACE = re.compile(r"^runtime/(runtime_api\.h|.*\.def)$")
# Directories under the source root that are no library of their own.
NOT_LIBRARIES = {"messages"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c", ".def", ".inc")


def allowed_below(layer):
    seen = set()
    stack = [layer]
    while stack:
        current = stack.pop()
        if current in seen:
            continue
        seen.add(current)
        stack.extend(DIRECT[current])
    return seen


def layer_of(relative_path):
    """The longest table key that is a directory prefix of `relative_path`."""
    parts = relative_path.split("/")
    for n in range(len(parts) - 1, 0, -1):
        key = "/".join(parts[:n])
        if key in DIRECT:
            return key
    return None


def check(root):
    offences = []
    top_dirs = {d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d))}
    for dirpath, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            if rel.split("/")[0] in NOT_LIBRARIES:
                continue
            layer = layer_of(rel)
            if layer is None:
                offences.append("%s: the directory is not in the layer table" % rel)
                continue
            allowed = allowed_below(layer)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or "/" not in m.group(1):
                        continue
                    target = m.group(1)
                    if target.split("/")[0] not in top_dirs and layer_of(target) is None:
                        continue  # relative to the including file (the runtime's modules)
                    to = layer_of(target)
                    if to is None:
                        offences.append('%s:%d: includes "%s" from a directory not in the layer table'
                                        % (rel, number, target))
                    elif to not in allowed and not (to == "runtime" and RUNTIME_INTERFACE.match(target)):
                        offences.append('%s:%d: %s includes "%s" of %s, which is not below it'
                                        % (rel, number, layer, target, to))
    return offences


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "compiler", "src")
    offences = check(root)
    for line in offences:
        print(line)
    if offences:
        print("layer check: %d include(s) break the library graph" % len(offences))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
