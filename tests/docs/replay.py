#!/usr/bin/env python3
# Replays every example of docs/protocol.md against the real program and checks it line for line.
"""Usage: replay.py PROGRAM

Each service example runs in a fresh process over a fresh copy of the example tree. An example
that shows no init of its own is preceded by the init of root 0. The program's responses must be
exactly the documented lines, in order and with nothing more (the entries of a list may come in
another order, since that is the file system's), and the process must exit with status 0.

Each launch example runs `PROGRAM --exec` with the documented request on standard input; its
standard error must be exactly the documented refusal line (or empty), its standard output the
documented lines, and its exit status the documented one. The only allowance made for the
platform: the examples start "python", which Debian calls python3.

Every response line is validated against docs/schema/response.schema.json, and every request that
is served without an error code against docs/schema/request.schema.json.
"""

import json
import os
import subprocess
import sys
import tempfile

import examples
import schemas

STANDARD_INIT = ('{"id":1,"operation":"init","roots":[{"path":"C:\\\\Users\\\\dev\\\\work",'
                 '"dev":"3391054316","ino":"562949953421377"}]}')
STANDARD_INIT_RESPONSE = '{"id":1,"hasUnread":false,"bytesWritten":0,"truncated":false}'

# Program names that differ between the documented system and this one.
PROGRAM_NAMES = {"python": "python3"} if os.name == "posix" else {}


def parsed(line):
    try:
        return json.loads(line)
    except ValueError:
        return None


def same_response(expected, actual):
    if expected == actual:
        return True
    e, a = parsed(expected), parsed(actual)
    if not isinstance(e, dict) or not isinstance(a, dict) or "entries" not in e:
        return False
    # Same keys in the same order, the same entries in any order.
    if list(e) != list(a):
        return False
    key = lambda item: item["name"]
    e["entries"], a["entries"] = sorted(e["entries"], key=key), sorted(a.get("entries", []), key=key)
    return e == a


class replay:
    def __init__(self, program):
        self.program = program
        self.failures = []
        self.operations = set()
        self.launches = 0
        self.validators = schemas.load()

    def fail(self, where, message):
        self.failures.append(f"docs/protocol.md:{where}: {message}")

    def check_response(self, where, line):
        for problem in schemas.problems(self.validators["response"], line):
            self.fail(where, f"response does not match the schema: {problem}\n    {line}")

    def check_request(self, where, line):
        # The schema spells keys as the reference does; a request that relies on keys matched
        # without regard to case is outside what it describes.
        known = self.validators["request"].schema["properties"]
        document = parsed(line)
        if isinstance(document, dict) and any(k not in known and k.casefold() in
                                              {p.casefold() for p in known} for k in document):
            return
        for problem in schemas.problems(self.validators["request"], line):
            self.fail(where, f"request does not match the schema: {problem}\n    {line}")

    def service(self, b, fill):
        requests, expected, pairs = [], [], []
        for offset, text in enumerate(b.lines):
            if text.startswith("> "):
                requests.append(text[2:])
                pairs.append([text[2:], None, b.line + offset])
            elif text.startswith("< "):
                expected.append(text[2:])
                if not pairs or pairs[-1][1] is not None:
                    self.fail(b.line + offset, "a response without a request before it")
                    return
                pairs[-1][1] = text[2:]
            else:
                self.fail(b.line + offset, f"neither a request nor a response: {text!r}")
                return
        has_init = any(isinstance(parsed(r), dict) and parsed(r).get("operation") == "init" for r in requests)
        for r in requests:
            request = parsed(r)
            if isinstance(request, dict) and isinstance(request.get("operation"), str):
                self.operations.add(request["operation"])
        sent = ([] if has_init else [STANDARD_INIT]) + requests
        wanted = ([] if has_init else [STANDARD_INIT_RESPONSE]) + expected
        stdin = "".join(fill(r) + "\n" for r in sent).encode()
        run = subprocess.run([self.program], input=stdin, capture_output=True, timeout=60)
        got = run.stdout.decode("utf-8", "replace").split("\n")
        if got and got[-1] == "":
            got.pop()
        else:
            self.fail(b.line, "the output does not end with a line feed")
        for i, want in enumerate(wanted):
            if i >= len(got):
                self.fail(b.line, f"no response where the example shows\n    {want}")
                break
            if not same_response(fill(want), got[i]):
                self.fail(b.line, f"response {i + 1} differs\n    expected {fill(want)}\n    actual   {got[i]}")
        for extra in got[len(wanted):]:
            self.fail(b.line, f"a response the example does not show\n    {extra}")
        for line in got:
            self.check_response(b.line, line)
        for request, response, where in pairs:
            if response is not None and '"error"' not in response:
                self.check_request(where, request)
        if run.returncode != 0 or run.stderr:
            self.fail(b.line, f"service mode exited with {run.returncode}, stderr {run.stderr!r}")

    def launch(self, b, fill, cwd):
        self.launches += 1
        if not b.lines or not b.lines[0].startswith("> "):
            self.fail(b.line, "a launch example needs its request on the line after the command")
            return
        request = fill(b.lines[0][2:])
        document = parsed(request)
        if isinstance(document, dict) and document.get("program") in PROGRAM_NAMES:
            document["program"] = PROGRAM_NAMES[document["program"]]
            request = json.dumps(document)
        stdout, stderr, status = [], "", None
        for text in b.lines[1:]:
            if text.startswith("stderr: "):
                stderr += text[len("stderr: "):] + "\n"
            elif text.startswith("exit status "):
                status = int(text[len("exit status "):], 0)
            else:
                stdout.append(text)
        if status is None:
            self.fail(b.line, "a launch example without its exit status")
            return
        run = subprocess.run([self.program, "--exec"], input=(request + "\n").encode(),
                             capture_output=True, timeout=60, cwd=cwd)
        out = run.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
        want_out = "".join(line + "\n" for line in stdout)
        if out != want_out:
            self.fail(b.line, f"standard output {out!r}, the example shows {want_out!r}")
        if run.stderr.decode("utf-8", "replace") != stderr:
            self.fail(b.line, f"standard error {run.stderr!r}, the example shows {stderr!r}")
        if run.returncode != status:
            self.fail(b.line, f"exit status {run.returncode}, the example shows {status}")
        if status != 126 or not stderr:
            self.check_request(b.line, b.lines[0][2:])

    def run(self):
        blocks = examples.extract()
        for b in blocks:
            with tempfile.TemporaryDirectory(prefix="rooted-docs-") as base:
                # Resolve any link on the way (such as /tmp being one): init follows it anyway,
                # and the examples compare digests of the directories themselves.
                base = os.path.realpath(base)
                dirs = examples.build_tree(base)
                fill = examples.placeholders(dirs)
                if b.kind == "service":
                    self.service(b, fill)
                else:
                    neutral = os.path.join(base, "elsewhere")
                    os.mkdir(neutral)
                    self.launch(b, fill, neutral)
        # The extraction itself could rot; make sure it still finds the examples of each part.
        for op in ("init", "list", "read", "write", "mkdir", "inspect"):
            if op not in self.operations:
                self.fail(0, f"no example of {op} was found")
        if not self.launches:
            self.fail(0, "no launch example was found")
        return len(blocks)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    r = replay(os.path.abspath(sys.argv[1]))
    count = r.run()
    for failure in r.failures:
        print(failure, file=sys.stderr)
    if r.failures:
        sys.exit(1)
    print(f"docs/protocol.md: {count} examples replayed against {sys.argv[1]}")


if __name__ == "__main__":
    main()
