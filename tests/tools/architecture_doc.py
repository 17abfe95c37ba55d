#!/usr/bin/env python3
"""Keeps docs/ARCHITECTURE.md true to the source tree.

Every directory directly under compiler/src/ has a row in the page's directory table,
every row names a directory that exists, and every path under compiler/src/ that the
page mentions anywhere (a file or a directory) exists.

  architecture_doc.py ROOT    prints each mismatch and exits 1
"""
import re
import sys
from pathlib import Path

TABLE_ROW = re.compile(r"^\|\s*`(compiler/src/[^`]*)`")
MENTION = re.compile(r"compiler/src/[A-Za-z0-9_./*-]*[A-Za-z0-9_/]")


def check(root):
    page = (root / "docs" / "ARCHITECTURE.md").read_text(encoding="utf-8")
    src = root / "compiler" / "src"
    problems = []
    rows = set()
    for line in page.splitlines():
        row = TABLE_ROW.match(line)
        if row:
            rows.add(row.group(1).rstrip("/"))
    for d in sorted(p for p in src.iterdir() if p.is_dir()):
        name = "compiler/src/" + d.name
        if name not in rows:
            problems.append("%s/ has no row in the directory table" % name)
    for name in sorted(rows):
        if not (root / name).is_dir():
            problems.append("the directory table names %s/, which does not exist" % name)
    for mention in sorted(set(MENTION.findall(page))):
        if "*" in mention:
            continue
        if not (root / mention.rstrip("/")).exists():
            problems.append("the page mentions %s, which does not exist" % mention)
    return problems


def main():
    if len(sys.argv) != 2:
        print("usage: architecture_doc.py ROOT", file=sys.stderr)
        return 2
    problems = check(Path(sys.argv[1]))
    for p in problems:
        print("docs/ARCHITECTURE.md: " + p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
