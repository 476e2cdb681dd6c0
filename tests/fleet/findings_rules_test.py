#!/usr/bin/env python3
"""The shipped alerting rules and zucollect's findings held to one list.

Every finding that `zucollect --check` counts in its performance data has exactly one
alert in the rules file whose label "finding" is its key and whose "severity" is its
status; every alert but the one for a collector that stopped reporting is such a finding's;
the definitions' age limit of the rule is zucollect's default; and every metric the rules
read is one that `zucollect --metrics` writes.

usage: findings_rules_test.py ZUCOLLECT RULES [EMULATOR words joined by '|']
Exits 77 (skipped) where PyYAML (Debian's python3-yaml) is missing.
"""
import json
import os
import re
import subprocess
import sys
import tempfile

try:
    import yaml
except ImportError:
    print("PyYAML is not installed (Debian package python3-yaml)")
    sys.exit(77)

# The machine of the scripted answers: one product of the catalog (ClamAV, signature
# 12001, so that it has its catalog id) that answers every method a metric is made of, and
# one method that fails.
SCRIPT = {
    "setup": {"rc": 0, "response": {"config": {}}},
    "methods": [
        {"method": 4, "response": {"result": {"device_identity": "d-1"}}},
        {"method": 6, "response": {"result": {"username": "root", "domain": "", "protected": True}}},
        {"method": 30006, "response": {"result": {"is_virtual": False}}},
        {"method": 1, "response": {"result": {"name": "Debian GNU/Linux", "version": "12",
                                              "architecture": "x86_64", "os_type": "linux",
                                              "details": {"computer_type": "server",
                                                          "os_language": "en"}}}},
        {"method": 0, "response": {"result": {"detected_products": [
            {"signature": 12001, "sig_name": "ClamAV",
             "methods": {"manageability": [1000, 1001, 1002, 1004, 1008, 1012]}}]}}},
        {"method": 100, "signature": 12001, "response": {"result": {"version": "1.0"}}},
        {"method": 104, "signature": 12001, "response": {"result": {"running": True}}},
        {"method": 105, "signature": 12001, "response": {"result": {"enabled": True}}},
        {"method": 1000, "signature": 12001, "response": {"result": {"protected": True}}},
        {"method": 1001, "signature": 12001, "response": {"result": {"age_days": 1}}},
        {"method": 1002, "signature": 12001,
         "response": {"result": {"last_scan": "2024-05-02T07:26:00Z"}}},
        {"method": 1004, "signature": 12001, "response": {"result": {"enabled": True}}},
        {"method": 1008, "signature": 12001, "rc": -204,
         "response": {"error": {"code": -204, "message": "no unit"}}},
        {"method": 1012, "signature": 12001, "response": {"result": {"encrypted": True}}},
    ],
    "unmatched": {"rc": 0, "response": {"result": {}}},
}

# A machine without any product: its findings (no antimalware) are written as
# zucollector_finding, a family that only a machine with a finding has.
BARE = {
    "setup": SCRIPT["setup"],
    "methods": SCRIPT["methods"][:4] + [
        {"method": 0, "response": {"result": {"detected_products": []}}}],
    "unmatched": SCRIPT["unmatched"],
}

NOT_A_FINDING = "ZucollectorNotReporting"
SECONDS_PER_DAY = 86400


def fail(message):
    print("findings_rules_test: " + message, file=sys.stderr)
    sys.exit(1)


def run_zucollect(zucollect, emulator, args, config):
    env = dict(os.environ, ZU_CONFIG=config)
    env.pop("LD_LIBRARY_PATH", None)
    return subprocess.run(emulator + [zucollect] + args, env=env, capture_output=True,
                          text=True, check=False)


def check_findings(line):
    """The findings of a --check line's performance data: key -> (status, count)."""
    if " | " not in line:
        fail("no performance data in: " + line)
    findings = {}
    for item in line.split(" | ", 1)[1].split():
        label, _, value = item.partition("=")
        fields = value.split(";")
        if len(fields) != 4 or fields[0].endswith("s") or label in ("products", "unknown"):
            continue
        warning, critical = fields[1], fields[2]
        status = "warning" if warning == "0" else "critical" if critical == "0" else None
        if status is None:
            fail("a finding without a status threshold: " + item)
        findings[label] = status
    return findings


def default_age_limit(line):
    match = re.search(r"definitions_age_clamav=\d+s;(\d+);;0", line)
    if not match:
        fail("no definitions age in: " + line)
    return int(match.group(1))


def rule_threshold(expr):
    match = re.search(r">\s*([0-9][0-9 *]*)$", expr.strip())
    if not match:
        fail("no threshold in: " + expr)
    value = 1
    for factor in match.group(1).split("*"):
        value *= int(factor)
    return value


def main():
    zucollect, rules_path = sys.argv[1], sys.argv[2]
    emulator = [word for word in (sys.argv[3] if len(sys.argv) > 3 else "").split("|") if word]
    with tempfile.TemporaryDirectory(prefix="zucollect-findings-") as scratch:
        script = os.path.join(scratch, "script.json")
        config = os.path.join(scratch, "config.json")
        with open(script, "w", encoding="utf-8") as out:
            json.dump(SCRIPT, out)
        with open(config, "w", encoding="utf-8") as out:
            json.dump({"api_script": script}, out)
        check = run_zucollect(zucollect, emulator, ["--check"], config)
        metrics = run_zucollect(zucollect, emulator, ["--metrics"], config)
        with open(script, "w", encoding="utf-8") as out:
            json.dump(BARE, out)
        bare = run_zucollect(zucollect, emulator, ["--metrics"], config)
    if check.returncode != 0:
        fail(f"--check of a machine without findings gave {check.returncode}: {check.stdout}")
    if metrics.returncode != 0:
        fail(f"--metrics gave {metrics.returncode}: {metrics.stderr}")
    findings = check_findings(check.stdout)
    families = set(re.findall(r"^# TYPE (\S+) ", metrics.stdout + bare.stdout, re.M))

    with open(rules_path, encoding="utf-8") as rules_file:
        rules = [rule for group in yaml.safe_load(rules_file)["groups"] for rule in group["rules"]]
    alerts = {}
    for rule in rules:
        labels = rule.get("labels", {})
        if rule["alert"] == NOT_A_FINDING:
            if "finding" in labels:
                fail(NOT_A_FINDING + " is no finding of zucollect's")
            continue
        if "finding" not in labels:
            fail(rule["alert"] + " names no finding")
        if labels["finding"] in alerts:
            fail("two alerts for the finding " + labels["finding"])
        alerts[labels["finding"]] = rule
        for name in re.findall(r"\bzucollector_[a-z_]+", rule["expr"]):
            if name not in families:
                fail(f"{rule['alert']} reads {name}, which zucollect --metrics does not write")

    if set(alerts) != set(findings):
        fail(f"zucollect's findings {sorted(findings)} and the rules' {sorted(alerts)} differ")
    for key, status in findings.items():
        severity = alerts[key]["labels"].get("severity")
        if severity != status:
            fail(f"{key}: zucollect says {status}, the rule {alerts[key]['alert']} {severity}")
    limit = default_age_limit(check.stdout)
    threshold = rule_threshold(alerts["definitions_old"]["expr"])
    if threshold != limit:
        fail(f"definitions: zucollect's limit is {limit} s, the rule's {threshold} s")
    print(f"{len(findings)} findings, one alert each with its severity; definitions limit "
          f"{limit // SECONDS_PER_DAY} days; the rules read {len(families)} families zucollect writes")


if __name__ == "__main__":
    main()
