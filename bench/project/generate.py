#!/usr/bin/env python3
"""Writes a project for project-build measurements: a number of independent library tasks,
each one module of generated functions, and an app task that depends on all of them.

Each library function has parameters, locals, an if/else if/else chain, a counted loop, a
while loop and calls to the two functions before it. The app task holds Main; it imports
nothing, so each library is analysed once, by its own task, and the tasks can build side
by side. The output depends only on the arguments.

Usage: bench/project/generate.py DIR [--libraries N] [--lines N]
  (default: 8 libraries of about 20,000 lines each)"""
import argparse
import json
import os

FUNCTION = """public int f{i}(int a, int b) {{
    int sum = a + b;
    int scaled = sum * {factor};
    int count = 0;
    if (scaled > {limit}) {{
        scaled = scaled - a;
    }} else if (scaled < {low}) {{
        scaled = scaled + b * 2;
    }} else {{
        scaled = scaled + b;
    }}
    for (int k = 0; k < {loops}; k++) {{
        sum = sum + k * 2;
        if (sum % 3 == 0) {{
            count = count + 1;
        }}
    }}
    while (count < {step}) {{
        count = count + 1;
    }}
    return {call};
}}
"""

LINES_PER_FUNCTION = FUNCTION.count("\n")

APP = """void Main() {
    int total = 0;
    for (int i = 0; i < 3; i++) {
        total = total + i;
    }
    println("app ", total);
}
"""


def function_text(i):
    if i == 0:
        call = "sum + scaled + count"
    elif i == 1:
        call = "f0(sum % 100, scaled % 100) + count"
    else:
        call = "f{}(sum % 100, scaled % 100) + f{}(count, a % 10) + 1".format(i - 1, i - 2)
    return FUNCTION.format(i=i, factor=i % 7 + 2, limit=50 + i % 13, low=i % 11, loops=i % 5 + 1,
                           step=i % 4 + 1, call=call)


def library_text(index, functions):
    parts = ["module lib{}.code;\n\n".format(index)]
    parts.extend(function_text(i) for i in range(functions))
    return "".join(parts)


def project_json(libraries):
    tasks = {}
    for n in range(1, libraries + 1):
        tasks["lib{}".format(n)] = {"sources": ["lib{}/code.kvor".format(n)]}
    tasks["app"] = {"sources": ["app.kvor"], "deps": ["lib{}".format(n) for n in range(1, libraries + 1)]}
    return json.dumps({"output": "app", "entry_task": "app", "tasks": tasks}, indent=2) + "\n"


def generate(root, libraries=8, lines=20_000):
    """Writes the project under `root` (created when missing); returns the project file's
    path and the number of library lines."""
    functions = max(2, lines // LINES_PER_FUNCTION)
    total = 0
    for n in range(1, libraries + 1):
        os.makedirs(os.path.join(root, "lib{}".format(n)), exist_ok=True)
        text = library_text(n, functions)
        total += text.count("\n")
        with open(os.path.join(root, "lib{}".format(n), "code.kvor"), "w", encoding="utf-8") as out:
            out.write(text)
    with open(os.path.join(root, "app.kvor"), "w", encoding="utf-8") as out:
        out.write(APP)
    path = os.path.join(root, "app.kvproj")
    with open(path, "w", encoding="utf-8") as out:
        out.write(project_json(libraries))
    return path, total


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dir")
    parser.add_argument("--libraries", type=int, default=8)
    parser.add_argument("--lines", type=int, default=20_000, help="lines per library")
    args = parser.parse_args()
    path, total = generate(args.dir, args.libraries, args.lines)
    print("{}: {} libraries, {} library lines".format(path, args.libraries, total))


if __name__ == "__main__":
    main()
