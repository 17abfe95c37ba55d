#!/usr/bin/env python3
"""WebAssembly modules run by a plain Node.js host print what the host build prints.

Every programs/*.kvor is built twice with kvorc: for the host through --backend llvm
(--run), and as a module with --target wasm32-unknown-unknown, which wasm_host.cjs runs.
The program's standard output and exit status must agree; a host panic line must be
the module's too. A `// EXPORTS: a b` line names every export the module must have.
Usage: check_wasm.py KVORC
"""
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def run(argv, cwd):
    return subprocess.run(argv, cwd=cwd, capture_output=True, text=True, timeout=120)


def program_lines(text):
    return [line for line in text.splitlines() if not line.startswith("kvorc: ")]


def main():
    kvorc = os.path.abspath(sys.argv[1])
    programs = sorted(f for f in os.listdir(os.path.join(HERE, "programs")) if f.endswith(".kvor"))
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        for name in programs:
            source = os.path.join(HERE, "programs", name)
            stem = name[:-5]
            with open(source, encoding="utf-8") as f:
                exports = re.findall(r"^// EXPORTS:(.*)$", f.read(), re.M)
            exports = exports[0].split() if exports else []
            host = run([kvorc, source, "--backend", "llvm", "--run", "-o", os.path.join(tmp, stem)], tmp)
            built = run([kvorc, source, "--target", "wasm32-unknown-unknown", "-o", os.path.join(tmp, stem)], tmp)
            if built.returncode != 0:
                print(f"FAIL {name}: wasm build failed\n{built.stdout}{built.stderr}")
                failures += 1
                continue
            module = run(["node", os.path.join(HERE, "wasm_host.cjs"), os.path.join(tmp, stem + ".wasm")] + exports, tmp)
            problems = []
            if program_lines(module.stdout) != program_lines(host.stdout):
                problems.append(f"stdout: host {program_lines(host.stdout)} module {program_lines(module.stdout)}")
            if module.returncode != host.returncode:
                problems.append(f"exit: host {host.returncode} module {module.returncode} {module.stderr.strip()}")
            panic = [line for line in host.stderr.splitlines() if line.startswith("kvor: panic:")]
            if panic and panic[0] not in module.stderr.splitlines():
                problems.append(f"panic line: host {panic[0]!r} module {module.stderr.strip()!r}")
            if problems:
                failures += 1
                print(f"FAIL {name}: " + "; ".join(problems))
    print(f"{len(programs) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
