#!/usr/bin/env python3
"""Main's garbage beside a task inside long runtime calls: Main makes a list and a string per
iteration (1 million) while one task calls one runtime function over and over on an input of
a given size (tests/tools/held_collection_cases/long_call_beside_task.kvor). Prints, per
function and size, Main's time and the collections during its loop beside the calls, and
both as ratios to Main alone in the same run: the time should stay within 3x and the
collections at least half. The collector's own rule makes them fewer beside a task that
keeps allocating while Main runs (it allows as many blocks between two collections per
thread that allocated lately) and beside a large input (it waits longer after a collection
that traced much), so the last column compares them with Main beside a task that made a
16 MB text and sleeps.

  bench/longcalls.py [path/to/kvorc] [kvorc flag...] [function...]
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CASE = os.path.join(HERE, "..", "tests", "tools", "held_collection_cases", "long_call_beside_task.kvor")
ITERATIONS = 1000000
MB = 1 << 20
# Each function with its sizes: bytes of a text, entries, pixels.
CALLS = {
    "up_case": [MB, 16 * MB], "down_case": [MB, 16 * MB], "replace": [MB, 16 * MB], "split": [MB, 16 * MB],
    "join": [100000, 2000000], "format": [MB, 16 * MB], "concat": [MB, 16 * MB], "sub_str": [MB, 16 * MB],
    "index_of": [MB, 16 * MB], "last_index_of": [MB, 16 * MB], "equals": [MB, 16 * MB], "trim": [MB, 16 * MB],
    "pad": [MB, 16 * MB], "json_get": [MB, 16 * MB], "json_set": [MB, 16 * MB], "list": [100000, 2000000],
    "map": [100000, 2000000], "img_blur": [250000, 1000000], "img_resize": [250000, 1000000],
    "img_flip_h": [250000, 1000000], "img_grayscale": [250000, 1000000],
}


def run(exe, call, size):
    out = subprocess.run([exe, call, str(ITERATIONS), str(size)], input="end\n", capture_output=True, text=True,
                         check=True).stdout.split()
    return int(out[5]) / 1000.0, int(out[1])


def main():
    args = sys.argv[1:]
    kvorc = args.pop(0) if args and not args[0].startswith("-") and os.path.isfile(args[0]) else \
        os.path.join(HERE, "..", "build", "kvorc")
    flags = [a for a in args if a.startswith("-") or a in ("llvm", "x64") or a.isdigit()]
    names = [a for a in args if a not in flags] or list(CALLS)
    with tempfile.TemporaryDirectory() as work:
        exe = os.path.join(work, "longcalls")
        subprocess.run([kvorc, CASE, "-o", exe] + flags, check=True, capture_output=True)
        # The fastest of three, as the machine may be busy.
        alone_ms, alone_gc = min(run(exe, "alone", 0) for _ in range(3))
        idle_ms, idle_gc = min(run(exe, "idle", 16 * MB) for _ in range(3))
        print(f"Main alone: {alone_ms:.0f} ms, {alone_gc} collections; beside a task that made a 16 MB text and "
              f"sleeps: {idle_ms:.0f} ms, {idle_gc} collections")
        print(f"{'function':<14} {'size':>9} {'main_ms':>8} {'x_alone':>7} {'gcs':>5} {'gc_x':>5} {'gc_x_idle':>9}")
        for name in names:
            for size in CALLS[name]:
                ms, gcs = run(exe, name, size)
                print(f"{name:<14} {size:>9} {ms:>8.0f} {ms / alone_ms:>7.2f} {gcs:>5} {gcs / alone_gc:>5.2f} "
                      f"{gcs / idle_gc:>9.2f}")


if __name__ == "__main__":
    main()
