# The JSON Schemas of docs/schema, loaded once and applied to single wire lines.
import json
import os

import jsonschema

import examples


def load():
    validators = {}
    for name in ("request", "response"):
        with open(os.path.join(examples.SCHEMA_DIR, f"{name}.schema.json"), encoding="utf-8") as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        validators[name] = jsonschema.Draft202012Validator(schema)
    return validators


def problems(validator, line):
    """What is wrong with one line, as short messages; empty when it is valid."""
    try:
        document = json.loads(line)
    except ValueError as e:
        return [f"not JSON ({e})"]
    return [f"{'/'.join(map(str, e.absolute_path)) or '(top)'}: {e.message[:200]}"
            for e in validator.iter_errors(document)]
