#!/usr/bin/env python3
"""Fails when a source under compiler/src, or a message file, holds the replacement
character U+FFFD where a letter belongs.

A text that lost its letters in transit shows U+FFFD (raw, or written as the escape
"\\xEF\\xBF\\xBD" inside a string literal). The one legitimate use is a literal that
is exactly the replacement character (the UTF-8 repair's own constant).

  no_replacement_char.py ROOT    prints each offending line and exits 1
"""
import re
import sys
from pathlib import Path

RAW = "\ufffd"
TEXT_SUFFIXES = {".c", ".h", ".cpp", ".hpp", ".def", ".inc", ".S", ".s", ".json", ".txt", ".md", ".py", ".cmake"}
ESCAPED = re.compile(r'\\x[eE][fF]\\x[bB][fF]\\x[bB][dD]')
# A string literal holding nothing but the escaped replacement character.
LONE_LITERAL = re.compile(r'"\\x[eE][fF]\\x[bB][fF]\\x[bB][dD]"')


def offences(path):
    text = path.read_bytes().decode("utf-8", errors="replace")
    found = []
    for number, line in enumerate(text.splitlines(), 1):
        if RAW in line or ESCAPED.search(LONE_LITERAL.sub('""', line)):
            found.append("%s:%d: %s" % (path, number, line.strip()))
    return found


def main():
    if len(sys.argv) != 2:
        print("usage: no_replacement_char.py ROOT", file=sys.stderr)
        return 2
    root = Path(sys.argv[1])
    files = [p for p in (root / "compiler" / "src").rglob("*") if p.is_file()]
    files += [p for p in root.rglob("messages/*.json") if "build" not in p.relative_to(root).parts[:1]]
    bad = []
    for path in sorted(set(files)):
        # Sources and tables only: objects and locks the build leaves beside the
        # runtime sources are not text.
        if path.suffix not in TEXT_SUFFIXES:
            continue
        bad += offences(path)
    for line in bad:
        print(line)
    if bad:
        print("%d line(s) hold U+FFFD: write the letters the text means" % len(bad))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
