#!/usr/bin/env python3
"""The layer check on a fixture tree with planted offences: an upward include, a
sideways include between back ends, a runtime file that is no interface, a runtime
source reaching into the compiler, a foundation file reaching into the driver and a
directory missing from the table. It must fail and name exactly those lines.

usage: layer_check_test.py <layer_check.py> <fixture root>
"""
import subprocess
import sys

EXPECTED = [
    'foundation/files.cpp:2: foundation includes "driver/compile_pipeline.h" of driver, which is not below it',
    'frontend/lexer.cpp:2: frontend includes "sema/semantic.h" of sema, which is not below it',
    'newlib/thing.cpp: the directory is not in the layer table',
    'runtime/core/core.c:3: runtime includes "frontend/ast.h" of frontend, which is not below it',
    'x64/codegen.cpp:3: x64 includes "llvm/emit.h" of llvm, which is not below it',
    'x64/codegen.cpp:6: x64 includes "runtime/core/core.h" of runtime, which is not below it',
]


def main():
    script, fixture = sys.argv[1:3]
    proc = subprocess.run([sys.executable, script, fixture], capture_output=True, text=True)
    lines = proc.stdout.splitlines()
    offences = lines[:-1]
    ok = proc.returncode == 1 and offences == EXPECTED
    if not ok:
        print("layer check exit %d, output:\n%s" % (proc.returncode, proc.stdout + proc.stderr))
        print("expected exit 1 and:\n" + "\n".join(EXPECTED))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
