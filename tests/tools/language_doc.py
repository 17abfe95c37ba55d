#!/usr/bin/env python3
"""Keeps the generated parts of docs/LANGUAGE.md in step with the compiler's tables.

The reserved words come from compiler/src/frontend/token_kinds.def (the Keyword rows)
and the built-in functions from compiler/src/sema/stdlib_table.def (every row, in table
order, grouped under the table's section banners; a row that reads as one already listed
is another runtime form of it and is left out, and so is an unnamed row, whose function
only a construct calls). Each part sits between
`<!-- generated:NAME:begin -->` and `<!-- generated:NAME:end -->` in the document.

  language_doc.py ROOT                exits 1 and prints a diff when the document is stale
  language_doc.py ROOT --write        rewrites the generated parts in place
  language_doc.py ROOT --kvorc PATH   also builds and runs the document's checked examples
                                      with that compiler (see language_examples.py)
"""
import difflib
import re
import sys
from pathlib import Path

import language_examples

PARAM_KINDS = {"Int": "int", "Float": "float", "String": "string", "Bool": "bool", "StringList": "list<string>",
               "IntList": "list<int>", "Ptr": "ptr", "Handle": "handle", "Int32": "int"}
RETURN_KINDS = {"Int32": "int", "Int": "int", "Float": "float", "String": "string", "Bool": "bool", "StringList": "list<string>",
                "Int32List": "list<int>", "Void": "void", "Int64": "int<64>",
                "ArgInteger": "the arguments' type (the wider one)"}
BUILTIN_ROW = re.compile(r'^KVOR_BUILTIN(?:_AT)?\(\s*\w+\s*,\s*"([^"]*)"\s*,\s*\(([^)]*)\)\s*,\s*(\w+)\s*,\s*"([^"]*)"\s*,')
TOKEN_ROW = re.compile(r'^KVOR_TOKEN\(\s*(\w+)\s*,\s*(\d+)\s*,\s*"([^"]*)"\s*,\s*(\w+)\s*\)')
BANNER = re.compile(r"^//\s*----\s*(.*?)\s*----")


def builtin_table(def_text):
    """A row that reads as one already listed (another runtime form of the same
    function, picked by the analysis) is left out, and so is a section left empty."""
    sections = []
    seen = set()
    for raw in def_text.splitlines():
        banner = BANNER.match(raw)
        if banner:
            sections.append(["**%s**" % banner.group(1), "", "| function | parameters | returns |", "|---|---|---|"])
            continue
        row = BUILTIN_ROW.match(raw)
        if not row:
            continue
        name, params, ret, _symbol = row.groups()
        if not name:
            continue  # a function only a construct calls: programs never name it
        kinds = [PARAM_KINDS[p.strip()] for p in params.split(",") if p.strip()]
        line = "| `%s` | %s | %s |" % (name, ", ".join(kinds) if kinds else "—", RETURN_KINDS[ret])
        if line not in seen:
            seen.add(line)
            sections[-1].append(line)
    lines = []
    for section in sections:
        if len(section) > 4:
            lines += ([""] if lines else []) + section
    return lines


def reserved_words(def_text):
    words = []
    for raw in def_text.splitlines():
        row = TOKEN_ROW.match(raw)
        if row and row.group(4) == "Keyword" and row.group(3):
            words.append(row.group(3))
    words = sorted(set(words))
    return [", ".join("`%s`" % w for w in words)]


def replace_part(doc, name, body):
    begin = "<!-- generated:%s:begin -->" % name
    end = "<!-- generated:%s:end -->" % name
    start = doc.index(begin) + len(begin)
    stop = doc.index(end)
    return doc[:start] + "\n" + "\n".join(body) + "\n" + doc[stop:]


def main():
    root = Path(sys.argv[1])
    options = sys.argv[2:]
    write = "--write" in options
    kvorc = options[options.index("--kvorc") + 1] if "--kvorc" in options else None
    doc_path = root / "docs" / "LANGUAGE.md"
    doc = doc_path.read_text(encoding="utf-8")
    expected = replace_part(doc, "builtins",
                            builtin_table((root / "compiler/src/sema/stdlib_table.def").read_text(encoding="utf-8")))
    expected = replace_part(expected, "keywords",
                            reserved_words((root / "compiler/src/frontend/token_kinds.def").read_text(encoding="utf-8")))
    problems = language_examples.check(doc, kvorc) if kvorc is not None else []
    for problem in problems:
        print(problem)
    status = 1 if problems else 0
    if expected == doc:
        return status
    if write:
        doc_path.write_text(expected, encoding="utf-8")
        print("rewrote %s" % doc_path)
        return status
    sys.stdout.writelines(difflib.unified_diff(doc.splitlines(True), expected.splitlines(True),
                                               "docs/LANGUAGE.md", "expected"))
    print("docs/LANGUAGE.md is stale; regenerate with: python3 tests/tools/language_doc.py . --write")
    return 1


if __name__ == "__main__":
    sys.exit(main())
