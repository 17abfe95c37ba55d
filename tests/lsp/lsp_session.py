"""A scripted client of `kvorc --lsp`: frames messages, reads framed replies and checks
that standard output holds nothing but frames. Used by the protocol tests and by the
benchmark driver."""
import json
import os
import queue
import subprocess
import threading
import urllib.parse

TIMEOUT_SECONDS = 30


def frame(body):
    """The framed bytes of a body (bytes, or a value that is serialised to JSON)."""
    if not isinstance(body, (bytes, bytearray)):
        body = json.dumps(body, ensure_ascii=False).encode("utf-8")
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def file_uri(path):
    return "file://" + urllib.parse.quote(os.path.abspath(path), safe="/")


def split_frames(data):
    """The bodies of a byte string made of frames as kvorc writes them, exactly."""
    bodies = []
    while data:
        header, sep, rest = data.partition(b"\r\n\r\n")
        assert sep, "output ends inside a header: %r" % data[:80]
        assert header.startswith(b"Content-Length: "), "unexpected header %r" % header
        length = int(header[len(b"Content-Length: "):])
        assert len(rest) >= length, "cut body"
        bodies.append(rest[:length])
        data = rest[length:]
    return bodies


def run_batch(kvorc, data, cwd=None, args=("--lsp",)):
    """Feeds `data` to a fresh server, closes its input and returns
    (exit code, list of raw bodies, stderr text)."""
    proc = subprocess.run([kvorc, *args], input=data, capture_output=True, cwd=cwd, timeout=TIMEOUT_SECONDS)
    return proc.returncode, split_frames(proc.stdout), proc.stderr.decode("utf-8", "replace")


def read_frame(stream):
    """The body of the next frame on `stream` (bytes), or None at end of stream. Anything
    but a Content-Length header before a body fails the test."""
    header = b""
    while not header.endswith(b"\r\n\r\n"):
        c = stream.read(1)
        if not c:
            return None
        header += c
    assert header.startswith(b"Content-Length: "), "stray bytes on stdout: %r" % header
    length = int(header[len(b"Content-Length: "):-4])
    return stream.read(length)


class Session:
    """One interactive server process. Replies are read by a thread into a queue. Unless
    `initialize` is false, the session starts with the initialize handshake."""

    def __init__(self, kvorc, cwd=None, args=("--lsp",), env=None, initialize=True):
        self.proc = subprocess.Popen([kvorc, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, cwd=cwd, env=env)
        self.replies = queue.Queue()
        self.next_id = 1
        self.stderr_lines = []
        threading.Thread(target=self._read_stdout, daemon=True).start()
        threading.Thread(target=self._read_stderr, daemon=True).start()
        if initialize:
            self.request("initialize", {"processId": None, "rootUri": None, "capabilities": {}})
            self.notify("initialized", {})

    def _read_stdout(self):
        while True:
            body = read_frame(self.proc.stdout)
            self.replies.put(body)
            if body is None:
                return

    def _read_stderr(self):
        for line in self.proc.stderr:
            self.stderr_lines.append(line.decode("utf-8", "replace"))

    def send(self, message):
        self.proc.stdin.write(frame(message))
        self.proc.stdin.flush()

    def send_raw(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def notify(self, method, params=None):
        message = {"jsonrpc": "2.0", "method": method}
        if params is not None:
            message["params"] = params
        self.send(message)

    def next_body(self):
        body = self.replies.get(timeout=TIMEOUT_SECONDS)
        if body is None:
            raise EOFError("the server closed its output")
        return body

    def request_raw(self, method, params=None):
        """Sends a request; returns (messages written before the response, raw response)."""
        rid = self.next_id
        self.next_id += 1
        message = {"jsonrpc": "2.0", "id": rid, "method": method}
        if params is not None:
            message["params"] = params
        self.send(message)
        before = []
        while True:
            body = self.next_body()
            value = json.loads(body)
            if value.get("id") == rid and "method" not in value:
                return before, body
            before.append(value)

    def request(self, method, params=None):
        before, body = self.request_raw(method, params)
        assert not before, "unexpected messages before the response: %r" % before
        response = json.loads(body)
        assert "error" not in response, response
        return response["result"]

    def drain(self):
        """Every message the server wrote since the last call: a request that no method
        serves is answered only after everything sent before it was handled."""
        before, body = self.request_raw("$/kvorc/sync")
        assert json.loads(body)["error"]["code"] == -32601
        return before

    def open(self, uri, text):
        self.notify("textDocument/didOpen", {"textDocument": {"uri": uri, "languageId": "kvor", "version": 1,
                                                               "text": text}})
        return self.drain()

    def change(self, uri, text, version=2):
        self.notify("textDocument/didChange", {"textDocument": {"uri": uri, "version": version},
                                               "contentChanges": [{"text": text}]})
        return self.drain()

    def close(self):
        """Sends shutdown and exit; returns the exit code."""
        self.request("shutdown")
        self.notify("exit")
        self.proc.stdin.close()
        return self.proc.wait(timeout=TIMEOUT_SECONDS)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
