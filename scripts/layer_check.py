#!/usr/bin/env python3
"""The layer rule of the compiler's library graph, checked on the sources.

Every library of compiler/src shares one include root, so an include that points up
the graph would compile silently. The graph is the one CMake links: this script reads
the `kvor_library(kvor_NAME ${S}/DIR deps...)` lines of compiler/CMakeLists.txt (with
the lists those lines name, such as KVOR_BACKENDS) and so has no table of its own to
keep in step. It reads every .h, .cpp, .c and .def file under the source root and checks
each `#include "<dir>/..."` whose first directories name a library: a library may
include itself and the libraries it links, directly or not (and the runtime's interface
header and tables). A library with an entry header (ENTRY_HEADERS) is reached from
outside through that header alone, and a private header (PRIVATE_HEADERS, and any header
of the same library that includes one) from its own library alone. It also fails on a
file in a directory, or an include of a directory, that the graph does not know, so a new
library must be declared in CMake.

usage: layer_check.py [source root] [--cmake FILE]
       (defaults: compiler/src beside this script, and the CMakeLists.txt of the
       source root's parent directory)
Exit status 0 when every include keeps the rule, 1 with one line per offence, 2 when
the CMake file declares no library.
"""
import os
import re
import sys

# The C runtime is built apart (its own CMakeLists.txt) and depends on nothing of the
# compiler; its own includes are relative to its directory.
SEPARATE_LIBRARIES = {"runtime": []}
# Libraries that the rest of the compiler reaches through one header only.
ENTRY_HEADERS = {"x64": "x64/x64.h", "llvm": "llvm/llvm.h"}
# Headers private to their library: the analysis's checker, which its clients reach
# through the interface of sema/semantic.h only. A header of the same library that
# includes a private header is private too (private_headers): each checker's own header.
PRIVATE_HEADERS = {"sema/checker.h"}
# What every compiler library may read of the runtime: its exported interface and its
# X-macro tables (the ABI both sides must agree on).
RUNTIME_INTERFACE = re.compile(r"^runtime/(runtime_api\.h|.*\.def)$")
# Directories under the source root that are no library of their own.
NOT_LIBRARIES = {"messages"}

LIBRARY_CALL = re.compile(r"^\s*kvor_library\(\s*(\S+)\s+\$\{S\}/(\S+)((?:\s+[^)\s]+)*)\s*\)", re.M)
SET_CALL = re.compile(r"^\s*set\(\s*(KVOR_\w+)((?:\s+[^)\s]+)*)\s*\)", re.M)
APPEND_CALL = re.compile(r"^\s*list\(\s*APPEND\s+(KVOR_\w+)((?:\s+[^)\s]+)*)\s*\)", re.M)
VARIABLE = re.compile(r"^\$\{(\w+)\}$")


def read_link_graph(cmake_text):
    """{library directory: [directories it links directly]} from the kvor_library calls,
    the KVOR_* lists they use expanded as they stand at each call."""
    lists = {}
    calls = []
    for pattern, kind in ((LIBRARY_CALL, "library"), (SET_CALL, "set"), (APPEND_CALL, "append")):
        for m in pattern.finditer(cmake_text):
            calls.append((m.start(), kind, m))
    target_dir = {}
    graph = {}
    for _, kind, m in sorted(calls, key=lambda c: c[0]):
        if kind == "set":
            lists[m.group(1)] = m.group(2).split()
        elif kind == "append":
            lists.setdefault(m.group(1), []).extend(m.group(2).split())
        else:
            name, directory = m.group(1), m.group(2)
            target_dir[name] = directory
            deps = []
            for word in m.group(3).split():
                v = VARIABLE.match(word)
                deps.extend(lists.get(v.group(1), []) if v else [word])
            graph[directory] = [target_dir[d] for d in deps if d in target_dir]
    return graph


INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".c", ".def", ".inc")


def allowed_below(graph, layer):
    seen = set()
    stack = [layer]
    while stack:
        current = stack.pop()
        if current in seen:
            continue
        seen.add(current)
        stack.extend(graph[current])
    return seen


def layer_of(graph, relative_path):
    """The longest library directory that is a directory prefix of `relative_path`."""
    parts = relative_path.split("/")
    for n in range(len(parts) - 1, 0, -1):
        key = "/".join(parts[:n])
        if key in graph:
            return key
    return None


def private_headers(root, graph):
    """PRIVATE_HEADERS and every header that includes one of its own library's private
    headers, directly or through another such header."""
    includes = {}
    for dirpath, _, files in os.walk(root):
        for name in files:
            if name.endswith((".h", ".hpp")):
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                with open(path, encoding="utf-8", errors="replace") as f:
                    includes[rel] = [m.group(1) for m in map(INCLUDE.match, f) if m]
    private = set(PRIVATE_HEADERS)
    grown = True
    while grown:
        grown = False
        for header, targets in includes.items():
            if header not in private and any(
                    t in private and layer_of(graph, t) == layer_of(graph, header) for t in targets):
                private.add(header)
                grown = True
    return private


def check(root, graph):
    offences = []
    private = private_headers(root, graph)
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
            layer = layer_of(graph, rel)
            if layer is None:
                offences.append("%s: the directory is no library of the CMake graph" % rel)
                continue
            allowed = allowed_below(graph, layer)
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or "/" not in m.group(1):
                        continue
                    target = m.group(1)
                    if target.split("/")[0] not in top_dirs and layer_of(graph, target) is None:
                        continue  # relative to the including file (the runtime's modules)
                    to = layer_of(graph, target)
                    if to is None:
                        offences.append('%s:%d: includes "%s" from a directory no library of the CMake graph'
                                        % (rel, number, target))
                    elif to not in allowed and not (to == "runtime" and RUNTIME_INTERFACE.match(target)):
                        offences.append('%s:%d: %s includes "%s" of %s, which is not below it'
                                        % (rel, number, layer, target, to))
                    elif to != layer and to in ENTRY_HEADERS and target != ENTRY_HEADERS[to]:
                        offences.append('%s:%d: %s includes "%s": %s is reached through "%s" only'
                                        % (rel, number, layer, target, to, ENTRY_HEADERS[to]))
                    elif to != layer and target in private:
                        offences.append('%s:%d: %s includes "%s", which is private to %s'
                                        % (rel, number, layer, target, to))
    return offences


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    words = sys.argv[1:]
    cmake = None
    if "--cmake" in words[:-1]:
        at = words.index("--cmake")
        cmake = words[at + 1]
        del words[at:at + 2]
    root = words[0] if words else os.path.join(here, "..", "compiler", "src")
    cmake = cmake or os.path.join(os.path.dirname(os.path.abspath(root)), "CMakeLists.txt")
    with open(cmake, encoding="utf-8") as f:
        graph = read_link_graph(f.read())
    if not graph:
        print("layer check: %s declares no kvor_library" % cmake)
        return 2
    graph.update(SEPARATE_LIBRARIES)
    offences = check(root, graph)
    for line in offences:
        print(line)
    if offences:
        print("layer check: %d include(s) break the library graph" % len(offences))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
