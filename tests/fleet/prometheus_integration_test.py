#!/usr/bin/env python3
"""The fleet's path to a person in the real engines: node exporters serve zucollector.prom
from their textfile directories, a Prometheus scrapes them and evaluates the shipped rules,
sends its alerts to an Alertmanager that runs the example configuration, and a webhook
receiver gets the notifications. One more host is scraped by a Prometheus in agent mode
that remote-writes to the central one.

The hosts, each a node exporter of its own with the fleet's label `team`:
  web-1   ClamAV's protection off: notified to web-pager with its labels and runbook; then a
          failed run, a truncated file, a recovered run and a fixed one: the alert stays
          the same firing alert throughout (muted while the collection fails), the
          truncated file raises its own alert, and the fix is notified as resolved
  db-1    ClamAV not running and so its protection off: only "not running" is notified
  bare    a node exporter without the collector: its silence is an alert
  real    zucollect's own metrics of the fixture root ubuntu-laptop: the finding alerts
          firing for it are exactly the findings in its file
  agent   scraped by the agent, remote-written to the central Prometheus, alerted there

The shipped rules are used with their `for:` shortened to one second (promtool tests the
shipped values), the Alertmanager configuration with its receivers' URLs pointed at the
test's receiver and its group timings shortened. Every server listens on 127.0.0.1 only,
on ports free at the start, with its files in a private temporary directory; each runs in
its own process group, which is killed by its PID when the test ends however it ends, and
dies with the test (PR_SET_PDEATHSIG) if the test is killed. Every wait is bounded.

usage: prometheus_integration_test.py ZUCOLLECT RULES ALERTMANAGER_YML FIXTURES
       [EMULATOR words joined by '|']
Exits 77 (skipped) where Debian's prometheus, prometheus-node-exporter or
prometheus-alertmanager is not installed.
"""
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

from fleet_servers import Server, fail, free_port, get_json, query, until

PROMETHEUS = "prometheus"
NODE_EXPORTER = "prometheus-node-exporter"
ALERTMANAGER = "prometheus-alertmanager"
FIXTURE = "ubuntu-laptop"
DOCS = "https://docs.example.org/zucollector/alerts.md"


class Webhook(http.server.ThreadingHTTPServer):
    """Alertmanager's webhook receiver: keeps (path, payload) of every notification."""

    def __init__(self):
        self.notifications = []
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", 0), WebhookHandler)
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    def received(self):
        with self.lock:
            return list(self.notifications)

    def stop(self):
        self.shutdown()
        self.server_close()


class WebhookHandler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):  # noqa: N802 (http.server's name)
        payload = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        with self.server.lock:
            self.server.notifications.append((self.path.strip("/"), payload))
        self.send_response(200)
        self.end_headers()

    def log_message(self, *args):
        pass


def firing(port, alertname, instance):
    """The labels of the firing alerts of that name on that host's node exporter."""
    return [entry["metric"] for entry in query(port, f'ALERTS{{alertstate="firing",'
                                               f'alertname="{alertname}"}}')
            if entry["metric"]["instance"] == instance]


def active_since(port, alertname, instance):
    """When Prometheus' firing alert of that name on that host became active."""
    for alert in get_json(f"http://127.0.0.1:{port}/api/v1/alerts")["data"]["alerts"]:
        if (alert["labels"]["alertname"] == alertname and alert["state"] == "firing"
                and alert["labels"]["instance"] == instance):
            return alert["activeAt"]
    return None


def manager_alert(port, alertname, instance):
    """Alertmanager's alert of that name on that host, or None."""
    for alert in get_json(f"http://127.0.0.1:{port}/api/v2/alerts"):
        if (alert["labels"]["alertname"] == alertname and
                alert["labels"]["instance"] == instance):
            return alert
    return None


def manager_state(port, alertname, instance):
    """Alertmanager's state of that alert ("active", "suppressed"), or None."""
    return (manager_alert(port, alertname, instance) or {}).get("status", {}).get("state")


