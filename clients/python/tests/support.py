# What the client tests share: the program under test, fixture trees, and a check of every
# response line against the documented response schema.
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import jsonschema

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.dirname(HERE))  # the package from this tree, not an installed one

import rooted  # noqa: E402

PROGRAM = os.environ.get("ROOTED_TEST_PROGRAM", os.path.join(REPO, "build", "linux", "rooted"))
ORDER = ["id", "error", "bytes", "hasUnread", "bytesWritten", "entries", "truncated", "identity"]

with open(os.path.join(REPO, "docs", "schema", "response.schema.json"), encoding="utf-8") as f:
    _SCHEMA = json.load(f)
jsonschema.Draft202012Validator.check_schema(_SCHEMA)
_VALIDATOR = jsonschema.Draft202012Validator(_SCHEMA)


class Checked:
    """An on_response hook that holds every line to the schema and the documented key order."""

    def __init__(self):
        self.count = 0
        self.problems = []

    def __call__(self, raw):
        self.count += 1
        try:
            document = json.loads(raw)
        except ValueError as e:
            self.problems.append(f"not JSON ({e}): {raw[:200]!r}")
            return
        for error in _VALIDATOR.iter_errors(document):
            self.problems.append(f"{error.message[:200]}: {raw[:200]!r}")
        if isinstance(document, dict):
            keys = list(document)
            if keys != [k for k in ORDER if k in keys]:
                self.problems.append(f"keys out of order: {raw[:200]!r}")


def outside_digest(path):
    """The digest the service must report for a Linux directory, from the system's own tools
    rather than the client: stat for dev and ino, then lsattr's inode generation where the file
    system has one, else stat's birth time."""
    def run(*command):
        return subprocess.run(command, capture_output=True, text=True)
    text = run("stat", "-L", "-c", "%d:%i", path).stdout.strip()
    generation = run("lsattr", "-dv", path)
    if generation.returncode == 0:
        text += ":" + generation.stdout.split()[0]
    else:
        text += ":" + run("stat", "-L", "-c", "%.9W", path).stdout.strip()
    return hashlib.sha256(text.encode()).hexdigest()


def wait_for_next_birth_tick(path):
    """Where the digest rests on the birth time, which the kernel keeps to its clock tick, waits
    until a directory made beside path gets another birth time, so that one made again in place
    of path can be told from it; at once where the file system reports an inode generation."""
    if subprocess.run(["lsattr", "-dv", path], capture_output=True).returncode == 0:
        return
    birth = lambda p: subprocess.run(["stat", "-L", "-c", "%.9W", p], capture_output=True, text=True).stdout
    was, probe = birth(path), path + ".tick"
    while True:
        os.mkdir(probe)
        now = birth(probe)
        os.rmdir(probe)
        if now != was:
            return


class ServiceCase(unittest.TestCase):
    """A fresh tree per test, and services whose every response is checked at the end."""

    def setUp(self):
        self.base = os.path.realpath(tempfile.mkdtemp(prefix="rooted-client-"))
        self.addCleanup(shutil.rmtree, self.base, True)
        self.top = self.dir("work")
        self.checked = Checked()
        self.addCleanup(self.assert_responses_valid)

    def assert_responses_valid(self):
        self.assertEqual(self.checked.problems, [], "responses that break the schema")

    def dir(self, relative):
        path = os.path.join(self.base, relative)
        os.makedirs(path, exist_ok=True)
        return path

    def file(self, relative, data=b""):
        path = os.path.join(self.base, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data.encode() if isinstance(data, str) else data)
        return path

    def service(self, roots=None, **options):
        options.setdefault("on_response", self.checked)
        service = rooted.Service(roots or [self.top], PROGRAM, **options)
        self.addCleanup(service.close)
        return service

    def fake(self, body):
        """A stand-in for the program: a Python script with body, started by this Python."""
        path = self.file(f"fake-{len(os.listdir(self.base))}.py", "import sys, time\n" + body)
        return [sys.executable, path]
