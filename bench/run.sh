#!/usr/bin/env bash
# Builds every bench program with kvorc and its C twin with gcc -O2, runs both, checks
# that they print the same thing and prints each Kvor/C time ratio and both peak
# resident sizes. A program with a NAME.js twin also runs under node when it is installed.
# Usage: bench/run.sh [path/to/kvorc] [kvorc flag...] [name...]
#   (default: build/kvorc with no flags, every program). Arguments starting with '-' are
#   handed to kvorc, with the value that follows --backend, --target or -O when given
#   apart: bench/run.sh build/kvorc --backend llvm -O2 fib loops
# BENCH_RUNS=N runs each program and its twin N times, one after the other, and keeps each
# one's fastest run (default 1): on a busy machine single runs of the short programs vary
# by more than the differences they are meant to show.
# BENCH_PREFIX="command words" runs every program (Kvor, C and node) under that command:
# BENCH_PREFIX="chrt -f 10" (as root) runs them ahead of everything else the machine
# does, the nearest a busy machine comes to the quiet one that scaling figures need.
# A program whose `// BENCH-ARGS:` cases compare two or more modes (a task count and a
# mode, "1 alloc | 8 alloc | 1 compute | 8 compute") runs its one-task cases pinned to one
# processor, the same for every mode (the first the script may use, or BENCH_ONE_CPU=N),
# and its N-task cases on every processor it may use: the processors of a virtual machine
# need not be equally fast, and a ratio of ratios compares like with like only when the
# one-task runs of both modes ran on the same one. Pinning applies to the Kvor, C and
# node runs of those cases alike.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
kvorc="$(realpath "${1:-$here/../build/kvorc}")"
shift || true
flags=()
names=()
while [ $# -gt 0 ]; do
    case "$1" in
        --backend|--target|-O)
            flags+=("$1" "${2:?$1 needs a value}")
            shift 2
            ;;
        -*)
            flags+=("$1")
            shift
            ;;
        *)
            names+=("$1")
            shift
            ;;
    esac
done
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
node="$(command -v node || true)"
# Runs a command with its output in $work/out.txt; prints "<seconds> <peak KiB>".
read -ra prefix <<< "${BENCH_PREFIX:-}"
# $pin, when set, is a processor number the run is bound to.
pin=""
measure() {
    local bind=()
    [ -z "$pin" ] || bind=(taskset -c "$pin")
    /usr/bin/time -f '%e %M' -o "$work/time.txt" ${prefix[@]+"${prefix[@]}"} \
        ${bind[@]+"${bind[@]}"} "$@" > "$work/out.txt"
    cat "$work/time.txt"
}
# The processor one-task cases are pinned to: BENCH_ONE_CPU, else the first of this
# process's affinity list ("2-7,9" gives 2).
one_cpu="${BENCH_ONE_CPU:-}"
if [ -z "$one_cpu" ]; then
    one_cpu="$(taskset -cp $$ | sed -n 's/.*: *\([0-9][0-9]*\).*/\1/p')"
