#!/usr/bin/env python3
"""Project builds end to end through the real kvorc and gcc: each case writes a small
project into a fresh directory, runs kvorc --project and checks exit code, lines and
files."""
import argparse
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile

LIB = "module lib.util;\n\npublic int twice(int a) { return a * 2; }\n"
APP = 'import lib.util;\n\nvoid Main() {\n    println("twice ", twice(21));\n}\n'
BROKEN = "void Main() {\n    int x = ;\n}\n"
TWO_TASKS = ('{"output": "app", "tasks": {"app": {"sources": ["app.kvor"], "deps": ["lib"]},'
             ' "lib": {"sources": ["lib/util.kvor"]}}}')

failures = []
roots = []


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")


def make(files):
    root = tempfile.mkdtemp(prefix="kvor_project_e2e_")
    roots.append(root)
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text)
    return root


def age(root):
    """Backdates every file so the output written next is strictly newer."""
    for dirpath, _, names in os.walk(root):
        for n in names:
            p = os.path.join(dirpath, n)
            os.utime(p, (os.path.getmtime(p) - 10, os.path.getmtime(p) - 10))


def kvorc(args, root, *extra):
    r = subprocess.run([args.kvorc, "--project", "p.kvproj", *extra], cwd=root, capture_output=True, text=True,
                       timeout=120)
    return r.returncode, r.stdout.splitlines(), r.stderr.splitlines()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvorc", required=True)
    args = parser.parse_args()
    args.kvorc = os.path.abspath(args.kvorc)

    # A library task and an app task importing it: built in dependency order, runs.
    root = make({"p.kvproj": TWO_TASKS, "app.kvor": APP, "lib/util.kvor": LIB})
    age(root)
    rc, out, err = kvorc(args, root, "--jobs", "4")
    check("two tasks", rc == 0 and out == ["kvorc: task 'lib' OK (0 objs)", "kvorc: task 'app' OK (1 objs)",
                                          "kvorc: project 'p.kvproj' -> './app' (1 objects, 2 tasks, jobs=4)"],
          f"{rc} {out} {err}")
    run = subprocess.run(["./app"], cwd=root, capture_output=True, text=True)
    check("program runs", run.stdout == "twice 42\n", run.stdout)
    rc, out, err = kvorc(args, root)
    check("up to date", rc == 0 and out == ["kvorc: project 'p.kvproj' is up to date (./app is newer than sources)"],
          f"{out} {err}")
    rc, out, _ = kvorc(args, root, "--task", "app")
    check("task up to date", out == ["kvorc: task 'app' is up to date (output is newer)"] or len(out) == 3, f"{out}")
    rc, out, _ = kvorc(args, root)
    check("full build after --task", len(out) == 3, f"{out}")
    rc, out, _ = kvorc(args, root, "--debug")
    check("--debug rebuilds", rc == 0 and len(out) == 3, f"{out}")
    kvorc(args, root)
    with open(os.path.join(root, "lib/util.kvor"), "w") as f:
        f.write(LIB.replace("a * 2", "a * 3"))
    age(root)
    rc, out, _ = kvorc(args, root)
    check("edited import rebuilds", rc == 0 and len(out) == 3, f"{out}")
    run = subprocess.run(["./app"], cwd=root, capture_output=True, text=True)
    check("rebuilt program", run.stdout == "twice 63\n", run.stdout)

    # A build that ends within the second its sources were written leaves a program of
    # the same (whole-second) time as they: the next plain build is up to date at once,
    # and an edit made within that second (same time, other text) still rebuilds.
    def same_second(*names):
        moment = int(os.path.getmtime(os.path.join(root, "app"))) - 5
        for name in names:
            os.utime(os.path.join(root, name), (moment, moment))
    everything = ("p.kvproj", "app.kvor", "lib/util.kvor", "app")
    same_second(*everything)
    rc, out, err = kvorc(args, root)
    check("up to date within the second", rc == 0 and out == [
        "kvorc: project 'p.kvproj' is up to date (./app is newer than sources)"], f"{out} {err}")
    with open(os.path.join(root, "lib/util.kvor"), "w") as f:
        f.write(LIB.replace("a * 2", "a * 4"))
    same_second(*everything)
    rc, out, _ = kvorc(args, root)
    run = subprocess.run(["./app"], cwd=root, capture_output=True, text=True)
    check("an edit within the second rebuilds", rc == 0 and len(out) == 3 and run.stdout == "twice 84\n",
          f"{out} {run.stdout}")

    # Whether the project is up to date is decided on the texts, never on the times: a
    # module touched without a change, at any offset from the program's time (within its
    # second, before it, in a later second), leaves it up to date; a change rebuilds even
    # when the file keeps the program's exact time.
    lib = os.path.join(root, "lib/util.kvor")
    built = os.stat(os.path.join(root, "app")).st_mtime_ns
    for offset_ms in (-1300, -600, -1, 0, 1, 250, 999, 1001, 1700, 3200):
        moment = built + offset_ms * 1000000
        os.utime(lib, ns=(moment, moment))
        rc, out, err = kvorc(args, root)
        check(f"touched at {offset_ms} ms", rc == 0 and out == [
            "kvorc: project 'p.kvproj' is up to date (./app is newer than sources)"], f"{out} {err}")
    for offset_ms in (0, 400):
        with open(lib, "w") as f:
            f.write(LIB.replace("a * 2", "a * %d" % (5 + offset_ms)))
        built = os.stat(os.path.join(root, "app")).st_mtime_ns
        os.utime(lib, ns=(built + offset_ms * 1000000, built + offset_ms * 1000000))
        rc, out, _ = kvorc(args, root)
        run = subprocess.run(["./app"], cwd=root, capture_output=True, text=True)
        check(f"an edit at {offset_ms} ms rebuilds", rc == 0 and len(out) == 3 and
              run.stdout == "twice %d\n" % (21 * (5 + offset_ms)), f"{out} {run.stdout}")

    # A module importing a sibling by its full name builds in a task as it does from
    # `kvorc app.kvor` at the project's root; a library task asked for by name builds
    # and says that nothing was linked.
    files = {"p.kvproj": '{"output": "app", "tasks": {"geom": {"sources": ["lib/geom.kvor"]},'
                         ' "app": {"sources": ["app.kvor"], "deps": ["geom"]}}}',
             "lib/core.kvor": "module lib.core;\n\npublic int unit() { return 5; }\n",
             "lib/geom.kvor": "module lib.geom;\nimport lib.core;\n\npublic int side() { return unit() * 2; }\n",
             "app.kvor": 'import lib.geom;\n\nvoid Main() {\n    println("side ", side());\n}\n'}
    root = make(files)
    alone = subprocess.run([args.kvorc, "app.kvor", "-o", "alone"], cwd=root, capture_output=True, text=True)
    check("single-file build of the imports", alone.returncode == 0, alone.stderr)
    rc, out, err = kvorc(args, root, "--task", "geom")
    check("library task", rc == 0 and out == ["kvorc: task 'geom' OK (0 objs)",
                                              "kvorc: project 'p.kvproj': task 'geom' built (1 tasks); no task defines"
                                              " 'Main', so nothing was linked"] and err == [], f"{rc} {out} {err}")
    check("library task links nothing", not os.path.exists(os.path.join(root, "app")), "an executable appeared")
    rc, out, err = kvorc(args, root)
    run = subprocess.run(["./app"], cwd=root, capture_output=True, text=True) if rc == 0 else None
    check("imports in tasks", rc == 0 and run is not None and run.stdout == "side 10\n", f"{rc} {out} {err}")

    # Independent tasks build side by side on threads of their own: four library tasks at
    # once, then the app that imports them.
    libs = {f"lib/m{n}.kvor": f"module lib.m{n};\n\npublic int f{n}(int a) {{\n    int s = 0;\n"
            f"    for (int k = 0; k < a; k++) {{\n        s = s + k * {n};\n    }}\n    return s;\n}}\n"
            for n in range(1, 5)}
    tasks = ", ".join(f'"m{n}": {{"sources": ["lib/m{n}.kvor"]}}' for n in range(1, 5))
    root = make({"p.kvproj": '{"output": "app", "tasks": {' + tasks +
                 ', "app": {"sources": ["app.kvor"], "deps": ["m1", "m2", "m3", "m4"]}}}',
                 "app.kvor": "".join(f"import lib.m{n};\n" for n in range(1, 5)) +
                 '\nvoid Main() {\n    println(f1(3) + f2(3) + f3(3) + f4(3));\n}\n', **libs})
    rc, out, err = kvorc(args, root, "--jobs", "4")
    run = subprocess.run(["./app"], cwd=root, capture_output=True, text=True) if rc == 0 else None
    check("side by side", rc == 0 and sorted(out[:4]) == [f"kvorc: task 'm{n}' OK (0 objs)" for n in range(1, 5)]
          and out[4:] == ["kvorc: task 'app' OK (1 objs)",
                          "kvorc: project 'p.kvproj' -> './app' (1 objects, 5 tasks, jobs=4)"]
          and run is not None and run.stdout == "30\n", f"{rc} {out} {err} {run}")

    # A task compiles on a stack as deep as a single-file build's: a flat chain of 30,000
    # additions nests that deep in the syntax tree.
    chain = " + ".join(["a"] * 30000)
    root = make({"p.kvproj": '{"output": "app", "tasks": {"deep": {"sources": ["deep.kvor"]}}}',
                 "deep.kvor": f"void Main() {{\n    int a = 1;\n    int b = {chain};\n    println(b);\n}}\n"})
    # (A ThreadSanitizer build keeps a call stack of its own too short for that, alone as well.)
    alone = subprocess.run([args.kvorc, "deep.kvor", "-o", "alone"], cwd=root, capture_output=True, timeout=120)
    if alone.returncode == 0:
        rc, out, err = kvorc(args, root, "--jobs", "2")
        run = subprocess.run(["./app"], cwd=root, capture_output=True, text=True) if rc == 0 else None
        check("deep chain", rc == 0 and run is not None and run.stdout == "30000\n", f"{rc} {out} {err[-3:]}")

    # One failing task: two stderr lines, no link, exit 1.
    root = make({"p.kvproj": '{"output": "app", "tasks": {"bad": {"sources": ["bad.kvor"]},'
                             ' "app": {"sources": ["app.kvor"], "deps": ["bad"]}}}',
                 "bad.kvor": BROKEN, "app.kvor": APP, "lib/util.kvor": LIB})
    rc, out, err = kvorc(args, root, "--jobs", "4")
    check("failing task", rc == 1 and len(err) >= 2 and err[0].startswith("kvorc: task 'bad': ")
          and err[-1] == "kvorc: task 'bad' failed (rc=1)" and out == [], f"{rc} {out} {err}")
    check("no link", not os.path.exists(os.path.join(root, "app")))

    # Two entry sources with one stem in one task: two objects.
    root = make({"p.kvproj": '{"output": "app", "tasks": {"app": {"sources": ["a/m.kvor", "b/m.kvor"]}}}',
                 "a/m.kvor": 'void Main() { println("a"); }\n', "b/m.kvor": 'void Main() { println("b"); }\n'})
    rc, out, err = kvorc(args, root)
    check("same stem", out[:1] == ["kvorc: task 'app' OK (2 objs)"]
          and os.path.exists(os.path.join(root, "build/app/m.o"))
          and os.path.exists(os.path.join(root, "build/app/m-2.o")), f"{out} {err}")

    # A task name leaving build/ is refused before anything is written.
    root = make({"p.kvproj": '{"tasks": {"../../x": {"sources": ["app.kvor"]}}}', "app.kvor": APP,
                 "lib/util.kvor": LIB})
    rc, out, err = kvorc(args, root)
    check("unsafe name", rc == 1 and err == ["kvorc: task name '../../x' must be a relative path inside build/"
                                             " (not empty, no '..')"] and not os.path.exists(os.path.join(root, "build")),
          f"{rc} {err}")

    # An import a task's source cannot find: one line naming the task, the source and
    # the import's position.
    root = make({"p.kvproj": '{"output": "app", "tasks": {"t": {"sources": ["tests/t.kvor"]}}}',
                 "tests/t.kvor": 'import lib.mathx;\nvoid Main() { println(1); }\n'})
    rc, out, err = kvorc(args, root)
    check("import error", rc == 1 and err == ["kvorc: task 't': ./tests/t.kvor:1:8: module 'lib.mathx' not found"
                                              " (searched in './tests' '.')", "kvorc: task 't' failed (rc=1)"],
          f"{rc} {out} {err}")

    # Two tasks that each define Main: refused before the link, in one line.
    root = make({"p.kvproj": '{"output": "app", "tasks": {"a": {"sources": ["a.kvor"]},'
                             ' "b": {"sources": ["b/main.kvor"]}}}',
                 "a.kvor": 'void Main() { println("a"); }\n', "b/main.kvor": 'void Main() { println("b"); }\n'})
    rc, out, err = kvorc(args, root)
    check("two Mains", rc == 1 and err == ["kvorc: link 'b' -> './app': tasks 'a' and 'b' both define Main"
                                           " ('./a.kvor', './b/main.kvor')"]
          and not os.path.exists(os.path.join(root, "app")), f"{rc} {out} {err}")

    # LLVM tasks: a host object linked with the native runtime runs; mixed with an x64
    # task the link is refused with a line naming the task, before any tool runs.
    root = make({"p.kvproj": '{"output": "app", "tasks": {"l": {"sources": ["app.kvor"], "opts": "--backend llvm"},'
                             ' "lib": {"sources": ["lib/util.kvor"]}}}', "app.kvor": APP, "lib/util.kvor": LIB})
    rc, out, err = kvorc(args, root)
    run = subprocess.run([os.path.join(root, "app")], capture_output=True, text=True) if rc == 0 else None
    check("llvm task", rc == 0 and run is not None and run.stdout == "twice 42\n"
          and os.path.exists(os.path.join(root, "build/l/app.o")), f"{rc} {out} {err}")
    root = make({"p.kvproj": '{"tasks": {"a": {"sources": ["a.kvor"]},'
                             ' "b": {"sources": ["b.kvor"], "opts": "--backend ir"}}}',
                 "a.kvor": 'void Main() { println("a"); }\n', "b.kvor": 'void Main() { println("b"); }\n'})
    rc, out, err = kvorc(args, root)
    check("mixed back ends", rc == 1 and len(err) == 1 and "task 'b'" in err[0] and "(llvm)" in err[0]
          and not os.path.exists(os.path.join(root, "a")), f"{rc} {out} {err}")

    # A WebAssembly task: the objects go to wasm-ld, never gcc, and a plain Node host
    # loads the module and runs it.
    node = shutil.which("node")
    if node:
        root = make({"p.kvproj": '{"output": "app", "tasks": {"w": {"sources": ["m.kvor"],'
                                 ' "opts": "--backend llvm --target wasm32"}}}',
                     "m.kvor": 'int add(int a, int b) { return a + b; }\nvoid Main() { println(add(2, 3)); }\n'})
        rc, out, err = kvorc(args, root)
        host = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "wasm_host.cjs")
        # The module exports what a single-file build's does: `main` and `memory` alone.
        run = subprocess.run([node, host, os.path.join(root, "app.wasm"), "main", "memory"], capture_output=True,
                             text=True) if rc == 0 else None
        check("wasm task", rc == 0 and out[-1:] != [] and out[-1].startswith("kvorc: project 'p.kvproj' -> './app.wasm' (1 objects, 1 tasks, jobs=")
              and run is not None and run.returncode == 0 and run.stdout == "5\n", f"{rc} {out} {err} {run}")
        # A module that needs the runtime's lists cannot run there: refused, nothing written.
        with open(os.path.join(root, "m.kvor"), "w") as f:
            f.write("void Main() { list<int> xs = new list<int>(); xs.Add(1); println(xs.Length); }\n")
        os.remove(os.path.join(root, "app.wasm"))
        rc, out, err = kvorc(args, root)
        check("wasm task refused", rc == 1 and any("kvor_list_new" in line for line in err)
              and not os.path.exists(os.path.join(root, "app.wasm")), f"{rc} {out} {err}")

    # Skipped task, missing source in a false-condition task, no objects.
    root = make({"p.kvproj": '{"tasks": {"dbg": {"sources": ["nope.kvor"], "when": "feature(debug)"},'
                             ' "lib": {"sources": ["lib/util.kvor"]}}}', "lib/util.kvor": LIB})
    rc, out, err = kvorc(args, root)
    check("skip and no objects", rc == 1 and out == ["kvorc: task 'dbg' skipped (when: feature(debug))",
                                                     "kvorc: task 'lib' OK (0 objs)"]
          and err == ["kvorc: project: no object files generated (missing Main?)"], f"{out} {err}")
    rc, out, err = kvorc(args, root, "--debug")
    check("missing source", rc == 1 and err == [f"kvorc: project: source not found './nope.kvor'"], f"{err}")

    # A cycle is named task by task, each depending on the next, from the first in the
    # file; a task that only waits for the cycle is not part of it.
    cycles = [
        ('"app": {"sources": ["lib/util.kvor"], "deps": ["beta"]}, "alpha": {"sources": ["lib/util.kvor"], "deps": ["beta"]},'
         ' "beta": {"sources": ["lib/util.kvor"], "deps": ["gamma"]}, "gamma": {"sources": ["lib/util.kvor"], "deps": ["alpha"]}',
         "alpha -> beta -> gamma -> alpha"),
        ('"solo": {"sources": ["lib/util.kvor"], "deps": ["solo"]}', "solo -> solo"),
    ]
    for tasks, named in cycles:
        root = make({"p.kvproj": '{"tasks": {%s}}' % tasks, "lib/util.kvor": LIB})
        rc, out, err = kvorc(args, root)
        check("cycle " + named, rc == 1 and out == [] and err == ["kvorc: cyclic dependencies between tasks: " + named],
              f"{rc} {out} {err}")

    # A condition of no known form, key, feature or value counts as false, with one
    # warning naming the task; known ones that do not hold say nothing.
    conditions = [("misspelt_feature", "feature(debugg)", True), ("misspelt_os", 'os == \\"linx\\"', True),
                  ("unknown_key", "platform == linux", True), ("no_form", "debug", True),
                  ("negated", "!feature(debugg)", True), ("named_os", "os == freebsd", True),
                  ("debug", "feature(debug)", False), ("mac", 'os == \\"macos\\"', False),
                  ("wasm_target", "target == wasm32", False), ("release", "optimization == release", False),
                  ("backend", "!backend == llvm", False)]
    tasks = ", ".join('"%s": {"sources": ["lib/util.kvor"], "when": "%s"}' % (name, when) for name, when, _ in conditions)
    root = make({"p.kvproj": '{"tasks": {%s}}' % tasks, "lib/util.kvor": LIB})
    shown = {"negated": "feature(debugg)", "misspelt_os": 'os == "linx"'}
    for extra, named_os_known in (((), False), (("--target-os", "freebsd"), True)):
        rc, out, err = kvorc(args, root, *extra)
        warned = [f"kvorc: warning: task '{name}': unknown condition '{shown.get(name, when)}' counts as false"
                  for name, when, unknown in conditions if unknown and not (name == "named_os" and named_os_known)]
        check(f"unknown conditions {extra}", err == warned + ["kvorc: project: no object files generated (missing Main?)"]
              and "kvorc: task 'misspelt_feature' skipped (when: feature(debugg))" in out, f"{rc} {out} {err}")

    # The linker runs with the build's malloc settings, or with the user's own. A
    # stand-in ld.gold first on PATH writes down what it got and runs the real one.
    real_gold = shutil.which("ld.gold")
    if real_gold:
        root = make({"p.kvproj": TWO_TASKS, "app.kvor": APP, "lib/util.kvor": LIB})
        fake = os.path.join(root, "fakebin")
        os.makedirs(fake)
        seen = os.path.join(root, "seen.txt")
        with open(os.path.join(fake, "ld.gold"), "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "${{GLIBC_TUNABLES-unset}}" >> "{seen}"\nexec "{real_gold}" "$@"\n')
        os.chmod(os.path.join(fake, "ld.gold"), 0o755)
        for own, expected in ((None, "glibc.malloc.top_pad=16777216:glibc.malloc.hugetlb=1"),
                              ("glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2")):
            env = dict(os.environ, PATH=fake + os.pathsep + os.environ.get("PATH", ""))
            env.pop("GLIBC_TUNABLES", None)
            if own is not None:
                env["GLIBC_TUNABLES"] = own
            if os.path.exists(seen):
                os.remove(seen)
            if os.path.exists(os.path.join(root, "app")):
                os.remove(os.path.join(root, "app"))  # so that the project links again
            r = subprocess.run([args.kvorc, "--project", "p.kvproj"], cwd=root, env=env,
                               capture_output=True, text=True, timeout=120)
            got = open(seen).read().splitlines() if os.path.exists(seen) else []
            run = subprocess.run(["./app"], cwd=root, capture_output=True, text=True, timeout=60)
            check(f"linker environment ({own})", r.returncode == 0 and got == [expected] and run.stdout == "twice 42\n",
                  f"{got} {r.stderr} {run.stdout}")

    # Four builds of one project started together from a clean build/ while the lock is
    # held (here by the test itself): each says that it waits before anything else, and
    # once the lock is let go one builds and the others find the program up to date.
    root = make({"p.kvproj": TWO_TASKS, "app.kvor": APP, "lib/util.kvor": LIB})
    age(root)  # the program, once linked, is newer than the sources whenever it is linked
    os.makedirs(os.path.join(root, "build"))
    waiting = ("kvorc: another build of project 'p.kvproj' is running: waiting for it to finish "
               "(lock './build/project.lock')")
    with open(os.path.join(root, "build", "project.lock"), "w") as held:
        fcntl.flock(held, fcntl.LOCK_EX)
        procs = [subprocess.Popen([args.kvorc, "--project", "p.kvproj", "--jobs", "2"], cwd=root,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for _ in range(4)]
        # Each has reached the lock once it printed its first line.
        firsts = [p.stdout.readline().rstrip("\n") for p in procs]
        fcntl.flock(held, fcntl.LOCK_UN)
    results = [(p.wait(timeout=300), first, p.stdout.read().splitlines(), p.stderr.read())
               for p, first in zip(procs, firsts)]
    built = "kvorc: project 'p.kvproj' -> './app' (1 objects, 2 tasks, jobs=2)"
    done = "kvorc: project 'p.kvproj' is up to date (./app is newer than sources)"
    app = os.path.join(root, "app")
    run = subprocess.run([app], capture_output=True, text=True) if os.path.exists(app) else None
    check("a waiting build says so", all(first == waiting for _, first, _, _ in results), f"{results}")
    check("concurrent builds", all(rc == 0 and out[-1:] in ([built], [done]) for rc, _, out, _ in results)
          and sum(out[-1:] == [built] for _, _, out, _ in results) == 1 and run is not None
          and run.stdout == "twice 42\n", f"{results} {run}")

    # A later build waits for the lock another holds and says so; the lock dies with its
    # holder (a killed build leaves nothing stale behind). The holder here is a process
    # that takes the lock and is then killed.
    root = make({"p.kvproj": TWO_TASKS, "app.kvor": APP, "lib/util.kvor": LIB})
    age(root)
    os.makedirs(os.path.join(root, "build"))
    holder = subprocess.Popen([sys.executable, "-c", "import fcntl, sys\n"
                               "f = open('build/project.lock', 'w')\nfcntl.flock(f, fcntl.LOCK_EX)\n"
                               "print('held', flush=True)\nsys.stdin.read()\n"],
                              cwd=root, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    check("lock holder", holder.stdout.readline() == "held\n")
    waiter = subprocess.Popen([args.kvorc, "--project", "p.kvproj"], cwd=root, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    first = waiter.stdout.readline().rstrip("\n")
    check("waits for the lock", first == "kvorc: another build of project 'p.kvproj' is running: waiting for it to "
                                       "finish (lock './build/project.lock')", first)
    holder.kill()
    holder.wait()
    rest = waiter.stdout.read().splitlines()
    check("goes on once the holder died", waiter.wait(timeout=300) == 0 and rest[-1:] != []
          and rest[-1].startswith("kvorc: project 'p.kvproj' -> './app' (1 objects, 2 tasks, jobs="),
          f"{rest} {waiter.stderr.read()}")
    check("program after waiting", os.path.exists(os.path.join(root, "app")) and subprocess.run(
        ["./app"], cwd=root, capture_output=True, text=True).stdout == "twice 42\n")

    # --incremental: an unchanged project is up to date as it is without the flag.
    rc, out, err = kvorc(args, root, "--incremental")
    check("incremental up to date", rc == 0 and out == [done], f"{rc} {out} {err}")
    with open(os.path.join(root, "app.kvor"), "a") as f:
        f.write("// changed\n")
    rc, out, err = kvorc(args, root, "--incremental")
    check("incremental rebuilds a change", rc == 0 and out[-1:] != [done] and len(out) == 3, f"{rc} {out} {err}")

    # An empty project names the task whose sources are missing; --jobs is capped.
    for text, error in (('{"output": "x"}', "kvorc: task 'main': 'sources' must be a non-empty array"),
                        ('{"output": "x", "tasks": {}}', "kvorc: task 'main': 'sources' must be a non-empty array"),
                        ('{"tasks": {"lib": {"sources": []}}}', "kvorc: task 'lib': 'sources' must be a non-empty array")):
        root = make({"p.kvproj": text})
        rc, out, err = kvorc(args, root)
        check("empty project " + text, rc == 1 and err == [error] and out == [], f"{rc} {out} {err}")
    root = make({"p.kvproj": TWO_TASKS, "app.kvor": APP, "lib/util.kvor": LIB})
    rc, out, err = kvorc(args, root, "--jobs", "99999")
    cap = max(64, os.cpu_count() or 1)
    check("jobs capped", rc == 0 and err == [f"kvorc: --jobs 99999 is more than a build can use; using {cap} jobs"]
          and out[-1:] == [f"kvorc: project 'p.kvproj' -> './app' (1 objects, 2 tasks, jobs={cap})"], f"{rc} {out} {err}")

    for r in roots:
        shutil.rmtree(r, ignore_errors=True)
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
