#!/usr/bin/env python3
"""The shipped rules held to zucollect's findings and to the alerts' documentation.

- every finding that `zucollect --check` counts in its performance data, and every key
  the metrics' contract names, has exactly one alert that selects it by its key, and the
  alert for other keys leaves out exactly those;
- every alert has a `for:`, a severity (its own label, or the series' label where it
  alerts on findings, whose severity the host's policy sets), a summary, a description
  and a runbook_url into a section of docs/alerts.md that exists;
- every zucollector_ metric the rules read is one that `zucollect --metrics` writes, but
  the findings' and unknown facts' families, which it writes only with a finding;
- no aggregation groups `by` labels, which would drop a fleet's own target labels.

usage: findings_rules_test.py ZUCOLLECT RULES ALERTS_MD [EMULATOR words joined by '|']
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

# The finding keys of the metrics' contract (zucollector_finding's label "finding").
CONTRACT_FINDINGS = {
    "collection_failed", "protection_off", "not_running", "definitions_old", "firewall_off",
    "no_antimalware", "updates_not_automatic", "root_login_allowed", "password_login_allowed",
    "security_updates_pending", "reboot_required", "access_control_off",
}
# Families zucollect writes only where a finding or an unknown fact is.
WRITTEN_WITH_A_FINDING = {"zucollector_finding", "zucollector_unknown"}
# What the finding alerts read: the findings, held across failed runs and silence.
HELD_FINDINGS = "instance:zucollector_finding:held"
OTHER_FINDINGS = "ZucollectorFinding"
DOCS_PREFIX = "file:///usr/share/zucollector/alerts.md"


def fail(message):
    print("findings_rules_test: " + message, file=sys.stderr)
    sys.exit(1)


def run_zucollect(zucollect, emulator, args, config):
    env = dict(os.environ, ZU_CONFIG=config)
    env.pop("LD_LIBRARY_PATH", None)
    return subprocess.run(emulator + [zucollect] + args, env=env, capture_output=True,
                          text=True, check=False)


def check_findings(line):
    """The finding keys of a --check line's performance data."""
    if " | " not in line:
        fail("no performance data in: " + line)
    keys = set()
    for item in line.split(" | ", 1)[1].split():
        label, _, value = item.partition("=")
        fields = value.split(";")
        # A finding's count has 0 as its WARNING or CRITICAL threshold; the products,
        # ages and duration have none, or a unit.
        if len(fields) == 4 and "0" in (fields[1], fields[2]) and not fields[0].endswith("s"):
            keys.add(label)
    return keys


def anchors(markdown):
    """The anchors of a Markdown file's headings, as GitHub and most renderers make them."""
    found = set()
    for match in re.finditer(r"^#{1,6}\s+(.+?)\s*$", markdown, re.M):
        text = match.group(1).strip().lower().replace("`", "")
        found.add(re.sub(r"[^a-z0-9 _-]", "", text).replace(" ", "-"))
    return found


def finding_keys(expr):
    """The finding keys an alert's expression selects with finding="KEY"."""
    return set(re.findall(r'finding="([a-z_]+)"', expr))


def main():
    zucollect, rules_path, alerts_md = sys.argv[1], sys.argv[2], sys.argv[3]
    emulator = [word for word in (sys.argv[4] if len(sys.argv) > 4 else "").split("|") if word]
    with tempfile.TemporaryDirectory(prefix="zucollect-findings-") as scratch:
        script = os.path.join(scratch, "script.json")
        config = os.path.join(scratch, "config.json")
        with open(script, "w", encoding="utf-8") as out:
            json.dump(SCRIPT, out)
        with open(config, "w", encoding="utf-8") as out:
            json.dump({"api_script": script}, out)
        check = run_zucollect(zucollect, emulator, ["--check"], config)
        metrics = run_zucollect(zucollect, emulator, ["--metrics"], config)
    if check.returncode != 0:
        fail(f"--check of a machine without findings gave {check.returncode}: {check.stdout}")
    if metrics.returncode != 0:
        fail(f"--metrics gave {metrics.returncode}: {metrics.stderr}")
    checked = check_findings(check.stdout)
    families = set(re.findall(r"^# TYPE (\S+) ", metrics.stdout, re.M)) | WRITTEN_WITH_A_FINDING
    with open(alerts_md, encoding="utf-8") as doc:
        sections = anchors(doc.read())

    with open(rules_path, encoding="utf-8") as rules_file:
        rules = [rule for group in yaml.safe_load(rules_file)["groups"] for rule in group["rules"]]
    by_key = {}
    other_excludes = None
    for rule in rules:
        expr = rule["expr"]
        name = rule.get("alert") or rule["record"]
        if re.search(r"\bby\s*\(", expr):
            fail(f"{name} aggregates by labels, dropping the others: {expr}")
        for metric in re.findall(r"\bzucollector_[a-z_]+", expr):
            if metric not in families:
                fail(f"{name} reads {metric}, which zucollect --metrics does not write")
        if "alert" not in rule:
            continue
        annotations = rule.get("annotations", {})
        for key in ("summary", "description", "runbook_url"):
            if not annotations.get(key):
                fail(f"{name} has no {key}")
        if "for" not in rule:
            fail(f"{name} has no for:")
        severity = rule.get("labels", {}).get("severity")
        if severity is None and not expr.lstrip().startswith(HELD_FINDINGS):
            fail(f"{name} has no severity, and does not alert on findings that carry one")
        if severity not in (None, "warning", "critical"):
            fail(f"{name}: severity {severity}")
        url = annotations["runbook_url"]
        match = re.search(r"\{\{ else \}\}(\S+?)\{\{ end \}\}#([A-Za-z0-9_-]+)\"?$", url)
        if not match or match.group(1) != DOCS_PREFIX:
            fail(f"{name}: runbook_url {url} does not default to {DOCS_PREFIX}#SECTION")
        if match.group(2) not in sections:
            fail(f"{name}: runbook_url's #{match.group(2)} is no section of docs/alerts.md")
        if name == OTHER_FINDINGS:
            other_excludes = set(re.search(r'finding!~"([^"]+)"', expr).group(1).split("|"))
            continue
        for key in finding_keys(expr):
            if key in by_key:
                fail(f"two alerts for the finding {key}: {by_key[key]} and {name}")
            by_key[key] = name

    if other_excludes is None:
        fail(f"no {OTHER_FINDINGS} alert for the findings these rules do not name")
    if other_excludes != set(by_key):
        fail(f"{OTHER_FINDINGS} leaves out {sorted(other_excludes)}, the alerts name {sorted(by_key)}")
    missing = (checked | CONTRACT_FINDINGS) - set(by_key)
    if missing:
        fail(f"no alert for the findings {sorted(missing)}")
    print(f"{len(by_key)} findings with one alert each ({len(checked)} of them --check's); "
          f"every alert has for, severity, summary, description and a runbook section; the "
          f"rules read {len(families)} families zucollect writes")


if __name__ == "__main__":
    main()
