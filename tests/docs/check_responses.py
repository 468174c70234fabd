#!/usr/bin/env python3
# Validates a file of response lines (one JSON object a line) against the response schema.
"""Usage: check_responses.py FILE

FILE holds the response lines the protocol test suite provoked (written there by the in-process
test fixture when ROOTED_RESPONSE_LOG names it). Every line must match
docs/schema/response.schema.json, with its keys in their fixed order.
"""

import json
import sys

import schemas

ORDER = ["id", "error", "bytes", "hasUnread", "bytesWritten", "entries", "truncated", "identity"]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    validator = schemas.load()["response"]
    with open(sys.argv[1], "rb") as f:
        data = f.read()
    lines = data.split(b"\n")
    if lines[-1] != b"":
        sys.exit(f"{sys.argv[1]}: the last response has no line feed")
    lines.pop()
    failures = []
    for number, raw in enumerate(lines, 1):
        line = raw.decode("utf-8", "replace")
        found = schemas.problems(validator, line)
        if not found:
            keys = list(json.loads(line))
            if keys != [k for k in ORDER if k in keys]:
                found.append(f"keys out of order: {keys}")
        for problem in found:
            failures.append(f"{sys.argv[1]}:{number}: {problem}\n    {line[:300]}")
    for failure in failures[:50]:
        print(failure, file=sys.stderr)
    if failures:
        sys.exit(1)
    if not lines:
        sys.exit(f"{sys.argv[1]}: no responses were recorded")
    print(f"{sys.argv[1]}: {len(lines)} responses of the protocol tests match the response schema")


if __name__ == "__main__":
    main()
