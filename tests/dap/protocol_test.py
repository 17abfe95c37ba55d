#!/usr/bin/env python3
"""Scripted sessions with the real `kvorc --dap`: the envelopes, the requests served
without a target, build failures, a debugged run of examples/debug/dbgsample.kvor,
the ends of a session, and launch failures through a gcc stand-in.

usage: protocol_test.py --kvorc PATH
"""
import argparse
import json
import os
import shutil
import signal
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dap_session import Session, frame  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
DBGSAMPLE = os.path.join(ROOT, "examples", "debug", "dbgsample.kvor")
KVORC = None
FIVE_LINES = "fat(5) = 120\ncalc = 7\narr[1] = 20\nglobal = 42\nhello\n"


def processes_running(directory, name=None):
    """Ids of live processes started as `name` (any of their first three words, by
    file name; any name when None) whose working directory is `directory`."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                argv = f.read().split(b"\0")
            with open("/proc/%s/stat" % pid) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            cwd = os.readlink("/proc/%s/cwd" % pid)
        except OSError:
            continue
        names = [os.path.basename(a.decode(errors="replace")) for a in argv[:3]]
        if state != "Z" and cwd == os.path.realpath(directory) and (name is None or name in names):
            found.append(int(pid))
    return found


class AdapterTest(unittest.TestCase):
    """Each test runs in its own directory with its own socket base directory."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kvor-dap-test-")
        self.runtime_dir = tempfile.mkdtemp(prefix="kvor-dap-rt-")
        os.chmod(self.runtime_dir, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime_dir)
        self.sessions = []

    def tearDown(self):
        for s in self.sessions:
            s.kill()
        # A failed test may leave its debugged program behind: it runs in this test's
        # own directory.
        for pid in processes_running(self.dir):
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        shutil.rmtree(self.dir, ignore_errors=True)
        shutil.rmtree(self.runtime_dir, ignore_errors=True)

    def session(self, env=None):
        s = Session(KVORC, cwd=self.dir, env=env or self.env)
        self.sessions.append(s)
        return s

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def assert_clean_end(self, s, executable=None):
        """The adapter exits 0 and leaves no socket directory and no target behind."""
        self.assertEqual(s.wait_exit(), 0, s.stderr_text)
        self.assertEqual(os.listdir(self.runtime_dir), [])
        if executable:
            self.assertEqual(processes_running(self.dir, executable), [])

    def use_fake_gcc(self):
        """Puts the gcc stand-in first on PATH: a launch then runs tests/dap/fake_target.py.
        Its `env python3` finds this test's own interpreter there, not a version manager's
        shim, which costs most of a second at every launch."""
        bin_dir = os.path.join(self.dir, "bin")
        os.mkdir(bin_dir)
        os.symlink(os.path.join(HERE, "fake-gcc-target"), os.path.join(bin_dir, "gcc"))
        os.symlink(sys.executable, os.path.join(bin_dir, "python3"))
        self.env = dict(self.env, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        self.write("prog.kvor", "void Main() { println(1); }\n")

    def launch_sample(self, s):
        shutil.copy(DBGSAMPLE, self.dir)
        before, response = s.call("launch", {"program": "dbgsample.kvor"})
        self.assertEqual(response, {"jsonrpc": "2.0", "id": response["id"], "result": {}}, before)
        return before


class Envelopes(AdapterTest):
    def test_initialize_bytes_parse_error_and_unknown_methods(self):
        s = self.session()
        s.request("initialize", {"clientID": "x"})
        s.next_message()
        self.assertEqual(
            s.raw[-1],
            '{"jsonrpc":"2.0","id":1,"result":{"capabilities":{"supportsConfigurationDoneRequest":true,'
            '"supportsEvaluateForHovers":true,"supportsTerminateRequest":false,"supportsSetVariable":true,'
            '"exceptionBreakpointFilters":[]},"supportsMemoryReferences":false}}'.encode())
        s.send_raw(frame(b"{"))
        s.next_message()
        self.assertEqual(s.raw[-1], '{"jsonrpc":"2.0","id":-1,"error":{"code":-32700,'
                                    '"message":"parse error: JSON inválido"}}'.encode())
        s.send_raw(frame(b""))  # an empty body is unparsable too
        self.assertEqual(s.next_message()["id"], -1)
        # Without an id an unknown method gets no answer: the next reply is the ping's.
        s.send_raw(frame({"jsonrpc": "2.0", "method": "noSuchThing"}))
        s.send_raw(frame({"jsonrpc": "2.0", "id": 7, "method": "noSuchThing"}))
        self.assertEqual(s.next_message(), {"jsonrpc": "2.0", "id": 7,
                                            "error": {"code": -32601, "message": "method not found: noSuchThing"}})
        s.send_raw(frame([1, 2]))  # not an object: ignored
        # A session is initialized once: a second initialize is refused.
        _, again = s.call("initialize")
        self.assertEqual(again["error"], {"code": -32600, "message": "requisição inválida: initialize já recebido"})
        _, bye = s.call("disconnect")
        self.assertEqual(bye["result"], {})
        self.assert_clean_end(s)

    def test_requests_without_a_target(self):
        s = self.session()
        other = self.write("other.txt", "secret\n")
        cases = [
            ("configurationDone", {}, {"result": {}}),
            ("setExceptionBreakpoints", {"filters": []}, {"result": {}}),
            ("restartFrame", {}, {"result": {}}),
            ("completions", {}, {"result": {}}),
            ("stdin", {"text": "abc"}, {"result": {}}),
            ("stdin", {}, {"result": {}}),
            ("continue", {}, {"error": {"code": 1, "message": "pipe do runtime fechado"}}),
            ("source", {"source": {"path": "/no/such/file.kvor"}}, {"result": {"content": ""}}),
            # Only the debugged program's files are served.
            ("source", {"source": {"path": other}}, {"result": {"content": ""}}),
            ("source", {"source": {"name": "other.txt"}}, {"result": {"content": ""}}),
            ("launch", {}, {"error": {"code": 1, "message": "launch: campo 'program' (caminho do .kvor) ausente"}}),
            ("launch", {"program": 7}, {"error": {"code": 1, "message": "launch: campo 'program' (caminho do .kvor) ausente"}}),
        ]
        for method, params, expected in cases:
            _, response = s.call(method, params)
            response.pop("jsonrpc")
            response.pop("id")
            self.assertEqual(response, expected, method)
        s.close_input()  # the end of input ends the session
        self.assert_clean_end(s)


class BuildFailures(AdapterTest):
    def launch_error(self, program, env=None):
        s = self.session(env)
        before, response = s.call("launch", {"program": program})
        s.close_input()
        self.assert_clean_end(s)
        self.assertIn("error", response, response)
        return before, response["error"]

    def test_compile_errors_and_missing_main(self):
        self.write("bad.kvor", "void Main() {\n    int x = ;\n}\n")
        _, error = self.launch_error("bad.kvor")
        self.assertEqual(error["code"], 2)
        self.assertNotIn("launch:", error["message"])
        self.assertFalse(os.path.exists(os.path.join(self.dir, "bad.tmp.s")))

        self.write("lib.kvor", "int twice(int x) { return 2 * x; }\n")
        _, error = self.launch_error("lib.kvor")
        self.assertEqual(error, {"code": 2, "message": "lib.kvor: erro: nenhum ponto de entrada 'Main' encontrado\n"})

    def test_link_failure_carries_gcc_text(self):
        self.write("ext.kvor", 'extern "kvornosuchlib" int nothing(int x);\n'
                               "void Main() { println(nothing(1)); }\n")
        before, error = self.launch_error("ext.kvor")
        self.assertEqual(error["code"], 2)
        self.assertTrue(error["message"].startswith("falha ao montar/linkar (gcc retornou 1):\n"), error)
        self.assertIn("kvornosuchlib", error["message"])
        self.assertEqual([m["params"]["category"] for m in before], ["console"])
        self.assertFalse(os.path.exists(os.path.join(self.dir, "ext.tmp.s")))

    def test_source_without_extension_is_refused(self):
        self.write("noext", "void Main() { println(1); }\n")
        _, error = self.launch_error("noext")
        self.assertEqual(error["code"], 2)
        with open(os.path.join(self.dir, "noext")) as f:
            self.assertEqual(f.read(), "void Main() { println(1); }\n")


class DebuggedRun(AdapterTest):
    def test_sample_runs_to_its_end(self):
        s = self.session()
        before = self.launch_sample(s)
        self.assertEqual([m["params"] for m in before], [
            {"category": "console", "output": "kvorc: compilando 'dbgsample.kvor' com instrumentação de debug...\n"},
            {"category": "console", "output": "kvorc: executável './dbgsample' gerado\n"},
        ])
        self.assertEqual(s.next_message(), {"jsonrpc": "2.0", "method": "initialized", "params": {}})
        _, done = s.call("configurationDone")  # does not start the program
        self.assertEqual(done["result"], {})
        _, source = s.call("source", {"source": {"path": "dbgsample.kvor"}})
        with open(DBGSAMPLE) as f:
            self.assertEqual(source["result"]["content"], f.read())
        _, cont = s.call("continue", {"threadId": 1})
        self.assertEqual(cont["result"], {})
        events = s.wait_for(lambda m: m.get("method") == "terminated")
        output = [m for m in s.seen if m.get("method") == "output" and m["params"]["category"] == "stdout"]
        self.assertEqual("".join(m["params"]["output"] for m in output), FIVE_LINES)
        self.assertEqual(events[-1]["params"], {"reason": "program"})
        _, bye = s.call("disconnect", {"terminateDebuggee": True})
        self.assertEqual(bye["result"], {})
        self.assert_clean_end(s, "dbgsample")

    def test_disconnect_while_held(self):
        # With a grace far beyond the call's wait, the answer comes only if "quit" ends the
        # held program by itself: it is never killed.
        s = self.session(dict(self.env, KVOR_DAP_QUIT_GRACE_MS="600000"))
        self.launch_sample(s)
        _, bye = s.call("disconnect", timeout=120)
        self.assertEqual(bye["result"], {})
        self.assertFalse(any(m.get("method") == "terminated" for m in s.seen))
        self.assert_clean_end(s, "dbgsample")

    def test_disconnect_while_running_kills_the_target(self):
        self.write("spin.kvor", 'void Main() {\n    println("spinning");\n    int i = 0;\n'
                                "    while (i >= 0) { i = i + 1; if (i > 1000000) { i = 0; } }\n}\n")
        s = self.session()
        s.call("launch", {"program": "spin.kvor"})
        s.call("continue")
        spinning = lambda m: m.get("method") == "output" and "spinning" in m["params"]["output"]  # noqa: E731
        if not any(spinning(m) for m in s.seen):
            s.wait_for(spinning)
        _, bye = s.call("disconnect")
        self.assertEqual(bye["result"], {})
        self.assert_clean_end(s, "spin")

    def test_end_of_input_ends_the_session(self):
        s = self.session()
        self.launch_sample(s)
        s.close_input()
        self.assert_clean_end(s, "dbgsample")

    def test_stdin_never_blocks_the_loop(self):
        s = self.session()
        self.launch_sample(s)
        # The held program reads nothing: far more than a pipe holds stays queued.
        _, r = s.call("stdin", {"text": "x" * 300000})
        self.assertEqual(r["result"], {})
        _, r = s.call("initialize", timeout=5)
        self.assertIn("capabilities", r["result"])
        s.call("disconnect")
        self.assert_clean_end(s, "dbgsample")

    def test_second_launch_replaces_the_first(self):
        s = self.session()
        self.launch_sample(s)
        self.launch_sample(s)
        s.call("continue")
        s.wait_for(lambda m: m.get("method") == "terminated")
        s.call("disconnect")
        self.assert_clean_end(s, "dbgsample")


class TargetEnd(AdapterTest):
    def test_end_is_reported_while_a_process_it_started_holds_its_output(self):
        self.use_fake_gcc()
        s = self.session(dict(self.env, FAKE_TARGET_MODE="leaver"))
        _, response = s.call("launch", {"program": "prog.kvor"})
        self.assertEqual(response["result"], {})
        _, response = s.call("continue")
        self.assertEqual(response["result"], {})
        s.wait_for(lambda m: m.get("method") == "terminated")
        output = [m["params"]["output"] for m in s.seen if m.get("method") == "output"
                  and m["params"]["category"] == "stdout"]
        self.assertEqual("".join(output), "bye\n")
        _, bye = s.call("disconnect")
        self.assertEqual(bye["result"], {})
        self.assert_clean_end(s, "prog")


class LaunchFailures(AdapterTest):
    """A gcc stand-in on PATH writes a fake target in place of the linked program."""

    def setUp(self):
        super().setUp()
        self.use_fake_gcc()

    def launch(self, mode, timeout_ms="20000"):
        s = self.session(dict(self.env, FAKE_TARGET_MODE=mode, KVOR_DBG_TIMEOUT_MS=timeout_ms))
        _, response = s.call("launch", {"program": "prog.kvor"})
        return s, response

    def test_target_that_never_connects(self):
        # The child's end is noticed, not waited out: the wait would outlast the call's.
        s, response = self.launch("exit", timeout_ms="600000")
        self.assertEqual(response["error"], {"code": 3, "message": "launch: o executável não conectou no pipe do debugger"})
        s.close_input()
        self.assert_clean_end(s, "prog")

    def test_silent_agent_times_out(self):
        # Long enough for a slow machine to start the fake target, far below a hang.
        s, response = self.launch("silent", timeout_ms="4000")
        self.assertEqual(response["error"], {"code": 4, "message": "launch: handshake: tempo esgotado"})
        _, r = s.call("initialize")  # the adapter keeps serving
        self.assertIn("capabilities", r["result"])
        s.close_input()
        self.assert_clean_end(s, "prog")

    def test_absurd_counts_do_not_end_the_adapter(self):
        s, response = self.launch("absurd")
        self.assertEqual(response["result"], {})
        self.assertEqual(s.next_message()["method"], "initialized")
        _, bye = s.call("disconnect")
        self.assertEqual(bye["result"], {})
        self.assert_clean_end(s, "prog")


    def test_stack_evaluate_and_set_variable_at_a_stop(self):
        s, response = self.launch("stopper")
        self.assertEqual(response["result"], {})
        _, r = s.call("evaluate", {"expression": "x + 1"})
        self.assertEqual(r["error"]["message"], "não há execução parada")
        _, r = s.call("evaluate", {"expression": "2 * 21"})
        self.assertEqual(r["result"], {"result": "42", "variablesReference": 0})
        _, r = s.call("threads")  # held before its first statement, the agent listens
        self.assertEqual(len(r["result"]["threads"]), 2)
        s.call("continue")
        stop = s.wait_for(lambda m: m.get("method") == "stopped")[-1]
        self.assertEqual(stop["params"]["threadId"], 4242)
        _, r = s.call("stackTrace", {"threadId": 4242})
        frames = [(f["id"], f["name"], f["source"]["path"], f["line"]) for f in r["result"]["frames"]]
        self.assertEqual(frames, [(0, "f", "prog.kvor", 2), (1, "g", "lib/g.kvor", 8)])
        self.assertEqual(r["result"]["totalFrames"], 2)
        _, r = s.call("scopes", {"frameId": 1})
        self.assertEqual([(x["name"], x["variablesReference"]) for x in r["result"]["scopes"]],
                         [("Locais", 2000001), ("Globais", 2000002)])
        _, r = s.call("variables", {"variablesReference": 1000001})
        shown = [(v["name"], v["value"], v["type"]) for v in r["result"]["variables"]]
        self.assertEqual(shown, [("x", "5", "int"), ("ok", "true", "bool"), ("s", '"a b"', "string"),
                                 ("arr", "6000", "array[3]")])
        arr = r["result"]["variables"][3]
        self.assertEqual(arr["indexedVariables"], 3)
        _, r = s.call("variables", {"variablesReference": arr["variablesReference"]})
        self.assertEqual([(v["name"], v["value"]) for v in r["result"]["variables"]],
                         [("arr[0]", "10"), ("arr[1]", "20"), ("arr[2]", "30")])
        _, r = s.call("variables", {"variablesReference": 1000002})
        self.assertEqual([(v["name"], v["value"]) for v in r["result"]["variables"]], [("G", "42")])
        for absent in [3000001, 1000003, 5, 1999999999]:
            _, r = s.call("variables", {"variablesReference": absent})
            self.assertEqual(r["result"].get("variables", []), [], absent)
        _, r = s.call("threads")
        self.assertEqual(r["result"]["threads"], [{"id": 4242, "name": "main"}, {"id": 4243, "name": "w x\\q"}])

        def evaluate(text):
            _, r = s.call("evaluate", {"expression": text})
            return r.get("result", {}).get("result", r.get("error", {}).get("message"))

        # The stray "ok" and "fail thread" before each reply of x are never taken for it.
        self.assertEqual(evaluate("x * 2 + G"), "52")
        self.assertEqual(evaluate("ok && x == 5"), "true")
        self.assertEqual(evaluate("s + '!'"), '"a b!"')
        self.assertEqual(evaluate("nada"), "'nada' não é uma variável visível")
        self.assertEqual(evaluate("(-9223372036854775807 - 1) / -1"), "-9223372036854775808")
        # Out-of-range literals are errors, not clamped values; uint operands divide unsigned.
        for text, shown in [
                ("-9223372036854775808 / -1", "literal numérico fora do intervalo representável: 9223372036854775808"),
                ("x + 18446744073709551616", "literal numérico fora do intervalo representável: 18446744073709551616"),
                ("0x1ffffffffffffffff", "literal inteiro fora do intervalo representável: 0x1ffffffffffffffff"),
                ("0xffffffffffffffff / x", "3689348814741910323")]:
            self.assertEqual(evaluate(text), shown, text)

        def set_variable(reference, name, value):
            _, r = s.call("setVariable", {"variablesReference": reference, "name": name, "value": value})
            return r.get("result") or r["error"]

        locals_ref, globals_ref = 1000001, 1000002
        self.assertEqual(set_variable(locals_ref, "x", "-1"), {"value": "-1", "variablesReference": 0})
        self.assertEqual(evaluate("x"), "-1")
        for bad in ["abc", "", "12abc", "1.5"]:
            self.assertEqual(set_variable(locals_ref, "x", bad), {"code": 6, "message": "valor inválido para 'x'"})
        self.assertEqual(evaluate("x"), "-1")  # nothing was written
        self.assertEqual(set_variable(locals_ref, "ok", "yes")["code"], 6)
        self.assertEqual(set_variable(locals_ref, "ok", "FALSE"), {"value": "false", "variablesReference": 0})
        self.assertEqual(set_variable(locals_ref, "s", "x")["code"], 8)
        self.assertEqual(set_variable(globals_ref, "G", "7"), {"value": "7", "variablesReference": 0})
        self.assertEqual(set_variable(locals_ref, "G", "7")["code"], 4)
        self.assertEqual(set_variable(1000000000, "x", "7")["code"], 4)
        self.assertEqual(set_variable(locals_ref, "", "7"), {"code": 5, "message": "setVariable: nome vazio"})

        # A step for another thread, running or unknown, is refused and nothing is
        # written; the stop stays.
        for other in (4243, 999):
            _, r = s.call("next", {"threadId": other})
            self.assertEqual(r["error"]["code"], 3, other)
        self.assertEqual(evaluate("x"), "-1")
        # The stopped thread by its id, by the 0 "threads" gave before the first stop,
        # or by no id at all.
        for params in ({"threadId": 4242}, {"threadId": 0}, {}):
            _, r = s.call("next", params)
            self.assertEqual(r.get("result"), {}, (params, r))
            stop = s.wait_for(lambda m: m.get("method") == "stopped")[-1]
            self.assertEqual(stop["params"]["reason"], "step")
            _, r = s.call("stackTrace")
            self.assertEqual(r["result"]["frames"][0]["line"], 3)
        _, bye = s.call("disconnect")
        self.assertEqual(bye["result"], {})
        self.assert_clean_end(s, "prog")


def main():
    global KVORC
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvorc", required=True)
    args, rest = parser.parse_known_args()
    KVORC = os.path.abspath(args.kvorc)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
