#!/usr/bin/env python3
"""Scripted debug sessions of `kvorc --dap` on real programs: examples/debug/dbgsample.kvor
(breakpoints, stack, variables, evaluate, setVariable, hit conditions, conditions, log
points, function and data breakpoints, steps), a runtime error, a looping program that
is paused and given breakpoints while it runs, and one blocked in a read.

usage: sample_sessions_test.py --kvorc PATH
"""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import protocol_test as base  # noqa: E402

FIVE_LINES = base.FIVE_LINES
APPLIED_LATER = "programa em execução: aplicado na próxima parada"
SPIN = ("void Main() {\n"
        '    println("spinning");\n'
        "    int i = 0;\n"
        "    while (i >= 0) {\n"
        "        i = i + 1;\n"
        "        if (i > 1000000) { i = 0; }\n"
        "    }\n"
        "}\n")


class Session(base.AdapterTest):
    def start(self, program=None, breakpoints=None, **breakpoint_fields):
        """Launches dbgsample (or `program`, a file in the test directory) and sets
        line breakpoints; returns the session and the source's absolute path."""
        s = self.session()
        if program is None:
            self.launch_sample(s)
            path = os.path.join(self.dir, "dbgsample.kvor")
        else:
            _, response = s.call("launch", {"program": program})
            self.assertEqual(response.get("result"), {}, response)
            path = os.path.join(self.dir, program)
        if breakpoints:
            items = [dict(breakpoint_fields, line=line) for line in breakpoints]
            result = self.result(s, "setBreakpoints", {"source": {"path": path}, "breakpoints": items})
            self.assertTrue(all(b["verified"] for b in result["breakpoints"]), result)
        return s, path

    def result(self, s, method, params=None):
        _, response = s.call(method, params)
        self.assertNotIn("error", response, response)
        return response["result"]

    def resume(self, s, method="continue"):
        """Resumes and returns the next "stopped" body, or None at "terminated"."""
        self.result(s, method, {"threadId": self.thread} if hasattr(self, "thread") else {})
        last = s.wait_for(lambda m: m.get("method") in ("stopped", "terminated"))[-1]
        if last["method"] == "terminated":
            return None
        self.thread = last["params"]["threadId"]
        return last["params"]

    def frames(self, s):
        return [(f["name"], f["line"]) for f in self.result(s, "stackTrace", {"threadId": self.thread})["frames"]]

    def variables(self, s, reference):
        return [(v["name"], v["value"]) for v in self.result(s, "variables", {"variablesReference": reference})["variables"]]

    def evaluate(self, s, text):
        return self.result(s, "evaluate", {"expression": text, "frameId": 0})["result"]

    def stdout(self, s):
        return "".join(m["params"]["output"] for m in s.seen
                       if m.get("method") == "output" and m["params"]["category"] == "stdout")

    def finish(self, s, executable="dbgsample"):
        self.result(s, "disconnect")
        self.assert_clean_end(s, executable)

    def test_breakpoint_in_the_loop_stack_variables_and_evaluate(self):
        s, _ = self.start(breakpoints=[7])
        stop = self.resume(s)
        self.assertEqual(stop, {"reason": "breakpoint", "description": "breakpoint na linha 8",
                                "threadId": self.thread, "allThreadsStopped": False})
        self.assertEqual(self.frames(s), [("Fator", 7), ("Main", 20)])
        scopes = self.result(s, "scopes", {"frameId": 0})["scopes"]
        self.assertEqual([x["name"] for x in scopes], ["Locais", "Globais"])
        self.assertEqual(self.variables(s, scopes[0]["variablesReference"]), [("n", "5"), ("r", "1"), ("i", "2")])
        self.assertEqual(self.variables(s, scopes[1]["variablesReference"]), [("GLOBAL", "42"), ("MSG", '"hello"')])
        self.assertEqual(self.evaluate(s, "r * i + n"), "7")
        for r, i in [(2, 3), (6, 4), (24, 5)]:
            self.assertEqual(self.resume(s)["description"], "breakpoint na linha 8")
            self.assertEqual((self.evaluate(s, "r"), self.evaluate(s, "i")), (str(r), str(i)))
        self.assertIsNone(self.resume(s))
        self.assertEqual(self.stdout(s), FIVE_LINES)
        self.finish(s)

    def test_set_variable_changes_the_run(self):
        s, _ = self.start(breakpoints=[7])
        self.resume(s)
        locals_ref = self.result(s, "scopes", {"frameId": 0})["scopes"][0]["variablesReference"]
        value = self.result(s, "setVariable", {"variablesReference": locals_ref, "name": "r", "value": "10"})
        self.assertEqual(value["value"], "10")
        self.resume(s)
        self.assertEqual(self.evaluate(s, "r"), "20")
        self.finish(s)

    def test_hit_condition_condition_and_log_message(self):
        cases = [
            ({"hitCondition": "3"}, [("breakpoint (hit-count '3') na linha 8", "6"),
                                     ("breakpoint (hit-count '3') na linha 8", "24")]),
            ({"condition": "i == 4"}, [("breakpoint condicional 'i == 4' verdadeira", "6")]),
            ({"condition": "nada > 1", "hitCondition": "==4"},
             [("erro ao avaliar a condição 'nada > 1': 'nada' não é uma variável visível", "24")]),
            ({"logMessage": "r={r} i={i}"}, []),
        ]
        for fields, expected in cases:
            with self.subTest(fields=fields):
                s, _ = self.start(breakpoints=[7], **fields)
                got = []
                while True:
                    stop = self.resume(s)
                    if stop is None:
                        break
                    got.append((stop["description"], self.evaluate(s, "r")))
                self.assertEqual(got, expected)
                log = "r=1 i=2\nr=2 i=3\nr=6 i=4\nr=24 i=5\n" if "logMessage" in fields else ""
                self.assertEqual(self.stdout(s), log + FIVE_LINES)
                self.finish(s)

    def test_function_breakpoint(self):
        s, _ = self.start()
        result = self.result(s, "setFunctionBreakpoints", {"breakpoints": [{"name": "Calc"}]})
        self.assertEqual(result["breakpoints"], [{"verified": True}])
        self.assertEqual(self.resume(s)["description"], "breakpoint na linha 14")
        self.assertEqual(self.frames(s), [("Calc", 13), ("Main", 21)])
        self.assertEqual(self.variables(s, 1000001)[:2], [("a", "1.5"), ("b", "2.5")])
        self.assertIsNone(self.resume(s))
        self.finish(s)

    def test_data_breakpoint_on_a_local(self):
        s, path = self.start(breakpoints=[7])
        self.resume(s)
        info = self.result(s, "dataBreakpointInfo")["dataBreakpoints"]
        self.assertEqual([d["dataId"] for d in info], ["loc 0 n", "loc 0 r", "loc 0 i", "gbl GLOBAL", "gbl MSG"])
        result = self.result(s, "setDataBreakpoints", {"breakpoints": [{"dataId": "loc 0 r"}]})
        self.assertEqual(result["breakpoints"], [{"verified": True}])
        self.result(s, "setBreakpoints", {"source": {"path": path}, "breakpoints": []})
        stop = self.resume(s)
        self.assertEqual((stop["reason"], stop["description"]), ("data breakpoint", "watch de escrita em r"))
        self.assertEqual(self.frames(s)[0][0], "Fator")
        self.finish(s)

    def test_steps_across_fator(self):
        s, _ = self.start(breakpoints=[20])
        self.resume(s)
        self.assertEqual(self.frames(s), [("Main", 20)])
        steps = [("next", [("Main", 21)]),                       # over the call of Fator
                 ("continue", None)]
        for method, frames in steps:
            stop = self.resume(s, method)
            if frames is None:
                self.assertIsNone(stop)
                break
            self.assertEqual((stop["reason"], stop["description"]), ("step", "passo concluído"))
            self.assertEqual(self.frames(s), frames)
        self.finish(s)
        s, _ = self.start(breakpoints=[20])
        self.resume(s)
        for method, frames in [("stepIn", [("Fator", 5), ("Main", 20)]),
                               ("next", [("Fator", 6), ("Main", 20)]),
                               ("stepOut", [("Main", 21)])]:
            self.assertEqual(self.resume(s, method)["reason"], "step")
            self.assertEqual(self.frames(s), frames)
        self.finish(s)

    def test_steps_stop_at_the_breakpoints_they_run_into(self):
        # A breakpoint on the call of Fator, another at `r = r * i` in its loop (line 8):
        # `next` over the call and `stepOut` from Fator's first line both run into the
        # second, and stop there as at a breakpoint, counted and tested as any hit; a step
        # whose breakpoints do not stop goes on to its own end.
        in_loop = [("Fator", 7), ("Main", 20)]
        cases = [
            ("next", {}, [("breakpoint", "breakpoint na linha 8", in_loop)]),
            ("stepOut", {}, [("step", "passo concluído", [("Fator", 5), ("Main", 20)]),
                             ("breakpoint", "breakpoint na linha 8", in_loop)]),
            ("next", {"hitCondition": "==3"},
             [("breakpoint", "breakpoint (hit-count '==3') na linha 8", in_loop)]),
            ("next", {"condition": "i == 4"}, [("breakpoint", "breakpoint condicional 'i == 4' verdadeira", in_loop)]),
            ("next", {"condition": "i == 9"}, [("step", "passo concluído", [("Main", 21)])]),
        ]
        for method, fields, expected in cases:
            with self.subTest(method=method, fields=fields):
                s, path = self.start(breakpoints=[20])
                self.result(s, "setBreakpoints", {"source": {"path": path},
                                                  "breakpoints": [{"line": 20}, dict(fields, line=7)]})
                self.assertEqual(self.resume(s)["description"], "breakpoint na linha 21")
                got = []
                for step in (["stepIn", method] if method == "stepOut" else [method]):
                    stop = self.resume(s, step)
                    got.append((stop["reason"], stop["description"], self.frames(s)))
                self.assertEqual(got, expected)
                if fields.get("condition") == "i == 4" or fields.get("hitCondition"):
                    self.assertEqual(self.evaluate(s, "i"), "4")
                self.finish(s)

    def test_enum_values_show_a_member_or_the_address_of_their_data(self):
        self.write("enums.kvor", ENUMS)
        s, _ = self.start("enums.kvor", breakpoints=[ENUMS.split("\n").index("    println(c == Color.Blue);")])
        self.assertEqual(self.resume(s)["reason"], "breakpoint")
        shown = {v["name"]: v for v in self.result(s, "variables", {"variablesReference": 1000001})["variables"]}
        self.assertEqual((shown["c"]["value"], shown["c"]["variablesReference"]), ("Blue", 0))
        shape = shown["sh"]
        self.assertEqual(shape["variablesReference"], 0, shape)
        self.assertRegex(shape["value"], r"^[0-9]+$")
        self.assertGreater(int(shape["value"]), 4096, shape)
        self.finish(s, "enums")

    def test_array_and_float_at_line_31(self):
        s, _ = self.start(breakpoints=[30])
        self.assertEqual(self.resume(s)["description"], "breakpoint na linha 31")
        shown = {v["name"]: v for v in self.result(s, "variables", {"variablesReference": 1000001})["variables"]}
        self.assertEqual(shown["d"]["value"], "7")
        self.assertEqual(self.variables(s, shown["arr"]["variablesReference"]),
                         [("arr[0]", "10"), ("arr[1]", "20"), ("arr[2]", "30")])
        self.finish(s)

    def test_runtime_error_stops_then_ends(self):
        self.write("oob.kvor", "void Main() {\n    int[3] a = {1, 2, 3};\n    int k = 5;\n    println(a[k]);\n}\n")
        s, _ = self.start("oob.kvor")
        message = "índice 5 fora dos limites do array (tamanho 3) (linha 4)"
        stop = self.resume(s)
        self.assertEqual((stop["reason"], stop["description"]), ("exception", message))
        info = self.result(s, "exceptionInfo")
        self.assertEqual((info["exceptionId"], info["description"]), ("kvor:1", message))
        self.assertIsNone(self.resume(s))
        errors = "".join(m["params"]["output"] for m in s.seen
                         if m.get("method") == "output" and m["params"]["category"] == "stderr")
        self.assertEqual(errors, "kvor: " + message + "\n")
        self.finish(s, "oob")

    def test_pause_and_breakpoints_while_running(self):
        self.write("spin.kvor", SPIN)
        s, path = self.start("spin.kvor")
        self.result(s, "continue")
        self.result(s, "pause")
        stop = s.wait_for(lambda m: m.get("method") == "stopped")[-1]["params"]
        self.thread = stop["threadId"]
        self.assertEqual((stop["reason"], stop["description"]), ("pause", "execução pausada manualmente"))
        self.assertIn(self.frames(s)[0][1], range(1, 6))
        self.result(s, "continue")
        # Set while the loop runs: in place before the answer when the loop reaches a
        # statement within the adapter's wait (as it does unless the machine starves it),
        # else at the next stop, which a pause brings. Either way it stops the loop.
        result = self.result(s, "setBreakpoints", {"source": {"path": path}, "breakpoints": [{"line": 4}]})
        if result["breakpoints"] != [{"line": 4, "verified": True}]:
            self.assertEqual(result["breakpoints"], [{"line": 4, "verified": False, "message": APPLIED_LATER}])
            self.result(s, "pause")
            self.assertEqual(s.wait_for(lambda m: m.get("method") == "stopped")[-1]["params"]["reason"], "pause")
            self.result(s, "continue")
        stop = s.wait_for(lambda m: m.get("method") == "stopped")[-1]["params"]
        self.assertEqual((stop["reason"], stop["description"]), ("breakpoint", "breakpoint na linha 5"))
        self.finish(s, "spin")

    def test_breakpoint_waits_for_a_program_blocked_in_a_read(self):
        self.write("reader.kvor", 'void Main() {\n    println("ready");\n    string s = read_line();\n'
                                  '    println("got " + s);\n}\n')
        s, path = self.start("reader.kvor")
        self.result(s, "continue")
        # The line may reach the client in more than one output event.
        if "ready\n" not in self.stdout(s):
            s.wait_for(lambda m: "ready\n" in self.stdout(s))
        # Past its last statement before the read, the program sleeps only in the read.
        [pid] = base.processes_running(self.dir, "reader")
        deadline = time.monotonic() + 20
        while process_state(pid) != "S" and time.monotonic() < deadline:
            time.sleep(0.01)
        result = self.result(s, "setBreakpoints", {"source": {"path": path}, "breakpoints": [{"line": 3}]})
        self.assertEqual(result["breakpoints"], [{"line": 3, "verified": False,
                                                 "message": APPLIED_LATER}])
        self.result(s, "stdin", {"text": "abc\n"})
        stop = s.wait_for(lambda m: m.get("method") == "stopped")[-1]["params"]
        self.assertEqual((stop["reason"], stop["description"]), ("breakpoint", "breakpoint na linha 4"))
        self.thread = stop["threadId"]
        self.assertIsNone(self.resume(s))
        self.assertEqual(self.stdout(s), "ready\ngot abc\n")
        self.finish(s, "reader")

    def test_stack_trace_pages_a_deep_stack(self):
        self.write("deep.kvor", DEEP)
        s, _ = self.start("deep.kvor", breakpoints=[DEEP.split("\n").index("        return 0;")])
        self.assertEqual(self.resume(s)["reason"], "breakpoint")
        # (startFrame, levels) -> the frame ids shown; 2001 frames of Down and Main's.
        cases = [(None, None, range(2002)), (1990, 20, range(1990, 2002)), (0, 3, range(3)),
                 (0, 0, range(2002)), (2001, 1, [2001]), (5000, 10, []), (-4, 2, range(2))]
        for start, levels, ids in cases:
            with self.subTest(start=start, levels=levels):
                params = {"threadId": self.thread}
                if start is not None:
                    params.update(startFrame=start, levels=levels)
                result = self.result(s, "stackTrace", params)
                self.assertEqual(result["totalFrames"], 2002)
                self.assertEqual([f["id"] for f in result["frames"]], list(ids))
                self.assertEqual([f["name"] for f in result["frames"]],
                                 ["Main" if i == 2001 else "Down" for i in ids])
        self.finish(s, "deep")

    def test_lists_and_maps_expand_into_their_entries(self):
        self.write("coll.kvor", COLLECTIONS)
        s, _ = self.start("coll.kvor", breakpoints=[COLLECTIONS.split("\n").index("    println(xs.Length);")])
        self.assertEqual(self.resume(s)["reason"], "breakpoint")
        shown = {v["name"]: v for v in self.result(s, "variables", {"variablesReference": 1000001})["variables"]}
        self.assertEqual({name: v["type"] for name, v in shown.items()},
                         {"xs": "list<int>", "ages": "map<string, int>", "groups": "map<int, list<int>>",
                          "none": "map<string, int>", "b": "Bag"})

        def children(variable):
            self.assertGreaterEqual(variable["variablesReference"], 1000000000, variable)
            return self.result(s, "variables", {"variablesReference": variable["variablesReference"]})["variables"]

        def values(variable):
            return sorted((v["name"], v["value"]) for v in children(variable))

        self.assertEqual(values(shown["xs"]), [("0", "4"), ("1", "5")])
        self.assertEqual(values(shown["ages"]), [('"ana"', "31"), ('"bia"', "27")])
        self.assertEqual(values(shown["none"]), [])
        [group] = children(shown["groups"])
        self.assertEqual((group["name"], group["type"]), ("7", "list<int>"))
        self.assertEqual(values(group), [("0", "4"), ("1", "5")])
        # A map held in a class field expands as a local does.
        [field] = children(shown["b"])
        self.assertEqual(values(field), [("1", "true"), ("2", "false")])
        self.assertIsNone(self.resume(s))
        self.finish(s, "coll")

    def test_class_objects_expand_field_by_field(self):
        self.write("objs.kvor", OBJECTS)
        s, _ = self.start("objs.kvor", breakpoints=[OBJECTS.split("\n").index("    println(o.i);")])
        self.assertEqual(self.resume(s)["reason"], "breakpoint")
        shown = {v["name"]: v for v in self.result(s, "variables", {"variablesReference": 1000001})["variables"]}
        o, n = shown["o"], shown["n"]
        self.assertEqual((o["type"], n["type"]), ("Outer", "Outer"))  # as the program writes them
        self.assertGreaterEqual(o["variablesReference"], 1000000000)
        # A null object has a view, with no children.
        self.assertEqual((n["value"], self.variables(s, n["variablesReference"])), ("0", []))

        def fields(reference):
            return {v["name"]: (v["type"], v["value"], v["variablesReference"])
                    for v in self.result(s, "variables", {"variablesReference": reference})["variables"]}

        outer = fields(o["variablesReference"])
        self.assertEqual(sorted(outer), ["b", "c", "f", "i", "inner", "none", "s", "u"])
        self.assertEqual({k: v[:2] for k, v in outer.items() if k not in ("inner", "none")},
                         {"i": ("int", "-3"), "u": ("u64", "7"), "f": ("float", "2.5"), "b": ("bool", "true"),
                          "c": ("char", "'A'"), "s": ("string", '"hi"')})
        self.assertTrue(all(v[2] == 0 for k, v in outer.items() if k not in ("inner", "none")), outer)
        self.assertEqual(outer["none"][:2], ("Inner", "0"))
        self.assertEqual(fields(outer["none"][2]), {})
        self.assertEqual(outer["inner"][0], "Inner")
        self.assertEqual(fields(outer["inner"][2]), {"k": ("int", "9", 0), "label": ("string", '"in"', 0)})
        # The global object expands the same way; the pieces of the object are the
        # program's own: a field written here shows on the next expansion.
        [g] = self.result(s, "variables", {"variablesReference": 1000002})["variables"]
        self.assertEqual(fields(g["variablesReference"]), {"k": ("int", "4", 0), "label": ("string", '"g"', 0)})
        self.finish(s, "objs")

    def test_foreach_variable_is_a_local(self):
        self.write("loop.kvor", LOOP)
        body = LOOP.split("\n").index("        total = total + item;")
        s, _ = self.start("loop.kvor", breakpoints=[body])
        for item, total in (("10", "0"), ("20", "10")):
            self.assertEqual(self.resume(s)["reason"], "breakpoint")
            shown = dict(self.variables(s, self.result(s, "scopes", {"frameId": 0})["scopes"][0]["variablesReference"]))
            self.assertEqual((shown.get("item"), shown.get("total")), (item, total), shown)
            self.assertEqual(self.evaluate(s, "item + total"), str(int(item) + int(total)))
        self.assertIsNone(self.resume(s))
        self.finish(s, "loop")
        s, _ = self.start("loop.kvor", breakpoints=[body], logMessage="item={item}")
        self.assertIsNone(self.resume(s))
        self.assertEqual(self.stdout(s), "item=10\nitem=20\n30\n")
        self.finish(s, "loop")

    def test_a_stop_holds_only_its_own_thread(self):
        self.write("other.kvor", OTHER_THREAD)
        lines = OTHER_THREAD.split("\n")
        s, _ = self.start("other.kvor", breakpoints=[lines.index("    int held = 1;")])
        stop = self.resume(s)
        self.assertEqual((stop["reason"], stop["allThreadsStopped"]), ("breakpoint", False))
        # While Main stands at its breakpoint the task runs on to its end.
        if "worker done\n" not in self.stdout(s):
            s.wait_for(lambda m: "worker done\n" in self.stdout(s))
        self.assertIsNone(self.resume(s))
        self.assertEqual(self.stdout(s), "worker done\n5\n")
        self.finish(s, "other")

    def test_each_thread_shows_its_own_stack_and_types_as_written(self):
        self.write("tasks.kvor", TASKS)
        lines = TASKS.split("\n")
        s, _ = self.start("tasks.kvor", breakpoints=[lines.index("    int acc = n * 2;")])
        self.assertEqual(self.resume(s)["reason"], "breakpoint")
        spawn = "Main [spawn linha %d]" % (lines.index("    var t = spawn {") + 1)
        worker = self.thread
        self.assertEqual(self.frames(s), [("work", 4), (spawn, lines.index("        return work(twice(3));"))])
        threads = {t["name"]: t["id"] for t in self.result(s, "threads")["threads"]}
        self.assertIn("main", threads)
        self.assertNotEqual(threads["main"], worker)
        # Main waits in its await, with frames of its own, whose ids differ from the
        # worker's and whose variables are Main's.
        trace = self.result(s, "stackTrace", {"threadId": threads["main"]})["frames"]
        self.assertEqual([(f["name"], f["line"]) for f in trace], [("Main", lines.index("    int r = await t;"))])
        self.assertNotIn(trace[0]["id"], [0, 1])
        self.assertEqual(self.frames(s)[0], ("work", 4))  # the stopped thread's stack is unchanged
        scopes = self.result(s, "scopes", {"frameId": trace[0]["id"]})["scopes"]
        shown = {v["name"]: v for v in self.result(s, "variables", {"variablesReference": scopes[0]["variablesReference"]})["variables"]}
        self.assertEqual({name: shown[name]["type"] for name in ("b", "ratio", "twice", "t", "r")},
                         {"b": "Box<int>", "ratio": "double", "twice": "func<int, int>", "t": "task<int>", "r": "int"})
        self.assertEqual(shown["ratio"]["value"], "0.5")
        # Evaluated in Main's frame, names are Main's; in the worker's, the worker's.
        self.assertEqual(self.result(s, "evaluate", {"expression": "ratio", "frameId": trace[0]["id"]})["result"], "0.5")
        self.assertEqual(self.evaluate(s, "n"), "6")
        _, response = s.call("evaluate", {"expression": "ratio", "frameId": 0})
        self.assertEqual(response["error"]["message"], "'ratio' não é uma variável visível")
        self.assertEqual(self.variables(s, shown["b"]["variablesReference"]), [("item", "7")])
        [box] = self.result(s, "variables", {"variablesReference": shown["b"]["variablesReference"]})["variables"]
        self.assertEqual(box["type"], "int")
        [ticks, started] = self.result(s, "variables", {"variablesReference": scopes[1]["variablesReference"]})["variables"]
        self.assertEqual((ticks["name"], ticks["type"]), ("TICKS", "int"))
        # A thread the agent does not know has no frames.
        self.assertEqual(self.result(s, "stackTrace", {"threadId": 999999})["frames"], [])
        self.assertIsNone(self.resume(s))
        self.assertEqual(self.stdout(s), "30\n")
        self.finish(s, "tasks")

    def test_data_breakpoint_stops_at_the_write_of_the_current_statement(self):
        # Set while stopped on the first write: that write stops the program, and a
        # step over the second write reports it once.
        self.write("tasks.kvor", TASKS)
        lines = TASKS.split("\n")
        s, path = self.start("tasks.kvor", breakpoints=[lines.index("    TICKS = TICKS + 1;")])
        self.assertEqual(self.resume(s)["reason"], "breakpoint")
        result = self.result(s, "setDataBreakpoints", {"breakpoints": [{"dataId": "gbl TICKS"}]})
        self.assertEqual(result["breakpoints"], [{"verified": True}])
        self.result(s, "setBreakpoints", {"source": {"path": path}, "breakpoints": []})
        for method, value, line in [("continue", "1", "    TICKS = TICKS + 10;"),
                                    ("next", "11", "    println(r + TICKS + b.item);")]:
            stop = self.resume(s, method)
            self.assertEqual((stop["reason"], stop["description"]), ("data breakpoint", "watch de escrita em TICKS"))
            self.assertEqual(self.frames(s), [("Main", lines.index(line))])
            self.assertEqual(self.evaluate(s, "TICKS"), value)
        self.assertIsNone(self.resume(s))
        self.finish(s, "tasks")

    def test_uncaught_throw_names_its_value_and_its_task(self):
        self.write("throws.kvor", "double half(int n) {\n    if (n > 0) { throw n / 2.0; }\n    return 0.0;\n}\n"
                                  "void Main() {\n    var t = spawn {\n        return half(9);\n    };\n"
                                  "    println(await t);\n}\n")
        s, _ = self.start("throws.kvor")
        message = "panic: throw sem 'catch' ativo: double 4.5 (lançado numa task)"
        stop = self.resume(s)
        self.assertEqual((stop["reason"], stop["description"]), ("exception", message))
        info = self.result(s, "exceptionInfo")
        self.assertEqual((info["exceptionId"], info["description"]), ("kvor:7", message))
        # A worker runs the task, or Main runs it inline in its await.
        self.assertEqual(self.frames(s)[:2], [("half", 1), ("Main [spawn linha 6]", 6)])
        self.assertIsNone(self.resume(s))
        errors = "".join(m["params"]["output"] for m in s.seen
                         if m.get("method") == "output" and m["params"]["category"] == "stderr")
        self.assertEqual(errors, "kvor: " + message + "\n")
        self.finish(s, "throws")


