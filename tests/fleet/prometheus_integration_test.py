#!/usr/bin/env python3
"""zucollect's metrics in the real engine: the node exporter serves them from its textfile
directory, Prometheus scrapes it and evaluates the shipped rules, and the alert of a fixture
root whose protection is off fires, then resolves once the root changes.

Both servers listen on 127.0.0.1 only, on ports free at the start, with scrape and
evaluation intervals of one second and their files in a private temporary directory; they
are stopped by their PIDs when the test ends, and die with it (PR_SET_PDEATHSIG) if it is
killed. Every wait is bounded.

usage: prometheus_integration_test.py ZUCOLLECT RULES FIXTURES [EMULATOR words joined by '|']
Exits 77 (skipped) where Debian's prometheus or prometheus-node-exporter is not installed.
"""
import ctypes
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

PROMETHEUS = "prometheus"
NODE_EXPORTER = "prometheus-node-exporter"
FIXTURE = "ubuntu-laptop"
ALERT = "ZucollectorProtectionOff"
WAIT_SECONDS = 60
PR_SET_PDEATHSIG = 1


def fail(message):
    raise SystemExit("prometheus_integration_test: " + message)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def die_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Server:
    """A server process, its output in a log file, stopped by its PID."""

    def __init__(self, name, args, log_path):
        self.name = name
        self.log_path = log_path
        with open(log_path, "wb") as log:
            self.process = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL, preexec_fn=die_with_parent)

    def check_alive(self):
        if self.process.poll() is not None:
            fail(f"{self.name} exited with {self.process.returncode}:\n{self.log()}")

    def log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return log.read()[-4000:]

    def stop(self):
        if self.process.poll() is None:
            os.kill(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(self.process.pid, signal.SIGKILL)
                self.process.wait()


def until(what, probe, servers):
    """probe() until it gives something true, for at most WAIT_SECONDS."""
    deadline = time.monotonic() + WAIT_SECONDS
    last = None
    while time.monotonic() < deadline:
        for server in servers:
            server.check_alive()
        try:
            last = probe()
            if last:
                return last
        except OSError as error:  # not listening yet
            last = error
        time.sleep(0.25)
    fail(f"{what}: not within {WAIT_SECONDS} s (last: {last})")


def query(port, expression):
    url = f"http://127.0.0.1:{port}/api/v1/query?" + urllib.parse.urlencode({"query": expression})
    with urllib.request.urlopen(url, timeout=5) as response:
        answer = json.load(response)
    if answer.get("status") != "success":
        fail(f"query {expression}: {answer}")
    return answer["data"]["result"]


def series_of_file(text):
    """The series of a metrics text: (name, sorted labels) of every sample line."""
    series = set()
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        match = re.match(r'([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? ', line)
        labels = tuple(sorted(re.findall(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"',
                                         match.group(2) or "")))
        series.add((match.group(1), labels))
    return series


def series_of_answer(result):
    return {(entry["metric"]["__name__"],
             tuple(sorted((key, value) for key, value in entry["metric"].items()
                          if key not in ("__name__", "instance", "job"))))
            for entry in result}


def check_findings(line):
    """The findings a --check line counts, key -> count, those above 0 only."""
    counts = {}
    for item in line.split(" | ", 1)[1].split():
        label, _, value = item.partition("=")
        fields = value.split(";")
        if len(fields) == 4 and "0" in (fields[1], fields[2]) and not fields[0].endswith("s"):
            if int(fields[0]) > 0:
                counts[label] = int(fields[0])
    return counts


def main():
    zucollect, rules, fixtures = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
    emulator = [word for word in (sys.argv[4] if len(sys.argv) > 4 else "").split("|") if word]
    missing = [name for name in (PROMETHEUS, NODE_EXPORTER) if shutil.which(name) is None]
    if missing:
        print("skipped: " + " and ".join(missing) + " not installed (Debian packages prometheus "
              "and prometheus-node-exporter)")
        return 77

    scratch = tempfile.mkdtemp(prefix="zucollect-prometheus-")
    servers = []
    try:
        machine = os.path.join(scratch, "machine")
        shutil.copytree(os.path.join(fixtures, FIXTURE), machine, symlinks=True)
        config = os.path.join(scratch, "config.json")
        with open(config, "w", encoding="utf-8") as out:
            json.dump({"system_root": machine}, out)
        textfiles = os.path.join(scratch, "textfile")
        os.mkdir(textfiles)
        metrics = os.path.join(textfiles, "zucollector.prom")
        env = dict(os.environ, ZU_CONFIG=config)
        env.pop("LD_LIBRARY_PATH", None)

        def collect():
            run = subprocess.run(emulator + [zucollect, "--check", "--metrics=" + metrics],
                                 env=env, capture_output=True, text=True, check=False)
            if run.returncode not in (0, 1, 2):
                fail(f"zucollect --check gave {run.returncode}: {run.stdout}{run.stderr}")
            with open(metrics, encoding="utf-8") as written:
                return run.stdout, written.read()

        check_line, text = collect()
        expected_series = series_of_file(text)

        exporter_port, prometheus_port = free_port(), free_port()
        servers.append(Server(NODE_EXPORTER, [
            NODE_EXPORTER, f"--web.listen-address=127.0.0.1:{exporter_port}",
            "--collector.disable-defaults", "--collector.textfile",
            "--collector.textfile.directory=" + textfiles], os.path.join(scratch, "exporter.log")))
        prometheus_config = os.path.join(scratch, "prometheus.yml")
        with open(prometheus_config, "w", encoding="utf-8") as out:
            out.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                      f"rule_files:\n  - {json.dumps(rules)}\n"
                      "scrape_configs:\n  - job_name: node\n    static_configs:\n"
                      f"      - targets: ['127.0.0.1:{exporter_port}']\n")
        servers.append(Server(PROMETHEUS, [
            PROMETHEUS, "--config.file=" + prometheus_config,
            f"--web.listen-address=127.0.0.1:{prometheus_port}",
            "--storage.tsdb.path=" + os.path.join(scratch, "data"),
            "--storage.tsdb.retention.time=1h"], os.path.join(scratch, "prometheus.log")))

        # The machine's series, as the file holds them.
        until("Prometheus holding the machine's series",
              lambda: series_of_answer(query(prometheus_port, '{__name__=~"zucollector_.+"}'))
              == expected_series, servers)
        print(f"Prometheus scraped the {len(expected_series)} series of {FIXTURE}")

        # The alert fires, and the alerts firing are the findings of --check.
        firing = 'ALERTS{alertstate="firing"}'
        until(f"{ALERT} firing for clamav",
              lambda: any(alert["metric"]["alertname"] == ALERT and
                          alert["metric"].get("product") == "clamav"
                          for alert in query(prometheus_port, firing)), servers)
        findings = check_findings(check_line)

        def alert_findings():
            counts = {}
            for alert in query(prometheus_port, firing):
                key = alert["metric"].get("finding")
                if key:
                    counts[key] = counts.get(key, 0) + 1
            return counts

        until(f"the alerts firing matching --check's findings {findings}",
              lambda: alert_findings() == findings, servers)
        print(f"{ALERT} fires; the findings firing are --check's: {findings}")

        # ClamAV's scanning daemon starts: protection on, and the alert resolves.
        os.mkdir(os.path.join(machine, "proc", "4242"))
        with open(os.path.join(machine, "proc", "4242", "comm"), "w", encoding="utf-8") as comm:
            comm.write("clamd\n")
        check_line, text = collect()
        if 'zucollector_product_protection_on{product="clamav",signature="12001"} 1' not in text:
            fail("the changed root's metrics do not have ClamAV's protection on")
        until(f"{ALERT} resolved",
              lambda: not any(alert["metric"]["alertname"] == ALERT
                              for alert in query(prometheus_port, "ALERTS")), servers)
        findings = check_findings(check_line)
        until(f"the alerts firing matching --check's findings {findings}",
              lambda: alert_findings() == findings, servers)
        print(f"{ALERT} resolved after the fixture's protection came on; firing: {findings}")
        return 0
    finally:
        for server in servers:
            server.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
