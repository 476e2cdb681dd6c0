#!/usr/bin/env python3
"""The reports zucollect produces, validated against docs/report.schema.json (JSON Schema
draft 2020-12): on this machine, on every fixture root in tests/live/fixtures, and from
scripted framework answers (failing parts, products with error answers, a failed request's
partial report). Each run's response on stdout is validated, and the report file it wrote.

usage: zucollect_schema_test.py ZUCOLLECT SCHEMA FIXTURES_DIR [EMULATOR words joined by '|']
Exits 77 (skipped) where python3-jsonschema is missing.
"""
import json
import os
import subprocess
import sys
import tempfile

try:
    import jsonschema
except ImportError:
    print("python3-jsonschema is not installed")
    sys.exit(77)

ZUCOLLECT, SCHEMA_PATH, FIXTURES = sys.argv[1:4]
EMULATOR = [w for w in (sys.argv[4] if len(sys.argv) > 4 else "").split("|") if w]

# Scripted framework answers: name -> (script, arguments, exit status).
PRODUCT = {"signature": 7, "sig_name": "Example", "methods": {"local": [1001, 2000]}}
SCRIPTS = {
    "os_and_virtualization_failing": (
        {"methods": [{"method": 1, "rc": -204, "response": {"error": {"code": -204, "message": "no os"}}},
                     {"method": 30006, "rc": -3, "text": "not json"}],
         "unmatched": {"rc": 0, "response": {"result": {}}}},
        ["--no-detection"], 3),
    "detection_failing": (
        {"methods": [{"method": 0, "rc": -204, "response": {"error": {"code": -204, "message": "no db"}}}],
         "unmatched": {"rc": 0, "response": {"result": {}}}},
        ["--no-system-info"], 3),
    "products_with_error_answers": (
        {"methods": [{"method": 0, "response": {"result": {"detected_products": [PRODUCT, {"signature": 8}]}}},
                     {"method": 1001, "rc": -202, "response": {"error": {"code": -202, "message": "not listed"}}},
                     {"method": 2000, "rc": -3, "text": ""}],
         "unmatched": {"rc": 0, "response": {"result": {"version": "1"}}}},
        ["--no-system-info", "--include", "1003"], 0),
    "nothing_detected": (
        {"unmatched": {"rc": 0, "response": {"result": {"detected_products": []}}}}, [], 0),
}


def validator(schema, definition):
    """A validator of one definition of the schema, or of the whole schema."""
    if definition is None:
        return jsonschema.Draft202012Validator(schema)
    narrowed = dict(schema)
    narrowed.pop("oneOf")
    narrowed["$ref"] = "#/$defs/" + definition
    return jsonschema.Draft202012Validator(narrowed)


def run(arguments, config, scratch):
    env = dict(os.environ)
    env.pop("ZU_CONFIG", None)
    if config is not None:
        path = os.path.join(scratch, "config.json")
        with open(path, "w", encoding="utf-8") as out:
            json.dump(config, out)
        env["ZU_CONFIG"] = path
    return subprocess.run(EMULATOR + [ZUCOLLECT] + arguments, env=env, capture_output=True, check=False)


def main():
    with open(SCHEMA_PATH, encoding="utf-8") as schema_file:
        schema = json.load(schema_file)
    jsonschema.Draft202012Validator.check_schema(schema)
    response_validator = validator(schema, "response")
    report_validator = validator(schema, "report")
    failures = []
    checked = 0

    def check(name, document, checker):
        nonlocal checked
        checked += 1
        errors = sorted(checker.iter_errors(document), key=lambda e: list(e.absolute_path))
        for error in errors[:5]:
            failures.append(f"{name}: at {'/'.join(map(str, error.absolute_path))}: {error.message}")

    with tempfile.TemporaryDirectory(prefix="zucollect-schema-") as scratch:
        report_file = os.path.join(scratch, "report.json")
        cases = [("this machine", None, [], {0, 3})]
        for root in sorted(os.listdir(FIXTURES)):
            if os.path.isdir(os.path.join(FIXTURES, root)):
                cases.append((f"fixture {root}", {"system_root": os.path.join(FIXTURES, root)}, [], {0, 3}))
        for name, (script, arguments, status) in SCRIPTS.items():
            script_path = os.path.join(scratch, name + ".json")
            with open(script_path, "w", encoding="utf-8") as out:
                json.dump(script, out)
            cases.append((f"script {name}", {"api_script": script_path}, arguments, {status}))

        for name, config, arguments, statuses in cases:
            if os.path.exists(report_file):
                os.remove(report_file)
            result = run(arguments + ["--output", report_file], config, scratch)
            if result.returncode not in statuses:
                failures.append(f"{name}: exit {result.returncode}: {result.stderr.decode(errors='replace')}")
                continue
            check(name, json.loads(result.stdout), response_validator)
            with open(report_file, encoding="utf-8") as report:
                check(name + " (report file)", json.load(report), report_validator)

        # A failed request prints the report as far as it got: a report, not a response.
        script_path = os.path.join(scratch, "answering.json")
        with open(script_path, "w", encoding="utf-8") as out:
            json.dump({"unmatched": {"rc": 0, "response": {"result": {}}}}, out)
        result = run(["--output", os.path.join(scratch, "missing", "report.json")],
                     {"api_script": script_path}, scratch)
        if result.returncode != 1:
            failures.append(f"failed request: exit {result.returncode}")
        else:
            check("failed request", json.loads(result.stdout), report_validator)

    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"{checked} documents checked against {SCHEMA_PATH}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
