# The examples of docs/protocol.md: extraction, the tree they describe, and their placeholders.
"""Shared by the example replay and the identity check.

The reference shows literal request and response lines for an example machine: a root at
C:\\Users\\dev\\work with fixed dev, ino and digests. build_tree() makes that tree in a temporary
directory, and placeholders() maps each example value to the real one, so that a documented line
can be turned into the line this machine sends or expects.
"""

import hashlib
import json
import os
import re
import subprocess
from dataclasses import dataclass, field

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
PROTOCOL_MD = os.path.join(REPO, "docs", "protocol.md")
SCHEMA_DIR = os.path.join(REPO, "docs", "schema")

# The example machine's values, as the reference states them.
EXAMPLE_DEV = "3391054316"
EXAMPLE_INO = {"work": "562949953421377", "app": "562949953421412", "shared": "562949953421500"}


def digest(dev, ino, incarnation=""):
    text = f"{dev}:{ino}:{incarnation}" if incarnation else f"{dev}:{ino}"
    return hashlib.sha256(text.encode()).hexdigest()


def incarnation(path):
    """What this Linux machine adds to a directory's digest, read with the system's own tools: the
    inode generation (lsattr) where the file system has one, else the birth time (stat)."""
    generation = subprocess.run(["lsattr", "-dv", path], capture_output=True, text=True)
    if generation.returncode == 0:
        return generation.stdout.split()[0]
    return subprocess.run(["stat", "-L", "-c", "%.9W", path], capture_output=True, text=True).stdout.strip()


EXAMPLE_DIGEST = {name: digest(EXAMPLE_DEV, ino) for name, ino in EXAMPLE_INO.items()}


@dataclass
class block:
    kind: str  # "service" or "launch"
    line: int  # where the block starts in the document
    lines: list = field(default_factory=list)


def extract(path=PROTOCOL_MD):
    """Every fenced block that is an example: a service excerpt (lines beginning with "> " and
    "< ") or a launch run (beginning with "$ rooted --exec")."""
    blocks = []
    current = None
    start = 0
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            text = raw.rstrip("\n")
            if text.startswith("```"):
                if current is None:
                    current, start = [], number + 1
                else:
                    if current and current[0] == "$ rooted --exec":
                        blocks.append(block("launch", start, current[1:]))
                    elif current and current[0].startswith("> "):
                        blocks.append(block("service", start, current))
                    current = None
            elif current is not None:
                current.append(text)
    return blocks


def build_tree(base):
    """The example tree beneath `base`; returns the directories by their example names."""
    work = os.path.join(base, "work")
    shared = os.path.join(base, "shared")
    for d in ("docs/img", "app/bin"):
        os.makedirs(os.path.join(work, d))
    os.makedirs(shared)
    with open(os.path.join(work, "docs", "notes.txt"), "wb") as f:
        f.write(b"hello\n")
    with open(os.path.join(work, "docs", "nine.txt"), "wb") as f:
        f.write(b"123456789")
    tool = os.path.join(work, "app", "bin", "tool.exe")
    with open(tool, "w") as f:
        f.write("#!/bin/sh\nexit 0\n")
    os.chmod(tool, 0o755)
    os.symlink("docs", os.path.join(work, "latest"))
    os.symlink("/etc", os.path.join(work, "escape"))
    return {"work": work, "app": os.path.join(work, "app"), "shared": shared}


def placeholders(dirs):
    """A function that turns a documented line into this machine's line."""
    stats = {name: os.stat(path) for name, path in dirs.items()}
    dev = str(stats["work"].st_dev)
    ino = {name: str(s.st_ino) for name, s in stats.items()}
    digests = {name: digest(str(s.st_dev), ino[name], incarnation(dirs[name])) for name, s in stats.items()}
    roots = {"work": dirs["work"], "shared": dirs["shared"]}

    # C:\Users\dev\work and anything beneath it, as it appears inside a JSON string.
    path_pattern = re.compile(r'C:\\\\Users\\\\dev\\\\(work|shared)((?:\\\\[^"\\]+)*)')

    def native_path(match):
        parts = [p for p in match.group(2).split("\\\\") if p]
        real = os.path.join(roots[match.group(1)], *parts)
        return json.dumps(real)[1:-1]

    def fill(text):
        text = path_pattern.sub(native_path, text)
        text = text.replace(f'"dev":"{EXAMPLE_DEV}"', f'"dev":"{dev}"')
        for name in EXAMPLE_INO:
            text = text.replace(f'"ino":"{EXAMPLE_INO[name]}"', f'"ino":"{ino[name]}"')
            text = text.replace(EXAMPLE_DIGEST[name], digests[name])
        return text

    return fill
