#!/usr/bin/env bash
# Builds one Kvor program under a sanitizer and runs it: the runtime that kvorc links
# into programs is compiled with the sanitizer (the CMake options KVOR_SANITIZE and
# KVOR_TSAN instrument kvorc and the runtime's C tests only), and on the LLVM path the
# generated code is instrumented too; the x64 back end's assembly is linked as it is.
#
# usage: scripts/sanitize_program.sh [options] FILE.kvor [-- PROGRAM ARGUMENTS...]
#   --sanitizer address|thread  address: AddressSanitizer with UndefinedBehaviorSanitizer
#                               (the default); thread: ThreadSanitizer
#   --backend x64|llvm          x64 (the default; KVOR_FORCE_AST=1 in the environment
#                               selects its AST generator) or llvm
#   -O N                        optimisation level of the LLVM path (default 0)
#   --kvorc PATH                the compiler (default build/kvorc)
#   --out DIR                   build directory (default build/sanitize); the sanitized
#                               runtime objects are kept there and rebuilt when a runtime
#                               source is newer
#   --no-run                    build only; the executable's path is printed
#   --debug                     with the debugger's hooks (kvorc --debug); the program
#                               then talks to a debug adapter named by KVOR_DBG_PIPE
#
# The program runs with defaults that make a report fail the run (each can be overridden
# through the usual ASAN_OPTIONS, UBSAN_OPTIONS and TSAN_OPTIONS): the script's exit status
# is the program's, 66 after a sanitizer report, 2 for a usage error and 3 when the build
# fails. Programs that link libraries of their own through `extern` declarations are not
# supported. The LLVM path needs opt-22 and llc-22.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
sanitizer=address
backend=x64
opt_level=0
kvorc="$root/build/kvorc"
out="$root/build/sanitize"
run=1
debug=()
source_file=""
program_args=()

usage() {
    sed -n '7,20p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}

while [ $# -gt 0 ]; do
    case "$1" in
        --sanitizer) sanitizer=${2:-}; shift 2 || usage ;;
        --backend) backend=${2:-}; shift 2 || usage ;;
        -O) opt_level=${2:-}; shift 2 || usage ;;
        -O[0-3]) opt_level=${1#-O}; shift ;;
        --kvorc) kvorc=${2:-}; shift 2 || usage ;;
        --out) out=${2:-}; shift 2 || usage ;;
        --no-run) run=0; shift ;;
        --debug) debug=(--debug); shift ;;
        --) shift; program_args=("$@"); break ;;
        -h|--help) usage ;;
        -*) echo "sanitize_program: unknown option '$1'" >&2; usage ;;
        *) [ -z "$source_file" ] || usage; source_file=$1; shift ;;
    esac
done
[ -n "$source_file" ] || usage
case "$sanitizer" in
    address) san_flags=(-fsanitize=address,undefined -fno-sanitize-recover=undefined) ;;
    thread) san_flags=(-fsanitize=thread -Wno-tsan) ;;
    *) echo "sanitize_program: --sanitizer must be address or thread" >&2; exit 2 ;;
esac
case "$backend" in
    x64) flavour=msabi; flavour_define=(-DKVOR_MSABI) ;;
    llvm) flavour=native; flavour_define=() ;;
    *) echo "sanitize_program: --backend must be x64 or llvm" >&2; exit 2 ;;
esac
case "$opt_level" in [0-3]) ;; *) echo "sanitize_program: -O takes 0 to 3" >&2; exit 2 ;; esac
[ -f "$source_file" ] || { echo "sanitize_program: no file '$source_file'" >&2; exit 2; }
[ -x "$kvorc" ] || { echo "sanitize_program: no compiler at '$kvorc' (build it, or pass --kvorc)" >&2; exit 2; }

runtime_dir="$root/compiler/src/runtime"
mkdir -p "$out"
out=$(cd "$out" && pwd)
gcc_flags=(-g -fno-omit-frame-pointer "${san_flags[@]}")

# The runtime in the flavour the back end links, compiled once per sanitizer and kept
# until a runtime source changes. A concurrent build of the same object waits for it.
runtime_object="$out/runtime-$flavour-$sanitizer.o"
(
    flock 9
    if [ ! -f "$runtime_object" ] || [ -n "$(find "$runtime_dir" -type f \( -name '*.c' -o -name '*.h' -o -name '*.def' -o -name '*.S' \) \
        -newer "$runtime_object" -print -quit)" ]; then
        echo "sanitize_program: compiling the runtime ($flavour, $sanitizer)" >&2
        gcc -O1 "${gcc_flags[@]}" "${flavour_define[@]}" -c "$runtime_dir/main.c" -o "$runtime_object.tmp$$" &&
            mv "$runtime_object.tmp$$" "$runtime_object"
    fi
) 9>"$runtime_object.lock" || { echo "sanitize_program: the runtime did not compile" >&2; exit 3; }

stem=$(basename "$source_file" .kvor)
work=$(mktemp -d "$out/$stem.XXXXXX")
trap 'rm -rf "$work"' EXIT
executable="$out/$stem-$backend-$sanitizer"
source_dir=$(cd "$(dirname "$source_file")" && pwd)
source_name=$(basename "$source_file")

if [ "$backend" = x64 ]; then
    (cd "$source_dir" && "$kvorc" "$source_name" "${debug[@]}" --no-link -o "$work/$stem") >/dev/null || exit 3
    program_objects=("$work/$stem.s")
else
    (cd "$source_dir" && "$kvorc" "$source_name" "${debug[@]}" --backend ir -o "$work/$stem.ll") >/dev/null || exit 3
    # The sanitizer passes instrument only functions that ask for it.
    attribute=sanitize_$sanitizer
    sed -E "/^define /s/\) *((#[0-9]+ *)*)\{\$/) \1$attribute {/" "$work/$stem.ll" >"$work/$stem.san.ll"
    # gcc's sanitizer runtimes have no entry points of their own for memset and memcpy
    # (they intercept the C library's), so ThreadSanitizer leaves those calls as they are.
    if [ "$sanitizer" = address ]; then
        passes="asan"
        pass_flags=()
    else
        passes="tsan-module,function(tsan)"
        pass_flags=(-tsan-instrument-memintrinsics=false)
    fi
    if [ "$opt_level" -gt 0 ]; then passes="default<O$opt_level>,$passes"; fi
    opt-22 "${pass_flags[@]}" -passes="$passes" "$work/$stem.san.ll" -o "$work/$stem.bc" || exit 3
    llc-22 -O"$opt_level" -relocation-model=pic -filetype=obj "$work/$stem.bc" -o "$work/$stem.o" || exit 3
    program_objects=("$work/$stem.o")
fi
gcc "${gcc_flags[@]}" -o "$executable" "${program_objects[@]}" "$runtime_object" -lz -lpthread -lm -ldl || exit 3

if [ "$run" = 0 ]; then
    echo "$executable"
    exit 0
fi
# The collector finds roots on the real stacks, so stack frames stay where they are.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_stack_use_after_return=0:detect_leaks=0:exitcode=66}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:exitcode=66}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:exitcode=66}
cd "$source_dir"
set +e
"$executable" "${program_args[@]}"
status=$?
exit $status
