#!/usr/bin/env bash
# Compares the --no-link assembly of two kvorc binaries byte for byte on every golden
# program, every example and the generated benchmark inputs (100k lines and 20,000
# functions). Run it before committing a change that must not alter any output.
# Usage: bench/compile/compare_asm.sh OLD_KVORC NEW_KVORC
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
[ $# -eq 2 ] || { echo "usage: $0 OLD_KVORC NEW_KVORC" >&2; exit 2; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$here/generate.py" "$work/lines100k.kvor" --lines 100000
python3 "$here/generate.py" "$work/functions20k.kvor" --functions 20000
python3 "$root/tests/tools/asm_digests.py" --kvorc "$2" --reference "$1" -j 2 \
    "$root/tests/golden" "$root/examples" "$work/lines100k.kvor" "$work/functions20k.kvor"
