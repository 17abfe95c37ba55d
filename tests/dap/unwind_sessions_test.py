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
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import protocol_test as base  # noqa: E402
from program_session import ProgramSession, program_line_indexes  # noqa: E402

CALL, CAUGHT, THROW, AFTER, IN_LATER = program_line_indexes(
    "caught_throw.kvor",
    "            got = risky(5 + round);",
    "            got = e;",
    "    if (n > 3) { throw n; }",
    "    int after = later(got);",
    "    int w = n + 1;",
)
PATHS = [("hir", {}), ("ast", {"KVOR_FORCE_AST": "1"})]


class CaughtThrow(ProgramSession):
    def launch_paths(self, env, breakpoints):
        return self.launch(["caught_throw.kvor"], env, breakpoints)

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
                s = self.launch_paths(env, [CALL, AFTER, IN_LATER])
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
                s = self.launch_paths(env, [CAUGHT])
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