fi
printf '%-26s %9s %9s %7s %10s %10s %7s %9s\n' program kvor_s c_s ratio kvor_kib c_kib rss_x node_s
if [ ${#names[@]} -eq 0 ]; then
    for src in "$here"/*.kvor; do names+=("$(basename "$src" .kvor)"); done
fi
# Runs one case of a built program (its arguments after the name) and prints its row;
# leaves the fastest Kvor and C times in $tk and $tc.
run_case() {
    local name="$1" label="$2"
    shift 2
    tk=""; tc=""
    local t m
    for ((run = 0; run < ${BENCH_RUNS:-1}; run++)); do
        read -r t m < <(measure "$work/$name.kvor.exe" "$@"); cp "$work/out.txt" "$work/kvor.txt"
        if [ -z "$tk" ] || awk -v a="$t" -v b="$tk" 'BEGIN { exit !(a < b) }'; then tk="$t"; mk="$m"; fi
        read -r t m < <(measure "$work/$name.c.exe" "$@")
        if [ -z "$tc" ] || awk -v a="$t" -v b="$tc" 'BEGIN { exit !(a < b) }'; then tc="$t"; mc="$m"; fi
    done
    local same=""; cmp -s "$work/kvor.txt" "$work/out.txt" || same="  (outputs differ)"
    local tn="-"
    if [ -n "$node" ] && [ -f "$here/$name.js" ]; then
        read -r tn _ < <(measure "$node" "$here/$name.js" "$@")
        cmp -s "$work/kvor.txt" "$work/out.txt" || same="$same  (node output differs)"
    fi
    printf '%-26s %9.2f %9.2f %7.2f %10d %10d %7.1f %9s%s\n' "$label" "$tk" "$tc" \
        "$(awk -v a="$tk" -v b="$tc" 'BEGIN { print (b > 0 ? a / b : 0) }')" "$mk" "$mc" \
        "$(awk -v a="$mk" -v b="$mc" 'BEGIN { print (b > 0 ? a / b : 0) }')" "$tn" "$same"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
for name in "${names[@]}"; do
    cp "$here/$name.kvor" "$work/$name.kvor"
    (cd "$work" && "$kvorc" "$name.kvor" ${flags[@]+"${flags[@]}"} -o "$work/$name.kvor.exe" > /dev/null)
    gcc -O2 -o "$work/$name.c.exe" "$here/$name.c" -lpthread -lm
    # A program with a `// BENCH-ARGS: a b | c d` line runs once per case, each a row
    # "name a b". Cases "1 MODE" and "N MODE" give MODE's N/1 time ratio; the last
    # mode listed is the control the others are compared with.
    cases="$(sed -n 's|^// BENCH-ARGS:||p' "$here/$name.kvor")"
    if [ -z "$cases" ]; then
        run_case "$name" "$name"
        continue
    fi
    declare -A one_k=() one_c=() many_k=() many_c=() many_n=()
    modes=()
    IFS='|' read -ra list <<< "$cases"
    # Pin the one-task cases only where modes are compared with each other.
    mode_count="$(for case in "${list[@]}"; do read -ra words <<< "$case"; echo "${words[*]:1}"; done \
        | sort -u | wc -l)"
    for case in "${list[@]}"; do
        read -ra words <<< "$case"
        count="${words[0]}"; mode="${words[*]:1}"; mode="${mode:-default}"
        pin=""
        if [ "$count" = 1 ] && [ "$mode_count" -gt 1 ]; then pin="$one_cpu"; fi
        run_case "$name" "$name ${words[*]}${pin:+ @cpu$pin}" "${words[@]}"
        pin=""
        [[ " ${modes[*]-} " == *" $mode "* ]] || modes+=("$mode")
        if [ "$count" = 1 ]; then one_k[$mode]="$tk"; one_c[$mode]="$tc"
        else many_k[$mode]="$tk"; many_c[$mode]="$tc"; many_n[$mode]="$count"; fi
    done
    control="${modes[${#modes[@]}-1]}"
    for mode in "${modes[@]}"; do
        [ -n "${one_k[$mode]-}" ] && [ -n "${many_k[$mode]-}" ] || continue
        sk="$(ratio "${many_k[$mode]}" "${one_k[$mode]}")"
        printf '%-26s %s: %s tasks / 1 task: kvor %s, C %s' "$name" "$mode" "${many_n[$mode]}" "$sk" \
            "$(ratio "${many_c[$mode]}" "${one_c[$mode]}")"
        if [ "$mode" != "$control" ] && [ -n "${one_k[$control]-}" ] && [ -n "${many_k[$control]-}" ]; then
            printf ', %s times the %s ratio' \
                "$(ratio "$sk" "$(ratio "${many_k[$control]}" "${one_k[$control]}")")" "$control"
        fi
        printf '\n'
    done
    unset one_k one_c many_k many_c many_n
done
