#!/usr/bin/env python3
"""Debug sessions on a program whose callee throws and whose caller catches: once the
throw has unwound the callee, the debugger's stack is the catching frame's, so
breakpoints in the catch block and after it stop there, `next` over the call or over
the throwing statement and `stepOut` stop at the first line that runs in the catching
frame, and the frames shown are live ones. Run on the x64 generator's two paths (from
the HIR, and from the syntax tree with KVOR_FORCE_AST=1).

usage: unwind_sessions_test.py --kvorc PATH
"""
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import protocol_test as base  # noqa: E402
import sample_sessions_test as sample  # noqa: E402

PROGRAM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "programs", "caught_throw.kvor")
with open(PROGRAM) as f:
    LINES = f.read().split("\n")


def line_of(text):
    """The client's (0-based) line of the program's line `text`."""
    return LINES.index(text)


CALL = line_of("            got = risky(5 + round);")
CAUGHT = line_of("            got = e;")
THROW = line_of("    if (n > 3) { throw n; }")
AFTER = line_of("    int after = later(got);")
IN_LATER = line_of("    int w = n + 1;")
PATHS = [("hir", {}), ("ast", {"KVOR_FORCE_AST": "1"})]


class CaughtThrow(base.AdapterTest):
    start = sample.Session.start
    result = sample.Session.result
    resume = sample.Session.resume
    frames = sample.Session.frames
    evaluate = sample.Session.evaluate
    stdout = sample.Session.stdout
    finish = sample.Session.finish

    def launch(self, env, breakpoints):
        if hasattr(self, "thread"):
            del self.thread
        self.env = dict(self.base_env, **env)
        shutil.copy(PROGRAM, self.dir)
        s, _ = self.start("caught_throw.kvor", breakpoints=breakpoints)
        return s

    def setUp(self):
        super().setUp()
        self.base_env = self.env

    def test_steps_and_breakpoints_follow_the_unwinding(self):
        # Round 0: `next` over the call that throws. Round 1: into risky, then `next`
        # over the throw. Round 2: into risky, then `stepOut`. Each ends on the catch
        # block's first line in Main; breakpoints after the loop and in a later call
        # see Main as the only caller.
        script = [
            ("continue", "breakpoint", [("Main", CALL)]),
            ("next", "step", [("Main", CAUGHT)]),
            ("continue", "breakpoint", [("Main", CALL)]),
            ("stepIn", "step", [("risky", THROW - 1), ("Main", CALL)]),
            ("next", "step", [("risky", THROW), ("Main", CALL)]),
            ("next", "step", [("Main", CAUGHT)]),
            ("continue", "breakpoint", [("Main", CALL)]),
            ("stepIn", "step", [("risky", THROW - 1), ("Main", CALL)]),
            ("stepOut", "step", [("Main", CAUGHT)]),
            ("continue", "breakpoint", [("Main", AFTER)]),
            ("continue", "breakpoint", [("later", IN_LATER), ("Main", AFTER)]),
        ]
        for path, env in PATHS:
            with self.subTest(path=path):
                s = self.launch(env, [CALL, AFTER, IN_LATER])
                caught = []
                for method, reason, frames in script:
                    stop = self.resume(s, method)
                    self.assertIsNotNone(stop, (method, frames))
                    self.assertEqual((stop["reason"], self.frames(s)), (reason, frames), method)
                    if frames == [("Main", CAUGHT)]:
                        caught.append(self.evaluate(s, "e"))
                self.assertEqual(caught, ["5", "6", "7"])
                self.assertIsNone(self.resume(s))
                self.assertEqual(self.stdout(s), "8\n")
                self.finish(s, "caught_throw")

    def test_breakpoint_in_the_catch_block_stops_in_the_catching_frame(self):
        for path, env in PATHS:
            with self.subTest(path=path):
                s = self.launch(env, [CAUGHT])
                for thrown in ("5", "6", "7"):
                    stop = self.resume(s)
                    self.assertEqual((stop["description"], self.frames(s)),
                                     ("breakpoint na linha %d" % (CAUGHT + 1), [("Main", CAUGHT)]))
                    # The catching frame's own variables, not those of the callee left.
                    shown = dict((v["name"], v["value"]) for v in self.result(
                        s, "variables", {"variablesReference": 1000001})["variables"])
                    self.assertEqual((shown.get("e"), "v" in shown), (thrown, False), shown)
                self.assertIsNone(self.resume(s))
                self.finish(s, "caught_throw")


if __name__ == "__main__":
    base.main()
