"""A scripted client of `kvorc --dap`: frames requests, reads framed responses and
events on a thread, and checks that standard output holds nothing but frames."""
import json
import os
import queue
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lsp"))
from lsp_session import frame, read_frame  # noqa: E402,F401  (the same framing)

TIMEOUT_SECONDS = 30


class Session:
    """One adapter process. Every message it writes lands in `messages` (parsed)."""

    def __init__(self, kvorc, cwd=None, env=None):
        self.proc = subprocess.Popen([kvorc, "--dap"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, cwd=cwd, env=env)
        self.incoming = queue.Queue()
        self.raw = []  # every body as bytes, in order
        self.seen = []  # every parsed message, in order
        self.next_id = 1
        self.stderr_text = b""
        threading.Thread(target=self._read_stdout, daemon=True).start()
        threading.Thread(target=self._read_stderr, daemon=True).start()

    def _read_stdout(self):
        while True:
            body = read_frame(self.proc.stdout)
            if body is None:
                self.incoming.put(None)
                return
            self.raw.append(body)
            self.incoming.put(json.loads(body))

    def _read_stderr(self):
        self.stderr_text = self.proc.stderr.read()

    def send_raw(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def request(self, method, params=None):
        """Sends a request; returns its id."""
        rid = self.next_id
        self.next_id += 1
        message = {"jsonrpc": "2.0", "id": rid, "method": method}
        if params is not None:
            message["params"] = params
        self.send_raw(frame(message))
        return rid

    def next_message(self, timeout=TIMEOUT_SECONDS):
        message = self.incoming.get(timeout=timeout)
        if message is not None:
            self.seen.append(message)
        return message

    def wait_for(self, predicate, timeout=TIMEOUT_SECONDS):
        """Messages up to and including the first that satisfies `predicate`."""
        got = []
        deadline = time.monotonic() + timeout
        while True:
            message = self.next_message(max(0.01, deadline - time.monotonic()))
            assert message is not None, "adapter closed its output; got %r" % got
            got.append(message)
            if predicate(message):
                return got

    def response(self, rid, timeout=TIMEOUT_SECONDS):
        """(messages before the response, the response)."""
        got = self.wait_for(lambda m: m.get("id") == rid and "method" not in m, timeout)
        return got[:-1], got[-1]

    def call(self, method, params=None, timeout=TIMEOUT_SECONDS):
        return self.response(self.request(method, params), timeout)

    def close_input(self):
        self.proc.stdin.close()

    def wait_exit(self, timeout=TIMEOUT_SECONDS):
        return self.proc.wait(timeout=timeout)

    def kill(self):
        """Ends the adapter if it still runs and releases its pipes."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except (OSError, ValueError):
                pass