# A worker runs a task to a breakpoint while Main waits for it in an await (the task
# sleeps first, so Main is there by then); Main holds a generic object, a double, a
# closure and a task handle, then writes a global twice.
TASKS = """class Box<T> { T item; }
int TICKS = 0;
atomic int started = 0;
int work(int n) {
    int acc = n * 2;
    return acc;
}
void Main() {
    Box<int> b = new Box<int>();
    b.item = 7;
    double ratio = 0.5;
    func<int, int> twice = (x) => x * 2;
    var t = spawn {
        started = 1;
        sleep_ms(300);
        return work(twice(3));
    };
    while (started == 0) { }
    int r = await t;
    TICKS = TICKS + 1;
    TICKS = TICKS + 10;
    println(r + TICKS + b.item);
}
"""

# A foreach over a list: its variable is a local of the loop's body.
OTHER_THREAD = """void Main() {
    var t = spawn {
        print("worker done\n");
        return 5;
    };
    int held = 1;
    println(await t);
}
"""

DEEP = """int Down(int n) {
    if (n == 0) {
        return 0;
    }
    return Down(n - 1) + 1;
}

void Main() {
    println(Down(2000));
}
"""

COLLECTIONS = """class Bag { map<int, bool> flags; }

void Main() {
    list<int> xs;
    xs.Add(4);
    xs.Add(5);
    map<string, int> ages;
    ages.Put("ana", 31);
    ages.Put("bia", 27);
    map<int, list<int>> groups;
    groups.Put(7, xs);
    map<string, int> none;
    Bag b = new Bag();
    b.flags.Put(1, true);
    b.flags.Put(2, false);
    println(xs.Length);
}
"""

