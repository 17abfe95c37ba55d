#!/usr/bin/env bash
# Project build with --jobs 1 against --jobs 8: 8 independent tasks, each analysing a
# generated module of a few thousand lines (the last one also holds Main). Prints the
# median of three full builds (--incremental forces the rebuild) for each, their
# ratio and nproc. Usage: bench/project/run.sh [path/to/kvorc]
set -euo pipefail
KVORC=$(realpath "${1:-build/kvorc}")
DIR=$(mktemp -d)
trap 'rm -rf "$DIR"' EXIT
tasks=""
for t in 1 2 3 4 5 6 7 8; do
  f="$DIR/m$t.kvor"
  : > "$f"
  for i in $(seq 1 1500); do
    printf 'int f%d_%d(int a) {\n    return a * %d + %d;\n}\n' "$t" "$i" "$i" "$t" >> "$f"
  done
  [ "$t" = 8 ] && printf 'void Main() {\n    println(f8_1(2));\n}\n' >> "$f"
  tasks+="\"t$t\": {\"sources\": [\"m$t.kvor\"]}"
  [ "$t" != 8 ] && tasks+=", "
done
echo "{\"output\": \"app\", \"tasks\": {$tasks}}" > "$DIR/p.kvproj"
median() {
  local jobs=$1 times=()
  for _ in 1 2 3; do
    local s e
    s=$(date +%s.%N)
    "$KVORC" --project "$DIR/p.kvproj" --incremental --jobs "$jobs" > /dev/null
    e=$(date +%s.%N)
    times+=("$(echo "$e - $s" | bc)")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 2p
}
j1=$(median 1)
j8=$(median 8)
echo "jobs=1 median ${j1}s"
echo "jobs=8 median ${j8}s"
echo "ratio jobs1/jobs8 $(echo "scale=2; $j1 / $j8" | bc)"
echo "nproc $(nproc)"
