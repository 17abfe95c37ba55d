"""The command line of a script that writes golden programs from a table of cases and
runs them through the golden runner, with the runner options given after `--` (the back
end, the environment, --torture-env ...), so that one table serves every path:

  SCRIPT --runner run_golden.py --kvorc build/kvorc [--keep DIR] [-- runner options]
"""
import argparse
import os
import subprocess
import sys
import tempfile


def run_generated(write_cases, prefix):
    """Parses the command line, lets write_cases(directory) write the programs into a
    temporary directory (or --keep's) and returns the runner's exit status."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--runner", required=True)
    parser.add_argument("--kvorc", required=True)
    parser.add_argument("--keep", help="write the programs here instead of a temporary directory")
    parser.add_argument("runner_options", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    options = [o for o in args.runner_options if o != "--"]
    with tempfile.TemporaryDirectory(prefix=prefix) as tmp:
        directory = args.keep or tmp
        os.makedirs(directory, exist_ok=True)
        write_cases(directory)
        command = [sys.executable, args.runner, "--kvorc", args.kvorc, "--program-only", *options, directory]
        return subprocess.call(command)