LOOP = """void Main() {
    list<int> xs;
    xs.Add(10);
    xs.Add(20);
    int total = 0;
    foreach (int item in xs) {
        total = total + item;
    }
    println(total);
}
"""

# Objects for the variables view: every primitive field kind, a string, an object inside
# an object, a null field, a null local and a global object.
OBJECTS = """class Inner {
    int k;
    string label;
}
class Outer {
    int i;
    u64 u;
    float f;
    bool b;
    char c;
    string s;
    Inner inner;
    Inner none;
}
Inner G;
void Main() {
    G = new Inner();
    G.k = 4;
    G.label = "g";
    Outer o = new Outer();
    o.i = -3;
    o.u = 7;
    o.f = 2.5;
    o.b = true;
    o.c = 'A';
    o.s = "hi";
    o.inner = new Inner();
    o.inner.k = 9;
    o.inner.label = "in";
    Outer n = null;
    println(n == null);
    println(o.i);
}
"""


# An enum without data and one whose variant carries data.
ENUMS = """enum Color { Red, Green, Blue }
enum Shape { Circle(double r), Rect(int w, int h), Empty }
void Main() {
    Color c = Color.Blue;
    Shape sh = Shape.Rect(3, 4);
    println(c == Color.Blue);
    int area = match (sh) {
        Shape.Rect(w, h) => w * h,
        _ => 0
    };
    println(area);
}
"""


def process_state(pid):
    with open("/proc/%d/stat" % pid) as f:
        return f.read().rsplit(")", 1)[1].split()[0]


if __name__ == "__main__":
    base.main()
