#!/usr/bin/env python3
"""The layer check on a fixture tree with planted offences, against the library graph of
the real compiler/CMakeLists.txt: an upward include, a sideways include between back
ends, an include that passes a back end's entry header, an include of a header private to
its library (the analysis's checker, and a checker's header that includes it), an include of a library that
CMake does not link (project builds and the package manager), a runtime file that is no
interface, a runtime source reaching into the compiler, a foundation file reaching into
the driver and a directory that is no library. It must fail and name exactly those
lines; a CMake file that declares no library is an error of its own.

usage: layer_check_test.py <layer_check.py> <fixture root> <compiler/CMakeLists.txt>
"""
import os
import subprocess
import sys
import tempfile

EXPECTED = [
    'driver/pipeline.cpp:3: driver includes "x64/codegen.h": x64 is reached through "x64/x64.h" only',
    'driver/pipeline.cpp:6: driver includes "sema/checker.h", which is private to sema',
    'driver/pipeline.cpp:8: driver includes "sema/match_check.h", which is private to sema',
    'foundation/files.cpp:2: foundation includes "driver/compile_pipeline.h" of driver, which is not below it',
    'frontend/lexer.cpp:2: frontend includes "sema/semantic.h" of sema, which is not below it',
    'newlib/thing.cpp: the directory is no library of the CMake graph',
    'project/build.cpp:3: project includes "pkg/install.h" of pkg, which is not below it',
    'runtime/core/core.c:3: runtime includes "frontend/ast.h" of frontend, which is not below it',
    'x64/codegen.cpp:3: x64 includes "llvm/emit.h" of llvm, which is not below it',
    'x64/codegen.cpp:6: x64 includes "runtime/core/core.h" of runtime, which is not below it',
]


def main():
    script, fixture, cmake = sys.argv[1:4]
    proc = subprocess.run([sys.executable, script, fixture, "--cmake", cmake], capture_output=True, text=True)
    lines = proc.stdout.splitlines()
    offences = lines[:-1]
    ok = proc.returncode == 1 and offences == EXPECTED
    if not ok:
        print("layer check exit %d, output:\n%s" % (proc.returncode, proc.stdout + proc.stderr))
        print("expected exit 1 and:\n" + "\n".join(EXPECTED))
    with tempfile.TemporaryDirectory() as tmp:
        empty = os.path.join(tmp, "CMakeLists.txt")
        with open(empty, "w") as f:
            f.write("add_library(other STATIC a.cpp)\n")
        proc = subprocess.run([sys.executable, script, fixture, "--cmake", empty], capture_output=True, text=True)
        if proc.returncode != 2:
            ok = False
            print("a CMake file without kvor_library: exit %d, expected 2\n%s" % (proc.returncode, proc.stdout))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
