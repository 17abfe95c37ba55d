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
# by more than the differences they are meant to show. (Programs that compare modes run
# their cases in rounds and keep each one's median run: see below.)
# BENCH_PREFIX="command words" runs every program (Kvor, C and node) under that command:
# BENCH_PREFIX="chrt -f 10" (as root) runs them ahead of everything else the machine
# does, the nearest a busy machine comes to the quiet one that scaling figures need.
# A program whose `// BENCH-ARGS:` cases compare two or more modes (a task count and a
# mode, "1 alloc | 8 alloc | 1 compute | 8 compute") runs its one-task cases pinned to one
# processor, the same for every mode (the first the script may use, or BENCH_ONE_CPU=N),
# and its N-task cases on every processor it may use: the processors of a virtual machine
# need not be equally fast, and a ratio of ratios compares like with like only when the
# one-task runs of both modes ran on the same one. Pinning applies to the Kvor, C and
# node runs of those cases alike. With BENCH_RUNS=N such a program runs N rounds, each of
# every case in turn, and each row gives the case's median run.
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
# Runs one case of a built program (its arguments after the name) once, Kvor then C, and
# adds "<kvor s> <kvor KiB> <C s> <C KiB>" to the case's file $work/runs.KEY; the outputs
# stay in $work/kvor.KEY and $work/c.KEY.
run_once() {
    local name="$1" key="$2"
    shift 2
    local tk mk tc mc
    read -r tk mk < <(measure "$work/$name.kvor.exe" "$@"); cp "$work/out.txt" "$work/kvor.$key"
    read -r tc mc < <(measure "$work/$name.c.exe" "$@"); cp "$work/out.txt" "$work/c.$key"
    echo "$tk $mk $tc $mc" >> "$work/runs.$key"
}
# Prints the row of a case from its runs (STAT: fastest, or median) and leaves the Kvor and
# C times it gives in $tk and $tc; a node twin runs once here.
report_case() {
    local name="$1" key="$2" label="$3" stat="$4"
    shift 4
    local pick='{ print }'
    if [ "$stat" = median ]; then pick='{ row[NR] = $0 } END { print row[int((NR + 1) / 2)] }'; fi
    # Kvor's columns and C's are chosen apart, each by its own time.
    read -r tk mk < <(sort -g -k1,1 "$work/runs.$key" | awk '{ print $1, $2 }' | awk "$pick" | head -n 1)
    read -r tc mc < <(sort -g -k3,3 "$work/runs.$key" | awk '{ print $3, $4 }' | awk "$pick" | head -n 1)
    local same=""; cmp -s "$work/kvor.$key" "$work/c.$key" || same="  (outputs differ)"
    local tn="-"
    if [ -n "$node" ] && [ -f "$here/$name.js" ]; then
        read -r tn _ < <(measure "$node" "$here/$name.js" "$@")
        cmp -s "$work/kvor.$key" "$work/out.txt" || same="$same  (node output differs)"
    fi
    printf '%-26s %9.2f %9.2f %7.2f %10d %10d %7.1f %9s%s\n' "$label" "$tk" "$tc" \
        "$(awk -v a="$tk" -v b="$tc" 'BEGIN { print (b > 0 ? a / b : 0) }')" "$mk" "$mc" \
        "$(awk -v a="$mk" -v b="$mc" 'BEGIN { print (b > 0 ? a / b : 0) }')" "$tn" "$same"
}
# Sets $words to the words of case $1 of $list and $pin to the processor it runs pinned to
# (the one-task cases of a program that compares modes), or to nothing.
case_pin() {
    pin=""
    read -ra words <<< "${list[$1]}"
    if [ "${words[0]}" = 1 ] && [ "$mode_count" -gt 1 ]; then pin="$one_cpu"; fi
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
    runs="${BENCH_RUNS:-1}"
    if [ -z "$cases" ]; then
        for ((run = 0; run < runs; run++)); do run_once "$name" "$name"; done
        report_case "$name" "$name" "$name" fastest
        continue
    fi
    declare -A one_k=() one_c=() many_k=() many_c=() many_n=()
    modes=()
    IFS='|' read -ra list <<< "$cases"
    mode_count="$(for case in "${list[@]}"; do read -ra words <<< "$case"; echo "${words[*]:1}"; done \
        | sort -u | wc -l)"
    # Where modes are compared with each other, the one-task cases run pinned, and the runs
    # go in rounds that each run every case once, in the order listed, so that a
    # processor's speed changing during the script weighs on every case alike; each case
    # then gives its median run, since a one-task run can meet a moment when its processor
    # is faster (its sibling idle on the host) that the many-task runs never meet alike.
    stat=fastest
    [ "$mode_count" -gt 1 ] && stat=median
    if [ "$stat" = median ]; then
        for ((run = 0; run < runs; run++)); do
            for i in "${!list[@]}"; do case_pin "$i"; run_once "$name" "$name.$i" "${words[@]}"; done
        done
    else
        for i in "${!list[@]}"; do
            case_pin "$i"
            for ((run = 0; run < runs; run++)); do run_once "$name" "$name.$i" "${words[@]}"; done
        done
    fi
    for i in "${!list[@]}"; do
        case_pin "$i"
        count="${words[0]}"; mode="${words[*]:1}"; mode="${mode:-default}"
        report_case "$name" "$name.$i" "$name ${words[*]}${pin:+ @cpu$pin}" "$stat" "${words[@]}"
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
