#!/usr/bin/env python3
"""How a debugged program ends, as the client sees it: every way out (the end of
`void Main`, `return 5` from `int Main`, `exit_prog(3)`, a panic, a throw no catch
takes, unbounded recursion, a kill from outside) brings one "exited" event with the
program's exit status, right before "terminated". A run-time error stops first with
reason exception; so does the stack overflow, whose stop and standard error name the
function it happened in, ahead of the crash line.

Through the adapter on both x64 generators; the program built by the LLVM back end
through its agent (the adapter's side of the socket played here), which must stop and
end alike.

usage: program_end_test.py --kvorc PATH
"""
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import protocol_test as base  # noqa: E402
from program_session import GENERATORS, AgentSession, ProgramSession  # noqa: E402

RECURSION = ("int down(int n) {\n    int[4] pad;\n    pad[0] = n;\n    int r = down(n + 1);\n"
             "    println(r);\n    return r + pad[0];\n}\n\nvoid Main() {\n    println(\"start\");\n"
             "    println(down(0));\n}\n")
OVERFLOW = "estouro de pilha na função 'down'"
KILLED = "killed"  # the test ends the running program with SIGKILL

# (ending, program, the exception stop's description or None, exit status, what the
# program's standard error begins with)
ENDINGS = [
    ("end of void Main", "void Main() {\n    println(\"start\");\n}\n", None, 0, ""),
    ("return 5 from int Main", "int Main() {\n    println(\"start\");\n    return 5;\n}\n", None, 5, ""),
    ("exit_prog(3)", "void Main() {\n    println(\"start\");\n    exit_prog(3);\n    println(\"never\");\n}\n",
     None, 3, ""),
    ("panic", "void Main() {\n    println(\"start\");\n    panic(\"boom\");\n}\n", "panic: boom", 1,
     "kvor: panic: boom\n"),
    ("uncaught throw", "void Main() {\n    println(\"start\");\n    throw 3;\n}\n",
     "panic: throw sem 'catch' ativo: int 3", 1, "kvor: panic: throw sem 'catch' ativo: int 3\n"),
    ("stack overflow", RECURSION, OVERFLOW, 139, "kvor: " + OVERFLOW + "\n[CRASH] code=0xc00000fd "),
    (KILLED, "void Main() {\n    println(\"start\");\n    int i = 0;\n    while (i >= 0) { i = (i + 1) % 1000; }\n}\n",
     None, 137, ""),
]


def status_of(returncode):
    """A Popen return code as the program's exit status (128 + the signal)."""
    return 128 - returncode if returncode < 0 else returncode


class EndingsThroughTheAdapter(ProgramSession):
    def test_every_ending_reports_its_exit_status(self):
        for generator, env in GENERATORS:
            for ending, text, stop_text, status, stderr in ENDINGS:
                with self.subTest(generator=generator, ending=ending):
                    if hasattr(self, "thread"):
                        del self.thread
                    self.env = dict(self.base_env, **env)
                    self.write("ending.kvor", text)
                    s, _ = self.start("ending.kvor")
                    if ending == KILLED:
                        self.result(s, "continue")
                        # The output may come before the answer to continue, or after it.
                        while not self.stdout(s).startswith("start\n"):
                            s.wait_for(lambda m: m.get("method") == "output")
                        pids = base.processes_running(self.dir, "ending")
                        self.assertEqual(len(pids), 1)
                        os.kill(pids[0], signal.SIGKILL)
                    else:
                        stop = self.resume(s)
                        if stop_text is None:
                            self.assertIsNone(stop)
                        else:
                            self.assertEqual((stop["reason"], stop["description"]), ("exception", stop_text))
                            if ending == "stack overflow":
                                self.assertEqual(self.frames(s)[0][0], "down")
                                info = self.result(s, "exceptionInfo")
                                self.assertEqual((info["exceptionId"], info["description"]), ("kvor:13", OVERFLOW))
                            self.assertIsNone(self.resume(s))
                    if not any(m.get("method") == "terminated" for m in s.seen):
                        s.wait_for(lambda m: m.get("method") == "terminated")
                    events = [m["method"] for m in s.seen if "id" not in m and m.get("method") != "output"]
                    self.assertEqual(events[-2:], ["exited", "terminated"])
                    self.assertEqual(events.count("exited"), 1)
                    exited = [m["params"] for m in s.seen if m.get("method") == "exited"]
                    self.assertEqual(exited, [{"exitCode": status}])
                    self.assertTrue(self.stdout(s).startswith("start\n"), self.stdout(s))
                    errors = "".join(m["params"]["output"] for m in s.seen
                                     if m.get("method") == "output" and m["params"]["category"] == "stderr")
                    self.assertTrue(errors.startswith(stderr), errors)
                    self.finish(s, "ending")


class OverflowWithoutDebugger(AgentSession):
    def test_the_overflow_line_names_the_function_on_every_path(self):
        self.write("ending.kvor", RECURSION)
        builds = [("x64 from HIR", [], {}), ("syntax-tree generator", [], {"KVOR_FORCE_AST": "1"}),
                  ("llvm -O0", ["--backend", "llvm"], {}), ("llvm -O2", ["--backend", "llvm", "-O2"], {})]
        for label, args, env in builds:
            for debug in ([], ["--debug"]):
                with self.subTest(build=label, debug=bool(debug)):
                    subprocess.run([base.KVORC, "ending.kvor", "-o", "plain"] + args + debug, cwd=self.dir,
                                   env=dict(os.environ, **env), check=True, stdout=subprocess.DEVNULL, timeout=900)
                    run = subprocess.run(["./plain"], cwd=self.dir, capture_output=True, timeout=60)
                    self.assertEqual((run.stdout, status_of(run.returncode)), (b"start\n", 139))
                    err = run.stderr.decode()
                    self.assertTrue(err.startswith("kvor: " + OVERFLOW + "\n[CRASH] code=0xc00000fd "), err)
                    self.assertEqual(err.count("\n"), 2, err)


class EndingsOfTheLlvmBuild(AgentSession):
    def test_every_ending_stops_and_exits_as_on_x64(self):
        for ending, text, stop_text, status, stderr in ENDINGS:
            with self.subTest(backend="llvm", ending=ending):
                self.write("ending.kvor", text)
                self.build("ending.kvor", "ending_llvm", "llvm")
                agent = self.agent("ending_llvm")
                agent.send("continue")
                if ending == KILLED:
                    self.assertEqual(agent.proc.stdout.readline(), b"start\n")
                    agent.proc.kill()
                elif stop_text is not None:
                    tag, frames, extra = agent.report()
                    code = "13" if ending == "stack overflow" else extra.split(" ")[1]
                    self.assertEqual((tag, extra), ("excp", "excp %s %s" % (code, stop_text)))
                    if ending == "stack overflow":
                        names = {index: name for name, (index, _) in agent.functions.items()}
                        self.assertEqual(names[frames[-1][0]], "down")
                    agent.send("continue")
                agent.proc.wait(timeout=60)
                self.assertEqual(status_of(agent.proc.returncode), status)
                if ending == KILLED:
                    continue
                # Without a debugger the same build ends alike, its error told first.
                run = subprocess.run(["./ending_llvm"], cwd=self.dir, capture_output=True, timeout=60)
                self.assertEqual(status_of(run.returncode), status)
                self.assertTrue(run.stderr.decode().startswith(stderr), run.stderr)


if __name__ == "__main__":
    base.main()