def inhibitors(port, alertname, instance):
    """The fingerprints of the alerts that inhibit that alert in Alertmanager."""
    return (manager_alert(port, alertname, instance) or {}).get("status", {}).get("inhibitedBy")


def notified(webhook, receiver, status, alertname, instance):
    """The alerts of that name and host in notifications to receiver with that status."""
    return [alert for path, payload in webhook.received() if path == receiver
            for alert in payload["alerts"]
            if alert["status"] == status and alert["labels"]["alertname"] == alertname
            and alert["labels"]["instance"] == instance]


def metrics_text(result_code, findings):
    """A zucollector.prom in zucollect's form: the collection and the findings given as
    (finding, product, severity)."""
    lines = ["# HELP zucollector_collection_timestamp_seconds When the collection started.",
             "# TYPE zucollector_collection_timestamp_seconds gauge",
             f"zucollector_collection_timestamp_seconds {time.time():.3f}",
             "# HELP zucollector_collection_result_code The collection's result code.",
             "# TYPE zucollector_collection_result_code gauge",
             f"zucollector_collection_result_code {result_code}"]
    if findings:
        lines += ["# HELP zucollector_finding A finding of the host's policy.",
                  "# TYPE zucollector_finding gauge"]
        lines += [f'zucollector_finding{{finding="{finding}",product="{product}",'
                  f'severity="{severity}"}} 1' for finding, product, severity in findings]
    return "\n".join(lines) + "\n"


def replace_file(path, text):
    """Writes path whole, as zucollect does: a new file renamed over the old one."""
    with open(path + ".new", "w", encoding="utf-8") as out:
        out.write(text)
    os.rename(path + ".new", path)


def series_of_file(text):
    """The series of a metrics text: (name, sorted labels) of every sample line. A label
    with an empty value is no label to Prometheus (a finding without a product)."""
    series = set()
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        match = re.match(r'([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? ', line)
        labels = tuple(sorted(label for label in
                              re.findall(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"',
                                         match.group(2) or "") if label[1]))
        series.add((match.group(1), labels))
    return series


def series_of_answer(result):
    return {(entry["metric"]["__name__"],
             tuple(sorted((key, value) for key, value in entry["metric"].items()
                          if key not in ("__name__", "instance", "job", "team"))))
            for entry in result}


def short_rules(rules, scratch):
    """The shipped rules with every `for:` one second."""
    with open(rules, encoding="utf-8") as shipped:
        text, count = re.subn(r"^(\s+for:) \d+[smh]$", r"\1 1s", shipped.read(), flags=re.M)
    if count == 0:
        fail(f"no for: in {rules}")
    path = os.path.join(scratch, "rules.yml")
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)
    return path


def short_manager_config(config, scratch, webhook_port):
    """The example Alertmanager configuration, its receivers this test's webhook, its
    group timings a second."""
    with open(config, encoding="utf-8") as shipped:
        text = shipped.read()
    text, urls = re.subn(r"http://127\.0\.0\.1:\d+/", f"http://127.0.0.1:{webhook_port}/", text)
    text, timings = re.subn(r"^(\s+group_(?:wait|interval):) \S+$", r"\1 1s", text, flags=re.M)
    if urls == 0 or timings != 2:
        fail(f"{config}: {urls} webhook URLs and {timings} group timings rewritten")
    path = os.path.join(scratch, "alertmanager.yml")
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)
    return path


