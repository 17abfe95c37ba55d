"""A test case base for debug sessions on the programs of tests/dap/programs: copies a
program and the modules it imports into the test's directory, launches it, and steps
with the scripted client's helpers of sample_sessions_test."""
import os
import shutil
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

    def launch(self, files, env=None, breakpoints=None):
        """Launches programs/files[0], with the other files beside it and `env` added to
        the environment, and sets line breakpoints in it."""
        if hasattr(self, "thread"):
            del self.thread
        self.env = dict(self.base_env, **(env or {}))
        for name in files:
            shutil.copy(os.path.join(PROGRAMS, name), self.dir)
        s, _ = self.start(files[0], breakpoints=breakpoints)
        return s
