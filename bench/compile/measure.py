#!/usr/bin/env python3
"""Compile speed of `kvorc FILE --no-link` on generated programs: lines per second and peak
resident memory of each input, and the time ratio when the number of functions doubles.
When tcc is installed, `tcc -c` on the C twin of each input (the same functions in C) is
measured in the same run as the reference. Nothing here is a test: timings depend on the
machine.

Usage: bench/compile/measure.py [path/to/kvorc] [--runs N] [--big]
  default inputs: 100k lines, 200k lines and a file of 20,000 functions;
  --big adds 400k lines, and the growth is then read from 200k to 400k lines."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import generate  # noqa: E402


def load():
    try:
        return " ".join(open("/proc/loadavg").read().split()[:3])
    except OSError:
        return "unknown"


def measure(command, cwd, runs):
    """Best wall seconds, best and median CPU seconds (user + system) and peak RSS (MB) over
    `runs` runs of `command`. Each run is timed from a fresh interpreter, so the children's
    resource usage holds that one run only. The best run is the figure: on a shared or
    virtual machine a core can run at half speed for minutes, which says nothing about the
    compiler; the median shows how far the runs spread."""
    code = ("import resource,subprocess,sys,time\n"
            "s=time.perf_counter()\n"
            "r=subprocess.run(sys.argv[1:],stdout=subprocess.DEVNULL,stderr=subprocess.PIPE)\n"
            "t=time.perf_counter()-s\n"
            "if r.returncode: sys.stderr.write(r.stderr.decode('utf-8','replace')[:2000]); sys.exit(1)\n"
            "u=resource.getrusage(resource.RUSAGE_CHILDREN)\n"
            "print(t, u.ru_utime+u.ru_stime, u.ru_maxrss)\n")
    walls, cpus, peaks = [], [], []
    for _ in range(runs):
        out = subprocess.run([sys.executable, "-c", code] + command, cwd=cwd,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if out.returncode != 0:
            sys.exit("{} failed: {}".format(" ".join(command), out.stderr.decode("utf-8", "replace")))
        wall, cpu, rss_kb = out.stdout.split()
        walls.append(float(wall))
        cpus.append(float(cpu))
        peaks.append(int(rss_kb) / 1024.0)
    return min(walls), min(cpus), statistics.median(cpus), max(peaks)


ROW = "{:<14} {:>9} {:>8} {:>8.3f} {:>8.3f} {:>10.3f} {:>10,.0f} {:>8.1f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("kvorc", nargs="?", default=os.path.join(HERE, "..", "..", "build", "kvorc"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--big", action="store_true", help="add the 400k-line input")
    args = parser.parse_args()
    kvorc = os.path.realpath(args.kvorc)
    tcc = shutil.which("tcc")
    inputs = [("100k lines", {"lines": 100_000}), ("200k lines", {"lines": 200_000}),
              ("20k functions", {"functions": 20_000})]
    if args.big:
        inputs.append(("400k lines", {"lines": 400_000}))
    with tempfile.TemporaryDirectory() as work:
        print("{} runs each; load before {}".format(args.runs, load()))
        print("{:<14} {:>9} {:>8} {:>8} {:>8} {:>10} {:>10} {:>8}".format(
            "input", "functions", "lines", "wall s", "cpu s", "median cpu", "lines/s", "peak MB"))
        results = {}
        for label, size in inputs:
            functions = size.get("functions") or generate.functions_for_lines(size["lines"])
            text = generate.generate(functions)
            path = os.path.join(work, "big.kvor")
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)
            lines = text.count("\n")
            wall, cpu, median_cpu, peak = measure([kvorc, path, "--no-link"], work, args.runs)
            results[label] = (functions, cpu)
            print(ROW.format(label, functions, lines, wall, cpu, median_cpu, lines / cpu, peak))
            if tcc:
                c_path = os.path.join(work, "big.c")
                with open(c_path, "w", encoding="utf-8") as out:
                    out.write(generate.generate_c(functions))
                c_wall, c_cpu, c_median, c_peak = measure([tcc, "-c", c_path, "-o", os.path.join(work, "big.o")],
                                                work, args.runs)
                print(ROW.format("  tcc -c", functions, lines, c_wall, c_cpu, c_median, lines / c_cpu, c_peak)
                      + "   kvorc/tcc: {:.1f}x cpu, {:.1f}x peak".format(cpu / c_cpu, peak / c_peak))
        small, large = ((results["200k lines"], results["400k lines"]) if args.big
                        else (results["100k lines"], results["200k lines"]))
        print("wall and cpu are the best of the runs; lines/s is per CPU second of the best run. growth: {:.2f}x the functions -> {:.2f}x the CPU time".format(
            large[0] / small[0], large[1] / small[1]))
        print("load after {}".format(load()))
        if not tcc:
            print("tcc is not installed: no C reference (apt-get install -y tcc)")


if __name__ == "__main__":
    main()
