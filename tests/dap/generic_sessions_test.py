#!/usr/bin/env python3
"""Debug sessions on generic code and on an imported module (programs/generics.kvor,
importing programs/coll.kvor): a line breakpoint in a generic binds every instance of
its line, and a hit condition counts the hits of all of them; frames are named as the
program writes them (`largest<int>`, `Box<string>.Get`, `coll.Stack<int>.Push`);
function breakpoints take the names the program writes, qualified or not, with or
without type arguments, and bind every instance they name. Breakpoints in the lambda and
spawn bodies of an imported module stop inside those bodies.

usage: generic_sessions_test.py --kvorc PATH
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import protocol_test as base  # noqa: E402
from program_session import ProgramSession, program_lines  # noqa: E402

OUTPUT = "7\n2.5\n5\n4\ns\n9\n5\n6\n6\n"
MAIN = program_lines("generics.kvor")
COLL = program_lines("coll.kvor")
LARGEST = MAIN.index("    T best = a;")
GET = MAIN.index("        return this.item;")
SECOND = MAIN.index("    B Second() { return this.second; }")
PUSH = COLL.index("        this.items.Add(x);")
MAP_SUM = COLL.index("    int total = 0;")


class Generics(ProgramSession):
    def launch_program(self):
        return self.launch(["generics.kvor", "coll.kvor"])

    def set_lines(self, s, name, lines, **fields):
        result = self.result(s, "setBreakpoints", {"source": {"path": os.path.join(self.dir, name)},
                                                   "breakpoints": [dict(fields, line=line) for line in lines]})
        return [(b["line"], b["verified"]) for b in result["breakpoints"]]

    def stops(self, s):
        """The innermost frame of every stop up to the program's end."""
        got = []
        while True:
            stop = self.resume(s)
            if stop is None:
                return got
            self.assertEqual(stop["reason"], "breakpoint", stop)
            got.append(self.frames(s)[0])

    def test_line_breakpoints_bind_every_instance(self):
        every = [("largest<int>", LARGEST), ("largest<double>", LARGEST), ("largest<u64>", LARGEST),
                 ("Box<int>.Get", GET), ("Box<string>.Get", GET),
                 ("coll.Stack<int>.Push", PUSH), ("coll.Stack<string>.Push", PUSH)]
        cases = [
            ({}, [("generics.kvor", [LARGEST, GET]), ("coll.kvor", [PUSH])], every),
            # The hit count is the breakpoint's, whichever instance reaches it.
            ({"hitCondition": "2"}, [("generics.kvor", [LARGEST])], every[1:3]),
        ]
        for fields, requested, expected in cases:
            with self.subTest(fields=fields):
                s = self.launch_program()
                for name, lines in requested:
                    self.assertEqual(self.set_lines(s, name, lines, **fields), [(line, True) for line in lines])
                self.assertEqual(self.stops(s), expected)
                self.assertEqual(self.stdout(s), OUTPUT)
                self.finish(s, "generics")

    def test_function_breakpoints_by_the_names_the_program_writes(self):
        cases = [
            (["largest", "Box.Get", "Stack.Push", "coll.mapSum", "Pair.Second", "nothing"],
             [("largest<int>", LARGEST), ("largest<double>", LARGEST), ("largest<u64>", LARGEST),
              ("Box<int>.Get", GET), ("Box<string>.Get", GET),
              ("coll.Stack<int>.Push", PUSH), ("coll.Stack<string>.Push", PUSH),
              ("Pair<string, int>.Second", SECOND), ("coll.mapSum", MAP_SUM), ("coll.mapSum", MAP_SUM)]),
            (["largest<double>", "Push", "Box<string>.Get"],
             [("largest<double>", LARGEST), ("Box<string>.Get", GET),
              ("coll.Stack<int>.Push", PUSH), ("coll.Stack<string>.Push", PUSH)]),
        ]
        for names, expected in cases:
            with self.subTest(names=names):
                s = self.launch_program()
                result = self.result(s, "setFunctionBreakpoints", {"breakpoints": [{"name": n} for n in names]})
                self.assertEqual(result["breakpoints"],
                                 [{"verified": False, "message": "função não encontrada"} if n == "nothing"
                                  else {"verified": True} for n in names])
                self.assertEqual(self.stops(s), expected)
                self.finish(s, "generics")

    def test_breakpoints_in_lambda_and_spawn_bodies_of_an_imported_module(self):
        # Bound inside the bodies, at the lines asked for, as in the program's own file.
        lambda_line = COLL.index("        int y = x * 2;")
        spawn_line = COLL.index("        int k = n + 1;")
        s = self.launch_program()
        self.assertEqual(self.set_lines(s, "coll.kvor", [lambda_line, spawn_line]),
                         [(lambda_line, True), (spawn_line, True)])
        twice_all = COLL.index("    return mapSum(xs, (x) => {")
        body = "coll.twiceAll [lambda linha %d]" % (twice_all + 1)
        for x in ("1", "2"):
            self.assertEqual(self.resume(s)["reason"], "breakpoint")
            self.assertEqual(self.frames(s), [(body, lambda_line), ("coll.mapSum", COLL.index("        total = total + f(x);")),
                                              ("coll.twiceAll", twice_all), ("Main", MAIN.index("    println(coll.twiceAll(xs));"))])
            self.assertEqual(self.evaluate(s, "x"), x)
        self.assertEqual(self.resume(s)["reason"], "breakpoint")
        # Main runs the task inline in its await, or a worker runs it.
        spawn = "coll.later [spawn linha %d]" % (COLL.index("    var t = spawn {") + 1)
        self.assertEqual(self.frames(s)[0], (spawn, spawn_line))
        self.assertEqual(self.evaluate(s, "n"), "5")
        self.assertIsNone(self.resume(s))
        self.assertEqual(self.stdout(s), OUTPUT)
        self.finish(s, "generics")

    def test_a_method_frame_names_its_class_as_written(self):
        s = self.launch_program()
        self.result(s, "setFunctionBreakpoints", {"breakpoints": [{"name": "Pair.Second"}]})
        self.resume(s)
        self.assertEqual(self.frames(s), [("Pair<string, int>.Second", SECOND),
                                          ("Main", MAIN.index("    println(p.Second());"))])
        self.assertEqual(self.result(s, "variables", {"variablesReference": 1000001})["variables"][0]["type"],
                         "Pair<string, int>")
        self.finish(s, "generics")


if __name__ == "__main__":
    base.main()
