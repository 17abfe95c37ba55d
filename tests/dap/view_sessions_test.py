#!/usr/bin/env python3
"""What the debugger shows of a program's values (programs/views.kvor, importing
programs/inv.kvor and programs/calc.kvor): option and result locals as Some(4), None,
Ok(1), Err("no") typed as written and expandable to their payload; strings as escaped
literals; no compiler temporaries among the locals; evaluate of a variable alone as the
variables view shows it; setVariable through fields, elements, payloads and map entries
named by their keys; types and frames of another module's classes with their module kept
in every type argument, the program's own struct as written in a list's elements, and
function breakpoints spelt as frames name them or as the module writes the class;
breakpoints given by the real path of a program
launched through a symbolic link; hit conditions that are not counts refused.

usage: view_sessions_test.py --kvorc PATH
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import protocol_test as base  # noqa: E402
from program_session import ProgramSession, program_lines  # noqa: E402

FILES = ["views.kvor", "inv.kvor", "calc.kvor"]
LINES = program_lines("views.kvor")
PRINT = LINES.index('    println(total, " ", a, b, " ", n.v, p.x, xs[1], arr[0], c, s);')
OUTPUT = '2 3n3 31207ksay "hi"\nnext\n531\n'
BAD_HIT_COUNT = "hitCondition inválida: esperava um número de acertos (N, >=N, ==N, <N, <=N, >N ou %N)"


class Views(ProgramSession):
    def at_print(self, env=None):
        s = self.launch(FILES, env=env, breakpoints=[PRINT])
        self.assertEqual(self.resume(s)["reason"], "breakpoint")
        return s

    def locals_of(self, s):
        return {v["name"]: v for v in self.result(s, "variables", {"variablesReference": 1000001})["variables"]}

    def children(self, s, reference):
        return [(v["name"], v["value"], v["type"])
                for v in self.result(s, "variables", {"variablesReference": reference})["variables"]]

    def test_locals_as_the_program_writes_them(self):
        # The program takes lambdas: the syntax-tree generator does not build it.
        for _ in range(1):
            with self.subTest():
                s = self.at_print()
                shown = self.locals_of(s)
                self.assertNotIn("__dtup", shown)
                self.assertEqual(list(shown)[:4], ["some", "none", "good", "bad"])
                cases = [
                    ("some", "Some(4)", "option<int>", [("Some", "4", "int")]),
                    ("none", "None", "option<int>", None),
                    ("good", "Ok(1)", "result<int, string>", [("Ok", "1", "int")]),
                    ("bad", 'Err("no")', "result<int, string>", [("Err", '"no"', "string")]),
                    ("s", '"say \\"hi\\"\\nnext"', "string", None),
                    ("c", "'k'", "char", None),
                    ("bag", None, "inv.Bag<inv.Item>", [("items", None, "list<inv.Item>")]),
                    ("it", None, "inv.Item", [("name", '"saw"', "string"), ("qty", "2", "int")]),
                    # Elements of a list of the program's own struct: its name as written.
                    ("pts", None, "list<Point>", [("0", None, "Point")]),
                    ("ages", None, "map<string, int>", [('"k"', "5", "int")]),
                ]
                for name, value, type_text, expanded in cases:
                    v = shown[name]
                    if value is not None:
                        self.assertEqual(v["value"], value, name)
                    self.assertEqual(v["type"], type_text, name)
                    if expanded is None:
                        self.assertEqual(v["variablesReference"], 0, name)
                        continue
                    got = self.children(s, v["variablesReference"])
                    self.assertEqual([(n, t) for n, _, t in got], [(n, t) for n, _, t in expanded], name)
                    self.assertEqual([x for _, x, _ in got if x is not None],
                                     [x for _, x, _ in expanded if x is not None] or [x for _, x, _ in got], name)
                # Another module's class keeps its module as an element too.
                [items] = self.result(s, "variables", {"variablesReference": shown["bag"]["variablesReference"]})["variables"]
                self.assertEqual([t for _, _, t in self.children(s, items["variablesReference"])], ["inv.Item"])
                self.finish(s, "views")

    def test_evaluate_of_a_variable_gives_the_variables_view(self):
        s = self.at_print()
        shown = self.locals_of(s)
        for name in ("arr", "c", "n", "some", "bad", "none", "s", "it", "total"):
            with self.subTest(name=name):
                result = self.result(s, "evaluate", {"expression": name, "frameId": 0})
                self.assertEqual((result["result"], result["type"]), (shown[name]["value"], shown[name]["type"]))
                self.assertEqual(result["variablesReference"] != 0, shown[name]["variablesReference"] != 0)
                if result["variablesReference"]:
                    self.assertEqual(self.children(s, result["variablesReference"]),
                                     self.children(s, shown[name]["variablesReference"]))
        # Anything else is still an expression.
        self.assertEqual(self.evaluate(s, "total + 1"), "3")
        self.finish(s, "views")

    def test_set_variable_through_fields_elements_and_payloads(self):
        s = self.at_print()
        shown = self.locals_of(s)
        cases = [
            ("n", "v", "7", "7"),
            ("p", "x", "5", "5"),
            ("xs", "1", "30", "30"),
            ("arr", "arr[0]", "4", "4"),
            ("some", "Some", "9", "9"),
            ("it", "qty", "-3", "-3"),
            # A map entry by the name the variables view gives it: its key as written.
            ("ages", '"k"', "9", "9"),
            ("marks", "'k'", "4", "4"),
        ]
        for parent, child, value, read_back in cases:
            with self.subTest(child=parent + "." + child):
                ref = shown[parent]["variablesReference"]
                result = self.result(s, "setVariable", {"variablesReference": ref, "name": child, "value": value})
                self.assertEqual(result["value"], read_back)
                self.assertIn((child, read_back), [(n, v) for n, v, _ in self.children(s, ref)])
        errors = [
            (shown["n"]["variablesReference"], "v", "12abc", 6),
            (shown["n"]["variablesReference"], "w", "1", 4),
            (shown["xs"]["variablesReference"], "2", "1", 4),
            (shown["it"]["variablesReference"], "name", "1", 8),
            (shown["ages"]["variablesReference"], "k", "1", 4),
            (shown["ages"]["variablesReference"], '"z"', "1", 4),
            (shown["marks"]["variablesReference"], "'k'", "x", 6),
        ]
        for ref, child, value, code in errors:
            with self.subTest(error=(child, value)):
                _, response = s.call("setVariable", {"variablesReference": ref, "name": child, "value": value})
                self.assertEqual(response["error"]["code"], code, response)
        self.assertEqual(self.evaluate(s, "some"), "Some(9)")
        self.assertIsNone(self.resume(s))
        self.assertEqual(self.stdout(s), '2 3n3 75304ksay "hi"\nnext\n941\n')
        self.finish(s, "views")

    def test_another_modules_types_keep_their_module(self):
        # The method named as frames name it, and as its module writes its class.
        for put in ("inv.Bag<inv.Item>.Put", "Bag<Item>.Put"):
            with self.subTest(put=put):
                self.stop_in_another_module(put)

    def stop_in_another_module(self, put):
        s = self.launch(FILES)
        result = self.result(s, "setFunctionBreakpoints", {"breakpoints": [{"name": put}, {"name": "sumBy<inv.Item>"}]})
        self.assertEqual(result["breakpoints"], [{"verified": True}, {"verified": True}])
        self.assertEqual(self.resume(s)["reason"], "breakpoint")
        self.assertEqual(self.frames(s)[0][0], "inv.Bag<inv.Item>.Put")
        shown = self.locals_of(s)
        self.assertEqual((shown["this"]["type"], shown["x"]["type"]), ("inv.Bag<inv.Item>", "inv.Item"))
        self.assertEqual(self.resume(s)["reason"], "breakpoint")
        self.assertEqual(self.frames(s)[0][0], "calc.sumBy<inv.Item>")
        shown = self.locals_of(s)
        self.assertEqual((shown["xs"]["type"], shown["f"]["type"]), ("list<inv.Item>", "func<int, inv.Item>"))
        self.assertIsNone(self.resume(s))
        self.assertEqual(self.stdout(s), OUTPUT)
        self.finish(s, "views")

    def test_breakpoint_by_the_real_path_of_a_symlinked_program(self):
        real = os.path.join(self.dir, "real")
        os.mkdir(real)
        for name in FILES:
            with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "programs", name)) as f:
                self.write(os.path.join("real", name), f.read())
        os.symlink(real, os.path.join(self.dir, "link"))
        s = self.session()
        _, response = s.call("launch", {"program": os.path.join(self.dir, "link", "views.kvor")})
        self.assertEqual(response.get("result"), {}, response)
        result = self.result(s, "setBreakpoints", {"source": {"path": os.path.join(real, "views.kvor")},
                                                   "breakpoints": [{"line": PRINT}]})
        self.assertEqual(result["breakpoints"], [{"line": PRINT, "verified": True}])
        self.assertEqual(self.resume(s)["description"], "breakpoint na linha %d" % (PRINT + 1))
        self.finish(s, "views")

    def test_hit_conditions_that_are_not_counts_are_refused(self):
        s = self.launch(FILES)
        path = os.path.join(self.dir, "views.kvor")
        items = [{"line": PRINT, "hitCondition": h} for h in ("x", "-1", ">=")] + [{"line": PRINT - 1, "hitCondition": "1"}]
        result = self.result(s, "setBreakpoints", {"source": {"path": path}, "breakpoints": items})
        self.assertEqual(result["breakpoints"],
                         [{"line": PRINT, "verified": False, "message": BAD_HIT_COUNT}] * 3 +
                         [{"line": PRINT - 1, "verified": True}])
        # Only the counted one stops, once.
        self.assertEqual(self.resume(s)["description"], "breakpoint (hit-count '1') na linha %d" % PRINT)
        self.assertIsNone(self.resume(s))
        self.finish(s, "views")


if __name__ == "__main__":
    base.main()
