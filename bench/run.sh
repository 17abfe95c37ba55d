#!/usr/bin/env bash
# Builds every bench program with kvorc and its C twin with gcc -O2, runs both, checks
# that they print the same thing and prints each Kvor/C time ratio.
# Usage: bench/run.sh [path/to/kvorc]   (default: build/kvorc)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
kvorc="$(realpath "${1:-$here/../build/kvorc}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
seconds() { local s e; s=$(date +%s.%N); "$@" > "$work/out.txt"; e=$(date +%s.%N); awk -v a="$s" -v b="$e" 'BEGIN { print b - a }'; }
printf '%-12s %10s %10s %8s\n' program kvor_s c_s ratio
for src in "$here"/*.kvor; do
    name="$(basename "$src" .kvor)"
    cp "$src" "$work/$name.kvor"
    (cd "$work" && "$kvorc" "$name.kvor" -o "$work/$name.kvor.exe" > /dev/null)
    gcc -O2 -o "$work/$name.c.exe" "$here/$name.c" -lpthread
    tk=$(seconds "$work/$name.kvor.exe"); cp "$work/out.txt" "$work/kvor.txt"
    tc=$(seconds "$work/$name.c.exe")
    same=""; cmp -s "$work/kvor.txt" "$work/out.txt" || same="  (outputs differ)"
    printf '%-12s %10.3f %10.3f %8.2f%s\n' "$name" "$tk" "$tc" "$(awk -v a="$tk" -v b="$tc" 'BEGIN { print (b > 0 ? a / b : 0) }')" "$same"
done
