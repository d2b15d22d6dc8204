"""The JSON events of vellumite-cli checked against docs/vellumite-events.schema.json, so
that the schema and the program cannot drift apart: every test that reads events passes
each through check().

The validator is Debian's python3-jsonschema (scripts/deps). The tests run under the
Python that CMake finds, which need not be Debian's own: where it has no jsonschema of
its own, Debian's packages for the same Python version are looked for too.
"""
import json
import os
import sys

try:
    import jsonschema
except ImportError:
    sys.path.append("/usr/lib/python3/dist-packages")
    try:
        import jsonschema
    except ImportError as missing:
        raise ImportError("python3-jsonschema is missing (scripts/deps installs it)") from missing

SCHEMA_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                           "docs", "vellumite-events.schema.json")

with open(SCHEMA_PATH, encoding="utf-8") as schema_file:
    SCHEMA = json.load(schema_file)
jsonschema.Draft202012Validator.check_schema(SCHEMA)
VALIDATOR = jsonschema.Draft202012Validator(SCHEMA)


class EventNotInSchema(AssertionError):
    """An event the schema does not describe: each of its faults, with where."""


def faults(event):
    """What is wrong with the event by the schema, one line each; [] when nothing is."""
    return [f"{'/'.join(map(str, error.absolute_path)) or '(event)'}: {error.message}"
            for error in sorted(VALIDATOR.iter_errors(event), key=lambda e: list(e.absolute_path))]


def check(event):
    """Answers the event; raises EventNotInSchema where the schema does not describe it."""
    found = faults(event)
    if found:
        raise EventNotInSchema(f"event not in {os.path.basename(SCHEMA_PATH)}: "
                               f"{json.dumps(event)}\n  " + "\n  ".join(found))
    return event


def parsed(line):
    """One line of the program's standard output as its event, checked."""
    return check(json.loads(line))
