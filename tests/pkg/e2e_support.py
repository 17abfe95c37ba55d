"""Shared pieces of the package manager's end-to-end tests: a private HOME, kvorc runs,
loopback HTTP(S) servers that log their requests, and registries made by kvorc publish."""
import argparse
import http.server
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading

_PROXY_VARS = ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy")
_CA_VARS = ("CURL_CA_BUNDLE", "SSL_CERT_FILE")  # a test names its own trusted authorities


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Server:
    """A static file server on 127.0.0.1 (a free port) that records every request path."""

    def __init__(self, root, tls_dir=None):
        self.requests = []
        self.redirects = {}  # request path -> Location of a 302 answer
        self.stalls = set()  # request paths answered with part of the body, then nothing until release()
        self.released = threading.Event()
        server_self = self

        class Handler(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, directory=root, **kwargs)

            def do_GET(self):
                server_self.requests.append(self.path)
                if self.path in server_self.redirects:
                    self.send_response(302)
                    self.send_header("Location", server_self.redirects[self.path])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                if self.path in server_self.stalls:
                    self.send_response(200)
                    self.send_header("Content-Length", "1000000")
                    self.end_headers()
                    self.wfile.write(b"\x1f\x8b" + b"\0" * 4094)
                    self.wfile.flush()
                    server_self.released.wait(120)
                    return
                super().do_GET()

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        scheme = "http"
        if tls_dir:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(os.path.join(tls_dir, "cert.pem"), os.path.join(tls_dir, "key.pem"))
            self.httpd.socket = ctx.wrap_socket(self.httpd.socket, server_side=True)
            scheme = "https"
        self.url = "%s://127.0.0.1:%d" % (scheme, self.httpd.server_address[1])
        # The loop looks for shutdown() at each poll: a short interval lets stop() return
        # at once instead of after half a second.
        self.thread = threading.Thread(target=self.httpd.serve_forever, kwargs={"poll_interval": 0.02},
                                       daemon=True)
        self.thread.start()

    def take_requests(self):
        taken, self.requests = self.requests, []
        return taken

    def release(self):
        """Lets every stalled answer end (the client sees a cut download)."""
        self.released.set()

    def stop(self):
        self.release()
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join(timeout=10)


def self_signed_cert(directory):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", os.path.join(directory, "key.pem"), "-out",
                    os.path.join(directory, "cert.pem"), "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)


class Env:
    """A scratch directory with its own HOME; runs kvorc there."""

    def __init__(self, kvorc):
        self.kvorc = kvorc
        self.root = tempfile.mkdtemp(prefix="kvor-pkg-")
        self.home = self.path("home")
        os.makedirs(self.home)
        self.env = {k: v for k, v in os.environ.items() if k not in _PROXY_VARS + _CA_VARS and not k.startswith("KVOR_")}
        self.env.pop("USERPROFILE", None)
        self.env["HOME"] = self.home
        self.env["NO_PROXY"] = "127.0.0.1,localhost"
        self.servers = []

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def cache(self, *parts):
        return os.path.join(self.home, ".kvor", "packages", *parts)

    def write(self, rel, text):
        p = self.path(rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(text.encode() if isinstance(text, str) else text)
        return p

    def read(self, rel):
        with open(self.path(rel), "rb") as f:
            return f.read()

    def kv(self, *args, env=None, cwd=None, expect=None):
        full = dict(self.env)
        full.update(env or {})
        r = subprocess.run([self.kvorc] + list(args), env=full, cwd=cwd or self.root, capture_output=True,
                           timeout=120)
        # Decoded by hand: text mode would turn the progress line's "\r" into "\n".
        r.stdout = r.stdout.decode("utf-8", "replace")
        r.stderr = r.stderr.decode("utf-8", "replace")
        if expect is not None and r.returncode != expect:
            raise Failure("kvorc %s: exit %d, expected %d\nstdout:\n%s\nstderr:\n%s"
                          % (" ".join(args), r.returncode, expect, r.stdout, r.stderr))
        return r

    def start(self, *args, env=None):
        """Starts kvorc without waiting for it; its output is dropped."""
        full = dict(self.env)
        full.update(env or {})
        return subprocess.Popen([self.kvorc] + list(args), env=full, cwd=self.root, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def serve(self, root, tls=False):
        tls_dir = None
        if tls:
            tls_dir = self.path("tls")
            os.makedirs(tls_dir, exist_ok=True)
            self_signed_cert(tls_dir)
        s = Server(root, tls_dir)
        self.servers.append(s)
        return s

    def package(self, rel, name, version, files=None, entry="lib.kvor"):
        manifest = 'name = "%s"\nversion = "%s"\nentry = "%s"\n' % (name, version, entry)
        self.write(rel + "/kvor.pkg.toml", manifest)
        for fname, text in (files or {entry: "module %s;\n" % name}).items():
            self.write(rel + "/" + fname, text)
        return self.path(rel)

    def close(self):
        for s in self.servers:
            s.stop()
        shutil.rmtree(self.root, ignore_errors=True)


def main(tests):
    """Runs every (name, function) of `tests` with a fresh Env; exit status 1 on any failure."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--kvorc", required=True)
    parser.add_argument("only", nargs="*")
    args = parser.parse_args()
    failed = 0
    for name, fn in tests:
        if args.only and name not in args.only:
            continue
        env = Env(os.path.abspath(args.kvorc))
        try:
            fn(env)
            print("ok   " + name)
        except Exception as e:  # a failure of one test must not hide the others
            failed += 1
            print("FAIL %s: %s: %s" % (name, type(e).__name__, e))
            print("  rerun: %s %s --kvorc %s %s" % (sys.executable, sys.argv[0], args.kvorc, name))
        finally:
            env.close()
    sys.exit(1 if failed else 0)
