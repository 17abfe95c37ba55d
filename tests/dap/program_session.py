"""A test case base for debug sessions on the programs of tests/dap/programs: copies a
program and the modules it imports into the test's directory, launches it, and steps
with the scripted client's helpers of sample_sessions_test."""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import protocol_test as base  # noqa: E402
import sample_sessions_test as sample  # noqa: E402

PROGRAMS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "programs")
# The two paths of the x64 generator the adapter builds with.
GENERATORS = [("x64 from HIR", {}), ("syntax-tree generator", {"KVOR_FORCE_AST": "1"})]


def close_agent(agent):
    """Ends the program under an agent of llvm_debug_session_test if it still runs, and
    releases its socket and pipe."""
    if agent.proc.poll() is None:
        agent.proc.kill()
        agent.proc.wait()
    for stream in (agent.reader, agent.conn, agent.proc.stdout):
        stream.close()


def program_lines(name):
    """The lines of programs/`name`: a line's index is its client (0-based) line."""
    with open(os.path.join(PROGRAMS, name)) as f:
        return f.read().split("\n")


def program_line_indexes(name, *texts):
    """The client (0-based) line of each of `texts` in programs/`name`, each a whole line
    that the program holds."""
    lines = program_lines(name)
    missing = [text for text in texts if text not in lines]
    assert not missing, "%s lacks the lines %r" % (name, missing)
    return tuple(lines.index(text) for text in texts)


class ProgramSession(base.AdapterTest):
    start = sample.Session.start
    result = sample.Session.result
    resume = sample.Session.resume
    frames = sample.Session.frames
    evaluate = sample.Session.evaluate
    stdout = sample.Session.stdout
    finish = sample.Session.finish

    def setUp(self):
        super().setUp()
        self.base_env = self.env

    def launch(self, files, env=None, breakpoints=None, **breakpoint_fields):
        """Launches programs/files[0], with the other files beside it and `env` added to
        the environment, and sets line breakpoints in it (each with `breakpoint_fields`)."""
        if hasattr(self, "thread"):
            del self.thread
        self.env = dict(self.base_env, **(env or {}))
        for name in files:
            shutil.copy(os.path.join(PROGRAMS, name), self.dir)
        s, _ = self.start(files[0], breakpoints=breakpoints, **breakpoint_fields)
        return s


class AgentSession(base.AdapterTest):
    """A test case base for the agent of programs built by each back end, the adapter's
    side of the socket played by llvm_debug_session_test's Agent."""

    def build(self, source, exe, backend):
        """Builds `source` in the test's directory with the debugger's hooks."""
        subprocess.run([base.KVORC, source, "--debug", "--backend", backend, "-o", exe], cwd=self.dir, check=True,
                       stdout=subprocess.DEVNULL, timeout=900)

    def agent(self, exe):
        """The program `exe` held after its handshake, on a socket of its own (one a
        closed agent of the same program left is replaced); it is closed at the test's
        end at the latest."""
        import llvm_debug_session_test as llvm_session
        path = os.path.join(self.dir, exe + ".sock")
        if os.path.exists(path):
            os.unlink(path)
        agent = llvm_session.Agent(self.dir, exe)
        self.addCleanup(close_agent, agent)
        return agent
