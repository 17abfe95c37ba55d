#!/usr/bin/env python3
"""No internal milestone or version tag reaches a user through a message.

Reads every string literal of the .h, .cpp, .c and .def files under the given roots
(the message tables, the analysis's texts and every other message the tools print)
and fails on a literal that carries a development tag: a milestone ("no M2", "(M5)",
"M10.5") or a version of the language ("(v0.41)", "no v0.43", "(v1: ...").

usage: user_texts_check.py ROOT...
Exit status 0 when no literal carries a tag, 1 with one line per offence.
"""
import os
import re
import sys

# String literals (no raw strings in these sources), comments and character literals,
# read left to right so that a quote inside one of them does not start another.
TOKEN = re.compile(r'"(?:[^"\\\n]|\\.)*"|//[^\n]*|/\*.*?\*/|\'(?:[^\'\\\n]|\\.)*\'', re.S)
TAG = re.compile(r"\bM\d+(?:\.\d+)?\b|\bv\d+(?:\.\d+)+\b|\(v\d+\b")


def offences(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    for token in TOKEN.finditer(text):
        literal = token.group(0)
        tag = TAG.search(literal) if literal.startswith('"') else None
        if tag:
            line = text.count("\n", 0, token.start()) + 1
            yield f"{path}:{line}: development tag '{tag.group(0)}' in a user text: {literal}"


def main(roots):
    found = []
    for root in roots:
        for directory, _, names in os.walk(root):
            for name in sorted(names):
                if name.endswith((".h", ".cpp", ".c", ".def")):
                    found.extend(offences(os.path.join(directory, name)))
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1:]))