def main():
    zucollect, rules, manager_config, fixtures = (os.path.abspath(sys.argv[1]),
                                                   os.path.abspath(sys.argv[2]),
                                                   os.path.abspath(sys.argv[3]), sys.argv[4])
    emulator = [word for word in (sys.argv[5] if len(sys.argv) > 5 else "").split("|") if word]
    missing = [name for name in (PROMETHEUS, NODE_EXPORTER, ALERTMANAGER)
               if shutil.which(name) is None]
    if missing:
        print("skipped: " + " and ".join(missing) + " not installed (Debian packages prometheus, "
              "prometheus-node-exporter and prometheus-alertmanager)")
        return 77

    scratch = tempfile.mkdtemp(prefix="zucollect-prometheus-")
    servers = []
    webhook = None
    try:
        webhook = Webhook()
        hosts = {}  # name -> (textfile directory, node exporter's port, team)
        for name, team in (("web-1", "web"), ("db-1", "db"), ("bare", "db"), ("real", "web"),
                           ("agent", "web")):
            directory = os.path.join(scratch, "textfile-" + name)
            os.mkdir(directory)
            hosts[name] = (directory, free_port(), team)

        def prom(name):
            return os.path.join(hosts[name][0], "zucollector.prom")

        def instance(name):
            return f"127.0.0.1:{hosts[name][1]}"

        # zucollect's own metrics of a copy of the fixture root.
        machine = os.path.join(scratch, "machine")
        shutil.copytree(os.path.join(fixtures, FIXTURE), machine, symlinks=True)
        config = os.path.join(scratch, "config.json")
        with open(config, "w", encoding="utf-8") as out:
            json.dump({"system_root": machine}, out)
        env = dict(os.environ, ZU_CONFIG=config)
        env.pop("LD_LIBRARY_PATH", None)
        run = subprocess.run(emulator + [zucollect, "--metrics=" + prom("real")], env=env,
                             capture_output=True, text=True, check=False)
        if run.returncode not in (0, 3):
            fail(f"zucollect --metrics gave {run.returncode}: {run.stderr}")
        with open(prom("real"), encoding="utf-8") as written:
            real_series = series_of_file(written.read())
        real_findings = {dict(labels)["finding"] for name, labels in real_series
                         if name == "zucollector_finding"}

        replace_file(prom("web-1"), metrics_text(0, [("protection_off", "clamav", "critical")]))
        replace_file(prom("db-1"), metrics_text(0, [("not_running", "clamav", "critical"),
                                                    ("protection_off", "clamav", "critical")]))
        replace_file(prom("agent"), metrics_text(0, [("firewall_off", "", "critical")]))

        for name, (directory, port, _) in hosts.items():
            servers.append(Server(f"{NODE_EXPORTER} {name}", [
                NODE_EXPORTER, f"--web.listen-address=127.0.0.1:{port}",
                "--collector.disable-defaults", "--collector.textfile",
                "--collector.textfile.directory=" + directory],
                os.path.join(scratch, f"exporter-{name}.log")))

        manager_port, central_port, agent_port = free_port(), free_port(), free_port()
        servers.append(Server(ALERTMANAGER, [
            ALERTMANAGER, "--config.file=" + short_manager_config(manager_config, scratch,
                                                                   webhook.server_port),
            f"--web.listen-address=127.0.0.1:{manager_port}", "--cluster.listen-address=",
            "--storage.path=" + os.path.join(scratch, "alertmanager")],
            os.path.join(scratch, "alertmanager.log")))

        targets = "".join(f"      - targets: ['{instance(name)}']\n        labels: {{team: {team}}}\n"
                          for name, (_, _, team) in hosts.items() if name != "agent")
        central_config = os.path.join(scratch, "prometheus.yml")
        with open(central_config, "w", encoding="utf-8") as out:
            out.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                      f"  external_labels: {{zucollector_docs: '{DOCS}'}}\n"
                      f"rule_files:\n  - {json.dumps(short_rules(rules, scratch))}\n"
                      "alerting:\n  alertmanagers:\n    - static_configs:\n"
                      f"        - targets: ['127.0.0.1:{manager_port}']\n"
                      "scrape_configs:\n  - job_name: node\n    static_configs:\n" + targets)
        servers.append(Server(PROMETHEUS, [
            PROMETHEUS, "--config.file=" + central_config,
            f"--web.listen-address=127.0.0.1:{central_port}", "--web.enable-remote-write-receiver",
            "--rules.alert.resend-delay=1s",
            "--storage.tsdb.path=" + os.path.join(scratch, "data"),
            "--storage.tsdb.retention.time=1h"], os.path.join(scratch, "prometheus.log")))

        # The host Prometheus cannot scrape: an agent on it scrapes its node exporter and
        # remote-writes to the central server.
        agent_config = os.path.join(scratch, "agent.yml")
        with open(agent_config, "w", encoding="utf-8") as out:
            out.write("global:\n  scrape_interval: 1s\n"
                      "scrape_configs:\n  - job_name: node\n    static_configs:\n"
                      f"      - targets: ['{instance('agent')}']\n        labels: {{team: web}}\n"
                      "remote_write:\n"
                      f"  - url: http://127.0.0.1:{central_port}/api/v1/write\n"
                      "    queue_config: {batch_send_deadline: 1s}\n")
        servers.append(Server(f"{PROMETHEUS} agent", [
            PROMETHEUS, "--enable-feature=agent", "--config.file=" + agent_config,
            f"--web.listen-address=127.0.0.1:{agent_port}",
            "--storage.agent.path=" + os.path.join(scratch, "agent")],
            os.path.join(scratch, "agent.log")))

        # zucollect's own file, scraped as it is; the alerts on it are its findings.
        until("Prometheus holding the series of zucollect's metrics",
              lambda: series_of_answer(query(central_port, '{__name__=~"zucollector_.+",'
                                             f'instance="{instance("real")}"}}'))
              == real_series, servers)

        def finding_alerts(name):
            return {alert["metric"].get("finding") for alert in
                    query(central_port, 'ALERTS{alertstate="firing",finding!=""}')
                    if alert["metric"]["instance"] == instance(name)}

        until(f"the alerts of zucollect's file matching its findings {sorted(real_findings)}",
              lambda: finding_alerts("real") == real_findings, servers)
        print(f"Prometheus scraped the {len(real_series)} series of zucollect's metrics of "
              f"{FIXTURE}; its finding alerts are its findings: {sorted(real_findings)}")

        # A firing alert reaches a person, with the product's and the fleet's labels.
        sent = until("ZucollectorProtectionOff of web-1 notified to web-pager",
                     lambda: notified(webhook, "web-pager", "firing", "ZucollectorProtectionOff",
                                      instance("web-1")), servers)[0]
        expected = {"finding": "protection_off", "product": "clamav", "severity": "critical",
                    "team": "web"}
        if {key: sent["labels"].get(key) for key in expected} != expected:
            fail(f"the notification's labels: {sent['labels']}")
        if sent["annotations"].get("runbook_url") != DOCS + "#protection_off":
            fail(f"the notification's runbook_url: {sent['annotations']}")
        print("web-1: ZucollectorProtectionOff notified to web-pager with "
              f"{expected} and {sent['annotations']['runbook_url']}")

        # One cause, one notification: db-1's stopped product inhibits its protection alert.
        until("ZucollectorProductNotRunning of db-1 notified to fleet-pager",
              lambda: notified(webhook, "fleet-pager", "firing", "ZucollectorProductNotRunning",
                               instance("db-1")), servers)
        inhibited = until("db-1's ZucollectorProtectionOff inhibited in Alertmanager",
                          lambda: inhibitors(manager_port, "ZucollectorProtectionOff",
                                             instance("db-1")), servers)
        print(f"db-1: ZucollectorProductNotRunning notified, ZucollectorProtectionOff inhibited "
              f"by {inhibited}")

        # Silence is an alert.
        until("ZucollectorMetricsMissing for bare",
              lambda: firing(central_port, "ZucollectorMetricsMissing", instance("bare")), servers)
        print("bare: a node exporter without the collector raises ZucollectorMetricsMissing")

        # The agent's host, remote-written, is judged by the central server.
        until("the agent's series on the central Prometheus",
              lambda: query(central_port, 'zucollector_collection_result_code{instance="'
                            f'{instance("agent")}"}}'), servers)
        until("ZucollectorFirewallOff for the agent's host",
              lambda: firing(central_port, "ZucollectorFirewallOff", instance("agent")), servers)
        print("agent: remote-written to the central Prometheus, ZucollectorFirewallOff fires there")

        # A failed run resolves nothing: the same alert keeps firing, muted while the
        # collection fails, and the failure says the facts are old.
        since = active_since(central_port, "ZucollectorProtectionOff", instance("web-1"))
        replace_file(prom("web-1"), metrics_text(3, [("collection_failed", "", "warning"),
                                                     ("protection_off", "clamav", "critical")]))
        until("ZucollectorCollectionFailed for web-1",
              lambda: firing(central_port, "ZucollectorCollectionFailed", instance("web-1")),
              servers)
        until("web-1's ZucollectorProtectionOff inhibited by the failed collection",
              lambda: inhibitors(manager_port, "ZucollectorProtectionOff", instance("web-1")),
              servers)

        # A truncated file: its own alert within a few scrapes, the findings held.
        with open(prom("web-1"), encoding="utf-8") as current:
            text = current.read()
        replace_file(prom("web-1"), text[:text.index('finding="protection_off"') + 12])
        until("ZucollectorMetricsUnreadable for web-1",
              lambda: firing(central_port, "ZucollectorMetricsUnreadable", instance("web-1")),
              servers)
        if active_since(central_port, "ZucollectorProtectionOff", instance("web-1")) != since:
            fail("web-1's ZucollectorProtectionOff did not stay the same firing alert through a "
                 "failed run and a truncated file")
        print("web-1: a failed run and a truncated file left ZucollectorProtectionOff firing "
              f"since {since}; ZucollectorMetricsUnreadable fires")

        # A good run with the finding ends the failure and the inhibition; the fix resolves.
        replace_file(prom("web-1"), metrics_text(0, [("protection_off", "clamav", "critical")]))
        until("web-1's ZucollectorProtectionOff no longer inhibited",
              lambda: manager_state(manager_port, "ZucollectorProtectionOff",
                                    instance("web-1")) == "active"
              and manager_state(manager_port, "ZucollectorCollectionFailed",
                                instance("web-1")) is None, servers)
        if notified(webhook, "web-pager", "resolved", "ZucollectorProtectionOff", instance("web-1")):
            fail("web-1's ZucollectorProtectionOff was notified resolved before it was fixed")
        replace_file(prom("web-1"), metrics_text(0, []))
        resolved = until("ZucollectorProtectionOff of web-1 notified resolved to web-pager",
                         lambda: notified(webhook, "web-pager", "resolved",
                                          "ZucollectorProtectionOff", instance("web-1")),
                         servers)[0]
        if resolved["labels"].get("team") != "web" or resolved["labels"].get("product") != "clamav":
            fail(f"the resolved notification's labels: {resolved['labels']}")
        print("web-1: fixed, ZucollectorProtectionOff notified resolved to web-pager")

        # Every alert carries the fleet's label; db-1's protection alert was never sent.
        for path, payload in webhook.received():
            for alert in payload["alerts"]:
                if "team" not in alert["labels"]:
                    fail(f"a notification to {path} without the fleet's label: {alert['labels']}")
        if any(alert["labels"]["instance"] == instance("db-1")
               for path, payload in webhook.received() for alert in payload["alerts"]
               if alert["labels"]["alertname"] == "ZucollectorProtectionOff"):
            fail("db-1's inhibited ZucollectorProtectionOff was notified")
        unlabelled = [alert["metric"] for alert in query(central_port, "ALERTS")
                      if "team" not in alert["metric"]]
        if unlabelled:
            fail(f"alerts without the fleet's label: {unlabelled}")
        print(f"{len(webhook.received())} notifications, every alert with its team")
        return 0
    finally:
        for server in reversed(servers):
            server.stop()
        if webhook is not None:
            webhook.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
