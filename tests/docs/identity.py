#!/usr/bin/env python3
# Runs the documented dev/ino and digest one-liners and feeds their output to the real program.
"""Usage: identity.py PROGRAM

The reference tells integrators how to obtain `dev` and `ino` for init and the identity digest
for projectIdentity. This takes those one-liners from docs/protocol.md as they are written (the
Linux forms, and the Node form where node is installed), points them at a fresh directory, and
checks that init accepts the root object they print and that a project directory is accepted with
the digest they compute. The digest forms for a file system with an inode generation run in the
temporary directory; the birth-time form runs on tmpfs at /dev/shm.
"""

import json
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

import examples

EXAMPLE_ARGUMENTS = ("/home/dev/work/app", "/home/dev/work", "C:\\Users\\dev\\work")


def one_liners():
    """(tool, command) for every command line of the identity section's sh blocks."""
    found, in_sh = [], False
    with open(examples.PROTOCOL_MD, encoding="utf-8") as f:
        for text in f:
            text = text.rstrip("\n")
            if text.startswith("```"):
                in_sh = text == "```sh"
                continue
            if in_sh and text.split(" ", 1)[0] in ("python3", "node", "printf"):
                found.append(text)
    return found


def pointed_at(command, work):
    for example in EXAMPLE_ARGUMENTS:
        if " " + example in command or "'" + example in command:
            real = work + example[len("/home/dev/work"):] if example.startswith("/") else work
            return command.replace(example, real)
    return None


def has_generation(directory):
    """Whether the file system of directory reports an inode generation."""
    return subprocess.run(["lsattr", "-dv", directory], capture_output=True).returncode == 0


def birth_time_base():
    """A directory on a file system with a birth time and no inode generation (tmpfs), or None."""
    if os.path.isdir("/dev/shm") and not has_generation("/dev/shm"):
        return "/dev/shm"
    return None


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    program = os.path.abspath(sys.argv[1])
    failures, ran = [], []
    with tempfile.TemporaryDirectory(prefix="rooted-identity-") as base, \
            tempfile.TemporaryDirectory(prefix="rooted-identity-", dir=birth_time_base()) as birth_base:
        for command in one_liners():
            tool = command.split(" ", 1)[0]
            if tool == "node" and shutil.which("node") is None:
                print(f"identity: node is not installed, its one-liner is not run: {command[:60]}...")
                continue
            # The digest forms are written for one kind of file system each.
            here = birth_base if "%.9W" in command else base
            if "%.9W" in command and birth_time_base() is None:
                print(f"identity: no tmpfs at /dev/shm, the birth-time form is not run: {command[:60]}...")
                continue
            if ("lsattr" in command or "fcntl" in command) and not has_generation(base):
                print(f"identity: {base} reports no inode generation, not run: {command[:60]}...")
                continue
            work = os.path.join(os.path.realpath(here), "work")
            os.makedirs(os.path.join(work, "app"), exist_ok=True)
            pointed = pointed_at(command, work)
            if pointed is None:
                failures.append(f"no example path to replace in: {command}")
                continue
            run = subprocess.run(["sh", "-c", pointed], capture_output=True, text=True, timeout=60)
            if run.returncode != 0:
                failures.append(f"{command}\n    exited with {run.returncode}: {run.stderr.strip()}")
                continue
            out = run.stdout.strip()
            ran.append(tool)
            if out.startswith("{"):
                root = json.loads(out)
                session = [json.dumps({"id": 1, "operation": "init", "roots": [root]}),
                           '{"id":2,"operation":"inspect","root":0,"path":"app"}']
            else:
                digest = out.split()[0]
                session = [json.dumps({"id": 1, "operation": "init", "roots": [
                               {"path": work, "dev": str(os.stat(work).st_dev), "ino": str(os.stat(work).st_ino)}]}),
                           json.dumps({"id": 2, "operation": "list", "root": 0, "path": ".",
                                       "projectPath": "app", "projectIdentity": digest})]
            served = subprocess.run([program], input="".join(l + "\n" for l in session),
                                    capture_output=True, text=True, timeout=60)
            responses = [json.loads(l) for l in served.stdout.splitlines()]
            if len(responses) != 2 or any("error" in r for r in responses):
                failures.append(f"{command}\n    printed {out}\n    and rooted answered {served.stdout.strip()}")
    for failure in failures:
        print("docs/protocol.md:", failure, file=sys.stderr)
    if failures:
        sys.exit(1)
    if "python3" not in ran:
        sys.exit("docs/protocol.md: no python3 one-liner was found")
    print(f"identity: {len(ran)} documented one-liners ({', '.join(sorted(set(ran)))}) accepted by {sys.argv[1]}")


if __name__ == "__main__":
    main()
