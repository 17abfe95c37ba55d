#!/usr/bin/env python3
"""kvorc reads a source or an import only when it is a regular file of at most 16 MiB:
a device, a pipe or a directory named as a source, an import or a project task's source
is refused at once with a message naming it, instead of being read without end or
waiting for a writer. Every run has a timeout: before the refusal existed, a pipe
blocked the build forever and /dev/zero filled the memory.

  unreadable_sources.py KVORC
"""
import os
import subprocess
import sys
import tempfile
import unittest

KVORC = None
LIMIT = 16 * 1024 * 1024


def not_regular(path):
    return "'%s' is not a regular file: not read" % path


class UnreadableSources(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kvor-unreadable-")
        self.root = self.tmp.name
        os.mkfifo(os.path.join(self.root, "pipe.kvor"))  # no writer: opening it to read would wait
        os.mkdir(os.path.join(self.root, "dir.kvor"))
        with open(os.path.join(self.root, "huge.kvor"), "wb") as f:
            f.truncate(LIMIT + 1)  # sparse: a regular file just over the bound

    def tearDown(self):
        self.tmp.cleanup()

    def write(self, name, text):
        with open(os.path.join(self.root, name), "w", encoding="utf-8") as f:
            f.write(text)

    def kvorc(self, *args):
        run = subprocess.run([KVORC, *args], cwd=self.root, capture_output=True, text=True, timeout=60,
                             stdin=subprocess.DEVNULL)
        return run.returncode, run.stderr

    def test_sources_named_on_the_command_line(self):
        cases = [
            ("/dev/zero", not_regular("/dev/zero")),
            ("pipe.kvor", not_regular("pipe.kvor")),
            ("dir.kvor", not_regular("dir.kvor")),
            ("huge.kvor", "file 'huge.kvor' is larger than %d bytes: not read" % LIMIT),
        ]
        for source, message in cases:
            with self.subTest(source=source):
                self.assertEqual(self.kvorc(source, "-o", "out"), (1, "kvorc: " + message + "\n"))
                self.assertFalse(os.path.exists(os.path.join(self.root, "out")))

    def test_imports(self):
        cases = [("/dev/zero", "/dev/zero"), ("pipe.kvor", "./pipe.kvor"), ("/dev/stdin", "/dev/stdin")]
        for target, named in cases:
            with self.subTest(target=target):
                self.write("main.kvor", 'import "%s";\nvoid Main() {}\n' % target)
                code, stderr = self.kvorc("main.kvor", "-o", "out")
                self.assertEqual(code, 1)
                self.assertIn("kvorc: " + not_regular(named), stderr)

    def test_project_task_sources(self):
        self.write("p.kvproj", '{"output": "app", "tasks": {"app": {"sources": ["pipe.kvor"]}}}')
        code, stderr = self.kvorc("--project", "p.kvproj")
        self.assertEqual(code, 1)
        self.assertIn("kvorc: task 'app': " + not_regular("./pipe.kvor") + "\n", stderr)


def main():
    global KVORC
    KVORC = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=1)


if __name__ == "__main__":
    main()
