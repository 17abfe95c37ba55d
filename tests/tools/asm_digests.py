#!/usr/bin/env python3
"""The x64 assembly of every program stays byte for byte what it was.

Every .kvor file under the given roots (names starting with '_' are imported modules, not
programs) is built with `kvorc NAME.kvor --no-link`, plainly and with --debug, from its own
directory. Two ways to check the assembly:

  --manifest FILE    compare the SHA-256 of each assembly with the line of FILE that names
                     the program ("path[ --debug] digest"); a listed program that no longer
                     builds, or builds other bytes, fails. Only listed programs are built.
                     --update rewrites FILE from this kvorc with every program that builds,
                     for a change of the generated code that is meant or for new programs.
  --reference OLD    build with a second kvorc as well and compare the two assemblies
                     byte for byte (for a change that must not alter any output).

Usage: asm_digests.py --kvorc NEW (--manifest FILE [--update] | --reference OLD) ROOT..."""
import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

VARIANTS = ((), ("--debug",))
TIMEOUT_SECONDS = 300


def collect(roots):
    """(key base, absolute path) of every program: the key is the path from its root."""
    found = []
    for root in roots:
        root = os.path.abspath(root)
        if os.path.isfile(root):
            found.append((os.path.basename(root), root))
            continue
        for dirpath, dirs, files in os.walk(root):
            dirs[:] = sorted(d for d in dirs if not d.startswith("_"))
            for name in sorted(files):
                if name.endswith(".kvor") and not name.startswith("_"):
                    path = os.path.join(dirpath, name)
                    key = os.path.join(os.path.basename(root), os.path.relpath(path, root))
                    found.append((key, path))
    return found


def assembly(kvorc, path, extra, workdir):
    """The bytes of the assembly kvorc writes for `path`, or None when it does not build."""
    stem = os.path.splitext(os.path.basename(path))[0]
    with tempfile.TemporaryDirectory(dir=workdir) as out:
        cmd = [kvorc, os.path.basename(path), "--no-link", "-o", os.path.join(out, stem)] + list(extra)
        try:
            proc = subprocess.run(cmd, cwd=os.path.dirname(path), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=TIMEOUT_SECONDS)
        except subprocess.TimeoutExpired:
            return None
        target = os.path.join(out, stem + ".s")
        if proc.returncode != 0 or not os.path.isfile(target):
            return None
        with open(target, "rb") as f:
            return f.read()


def read_manifest(path):
    digests = {}
    if os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.rstrip("\n")
                if line and not line.startswith("#"):
                    key, _, digest = line.rpartition(" ")
                    digests[key] = digest
    return digests


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--kvorc", required=True)
    mode = ap.add_mutually_exclusive_group(required=True)
    mode.add_argument("--manifest")
    mode.add_argument("--reference")
    ap.add_argument("--update", action="store_true")
    ap.add_argument("-j", "--jobs", type=int, default=2)
    ap.add_argument("roots", nargs="+")
    a = ap.parse_args()
    if a.update and not a.manifest:
        ap.error("--update rewrites a manifest")
    kvorc = os.path.abspath(a.kvorc)
    reference = os.path.abspath(a.reference) if a.reference else None
    jobs = [(key + "".join(" " + w for w in extra), path, extra)
            for key, path in collect(a.roots) for extra in VARIANTS]
    listed = read_manifest(a.manifest) if a.manifest else {}
    if a.manifest and not a.update:
        jobs = [job for job in jobs if job[0] in listed]

    with tempfile.TemporaryDirectory() as workdir:
        def build(job):
            key, path, extra = job
            new = assembly(kvorc, path, extra, workdir)
            old = assembly(reference, path, extra, workdir) if reference else None
            return key, new, old

        with ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
            results = list(pool.map(build, jobs))

    failures = []
    if reference:
        compared = 0
        for key, new, old in results:
            if new is None and old is None:
                continue
            compared += 1
            if new != old:
                state = "builds only with " + ("the reference" if new is None else "the new kvorc") \
                    if (new is None) != (old is None) else "assembly differs"
                failures.append("%s: %s" % (key, state))
        print("%d assemblies compared" % compared)
    else:
        digests = {key: hashlib.sha256(new).hexdigest() for key, new, _ in results if new is not None}
        if a.update:
            with open(a.manifest, "w", encoding="utf-8") as f:
                f.write("# SHA-256 of the --no-link assembly of each program; rewrite with "
                        "tests/tools/asm_digests.py --update\n")
                for key in sorted(digests):
                    f.write("%s %s\n" % (key, digests[key]))
            print("%d digests written to %s" % (len(digests), a.manifest))
            return 0
        for key in sorted(listed):
            if key not in digests:
                failures.append("%s: no longer builds" % key)
            elif digests[key] != listed[key]:
                failures.append("%s: assembly differs from the recorded digest" % key)
        print("%d assemblies checked" % (len(listed)))
        if failures:
            print("If the change of the generated code is meant, rewrite the manifest with --update.")
    for line in failures:
        print("FAIL " + line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
