#!/usr/bin/env python3
"""The reports zucollect produces, validated against docs/report.schema.json (JSON Schema
draft 2020-12): on this machine, on every fixture root in tests/live/fixtures, and from
scripted framework answers (failing parts, products with error answers). Each run's
response on stdout is validated, and the report file it wrote. A table of broken reports
(members of the wrong kind, unknown members, malformed identities, missing members) must be
rejected.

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


# Broken documents: name -> (document, definition or None for the whole schema). Each starts
# from a valid report and breaks one thing.
SYSTEM_INFO = {"device_identity": "805dd8adc85141f38413dc272f193f94", "username": "root", "domain": "",
               "protected": True, "protected_info": "",
               "virtualization": {"is_virtual": True, "details": {"type": "vm", "technology": "kvm"}},
               "os": {"name": "Debian GNU/Linux", "version": "12", "architecture": "x86_64",
                      "os_type": "linux", "computer_type": "vm", "os_language": "en-US"}}
GOOD_PRODUCT = {"signature": 12004, "sig_name": "nftables",
                "methods": [{"result": {"version": "1.0.6"}, "method_name": "GetProductVersion"},
                            {"error": {"code": -202, "message": "not listed"}, "method_name": "GetDefinitionsState"}]}


def broken(path, value):
    """A valid response with the member at `path` (keys joined by '/') replaced by `value`,
    or removed when `value` is REMOVE."""
    document = json.loads(json.dumps({"result": {"config": {}, "system_info": SYSTEM_INFO,
                                                 "detected_products": [GOOD_PRODUCT]}}))
    keys = path.split("/")
    target = document
    for key in keys[:-1]:
        target = target[int(key)] if isinstance(target, list) else target[key]
    if value is REMOVE:
        del target[keys[-1]]
    elif isinstance(target, list):
        target[int(keys[-1])] = value
    else:
        target[keys[-1]] = value
    return document


REMOVE = object()
BROKEN = {
    "empty_document": ({}, None),
    "empty_response": ({}, "response"),
    "response_with_more": ({"result": {"config": {}}, "code": 0}, None),
    "os_name_a_number": (broken("result/system_info/os/name", 12), None),
    "os_version_an_object": (broken("result/system_info/os/version", {"id": "12"}), None),
    "os_member_missing": (broken("result/system_info/os/os_language", REMOVE), None),
    "os_member_unknown": (broken("result/system_info/os/kernel", "6.1"), None),
    "computer_type_unknown_word": (broken("result/system_info/os/computer_type", "mainframe"), None),
    "language_not_a_tag": (broken("result/system_info/os/os_language", "en_US.UTF-8"), None),
    "identity_not_hex": (broken("result/system_info/device_identity", "805dd8adc85141f38413dc272f193f9z"), None),
    "identity_too_short": (broken("result/system_info/device_identity", "805dd8adc851"), None),
    "identity_upper_case": (broken("result/system_info/device_identity", "805DD8ADC85141F38413DC272F193F94"), None),
    "username_missing": (broken("result/system_info/username", REMOVE), None),
    "protected_a_text": (broken("result/system_info/protected", "yes"), None),
    "virtual_details_unknown_kind": (broken("result/system_info/virtualization/details/type", "cloud"), None),
    "virtual_details_more": (broken("result/system_info/virtualization/details/host", "h1"), None),
    "report_member_unknown": (broken("result/extra", 1), None),
    "product_without_methods": (broken("result/detected_products/0/methods", REMOVE), None),
    "product_signature_a_text": (broken("result/detected_products/0/signature", "12004"), None),
    "method_output_both": (broken("result/detected_products/0/methods/0/error", {"code": -1}), None),
    "method_output_more": (broken("result/detected_products/0/methods/0/took_ms", 3), None),
    "error_without_code": (broken("result/detected_products/0/methods/1/error", {"message": "x"}), None),
    "detection_answer_not_an_error": (broken("result/detected_products", {"products": []}), None),
}


def validator(schema, definition):
    """A validator of one definition of the schema, or of the whole schema."""
    if definition is None:
        return jsonschema.Draft202012Validator(schema)
    narrowed = {key: value for key, value in schema.items() if key not in ("if", "then", "else")}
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

        # A failed request prints nothing: stdout carries a report only when one was made.
        script_path = os.path.join(scratch, "answering.json")
        with open(script_path, "w", encoding="utf-8") as out:
            json.dump({"unmatched": {"rc": 0, "response": {"result": {}}}}, out)
        result = run(["--output", os.path.join(scratch, "missing", "report.json")],
                     {"api_script": script_path}, scratch)
        if result.returncode != 1 or result.stdout:
            failures.append(f"failed request: exit {result.returncode}, stdout {result.stdout!r}")

    # The good document the broken ones start from is valid, and each broken one is not.
    whole = validator(schema, None)
    good = broken("result/config", {})
    check("the unbroken document", good, whole)
    for name, (document, definition) in BROKEN.items():
        checker = whole if definition is None else validator(schema, definition)
        if checker.is_valid(document):
            failures.append(f"broken document {name} is accepted")

    for failure in failures:
        print(failure, file=sys.stderr)
    print(f"{checked} documents checked and {len(BROKEN)} broken ones rejected by {SCHEMA_PATH}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
