#!/usr/bin/env python3
"""A fleet in Prometheus, simulated: what zucollect's metrics cost one Prometheus server.

From the metrics of the fixture roots (zucollect --metrics), this makes the series of N
machines over a day at the timer's interval (15 minutes): each machine its own `instance`,
one fixture root's products and facts each, its own offset in the quarter hour, and states
that change (protection, running and firewall switched now and then, definitions updated
daily on most machines and ageing on the others, a product upgraded, collections that
fail, machines that stop reporting). The series go into a Prometheus TSDB through
`promtool tsdb create-blocks-from openmetrics`; a Prometheus started on it (127.0.0.1, a
free port) answers the shipped alert expressions and a fleet overview, each timed as the
median of several runs. Then a second Prometheus scrapes the fleet's current values from
one target (honor_labels, so each machine keeps its instance) to measure the head: the
active series and the server's memory.

Not a test: run by hand (scripts/bench-fleet) for the figures in the README.

usage: fleet_bench.py --zucollect PATH --rules PATH --fixtures DIR [--machines N ...]
                      [--hours H] [--runs R] [--keep DIR]
"""
import argparse
import ctypes
import http.server
import json
import os
import random
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request

import yaml

STEP = 900                 # the timer's interval
BLOCK = 2 * 3600           # one backfill file per block range
TEXTFILE = "/var/lib/prometheus/node-exporter/zucollector.prom"
PR_SET_PDEATHSIG = 1

# How the simulated states change, per machine and per collection.
FLIP = 0.002               # a yes/no fact switches
PARTIAL = 0.002            # a collection ends with result 3
STALE_DEFINITIONS = 0.10   # machines whose definitions are never updated
UPGRADE = 0.02             # machines that upgrade one product during the day
STOP = 0.005               # machines that stop reporting during the day

FLAGS = ("zucollector_product_running", "zucollector_product_enabled",
         "zucollector_product_protection_on", "zucollector_product_firewall_on",
         "zucollector_product_disk_encrypted", "zucollector_protected")

# The fleet overview: machines without protection per product, and machines per age of
# their newest definitions.
OVERVIEW = {
    "without protection, by product":
        "count by (product) (zucollector_product_protection_on == 0)",
    "definitions by age": " or ".join(
        f'label_replace(count(zucollector_product_definitions_age_seconds {bounds}), '
        f'"age", "{name}", "", "")'
        for name, bounds in (("<1d", "<= 86400"), ("1-7d", "> 86400 <= 7 * 86400"),
                             ("7-30d", "> 7 * 86400 <= 30 * 86400"), (">30d", "> 30 * 86400"))),
    "machines reporting": "count(zucollector_collection_timestamp_seconds)",
}


def die_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def parse_metrics(text):
    """[(name, labels as [(key, value)], value)] of a metrics text."""
    samples = []
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        match = re.match(r'([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$', line)
        labels = re.findall(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"', match.group(2) or "")
        samples.append((match.group(1), labels, float(match.group(3))))
    return samples


def templates(zucollect, fixtures):
    """The metrics of each fixture root, without the collection's own time and duration."""
    found = []
    with tempfile.TemporaryDirectory() as scratch:
        for name in sorted(os.listdir(fixtures)):
            config = os.path.join(scratch, name + ".json")
            with open(config, "w", encoding="utf-8") as out:
                json.dump({"system_root": os.path.join(fixtures, name)}, out)
            run = subprocess.run([zucollect, "--metrics"], env=dict(os.environ, ZU_CONFIG=config),
                                 capture_output=True, text=True, check=False)
            if run.returncode not in (0, 3):
                sys.exit(f"zucollect --metrics on {name}: {run.returncode} {run.stderr}")
            found.append((name, parse_metrics(run.stdout)))
    return found


def number(value):
    return str(int(value)) if float(value).is_integer() else str(value)


def label_text(labels):
    return "{" + ",".join(f'{key}="{value}"' for key, value in labels) + "}"


class Machine:
    """One simulated machine: its series over the day, as (name, labels, [(t, value)])."""

    def __init__(self, index, template, start, steps, seed):
        self.rng = random.Random(seed * 1000003 + index)
        self.instance = [("instance", f"machine-{index:05d}:9100"), ("job", "node")]
        self.template = template
        self.start = start
        self.offset = self.rng.randrange(STEP)
        self.steps = steps
        self.last = steps - 1
        if self.rng.random() < STOP:
            self.last = self.rng.randrange(steps // 2, steps - 4)

    def times(self):
        return [self.start + step * STEP + self.offset for step in range(self.steps)]

    def series(self):
        """After the machine's collector stops, the node exporter still serves its last
        file: every series keeps its last value."""
        stopped_at = self.times()[self.last]
        for family, labels, points in self.collected():
            kept = [point for point in points if point[0] <= stopped_at]
            if kept:
                frozen = kept[-1][1]
                kept += [(t, frozen) for t, _ in points[len(kept):]]
            yield family, labels, kept

    def collected(self):
        times = self.times()
        rng = self.rng
        stale = rng.random() < STALE_DEFINITIONS
        update_hour = rng.randrange(24)
        upgrade_step = rng.randrange(1, self.last + 1) if rng.random() < UPGRADE else None
        upgraded = None
        yield ("zucollector_collection_timestamp_seconds", [], [(t, t) for t in times])
        yield ("zucollector_collection_duration_seconds", [],
               [(t, round(rng.lognormvariate(-4.8, 0.4), 6)) for t in times])
        yield ("zucollector_collection_result_code", [],
               [(t, 3 if rng.random() < PARTIAL else 0) for t in times])
        for name, labels, value in self.template:
            if name == "zucollector_product_info" and upgrade_step is not None and upgraded is None \
                    and any(key == "version" for key, _ in labels):
                upgraded = labels
                newer = [(key, text + "+1" if key == "version" else text) for key, text in labels]
                yield (name, labels, [(t, 1) for t in times[:upgrade_step]])
                yield (name, newer, [(t, 1) for t in times[upgrade_step:]])
            elif name in FLAGS:
                points, state = [], value
                for t in times:
                    if rng.random() < FLIP:
                        state = 1 - state
                    points.append((t, state))
                yield (name, labels, points)
            elif name == "zucollector_product_definitions_age_seconds":
                if stale:
                    yield (name, labels, [(t, int(value + t - self.start)) for t in times])
                else:
                    day = 86400
                    yield (name, labels, [(t, (t - update_hour * 3600) % day) for t in times])
            elif name not in ("zucollector_collection_timestamp_seconds",
                              "zucollector_collection_duration_seconds",
                              "zucollector_collection_result_code"):
                yield (name, labels, [(t, value) for t in times])
        yield ("node_textfile_mtime_seconds", [("file", TEXTFILE)], [(t, t) for t in times])


def write_backfill(machines, fixtures, start, steps, seed, directory):
    """One OpenMetrics file per block range. Returns (series, samples)."""
    blocks = (steps * STEP + BLOCK - 1) // BLOCK
    parts = {}
    families = []

    def part(block, family):
        key = (block, family)
        if key not in parts:
            if family not in families:
                families.append(family)
            parts[key] = open(os.path.join(directory, f"part-{block}-{family}"), "w",
                              encoding="utf-8")
        return parts[key]

    series = samples = 0
    for index in range(machines):
        name, template = fixtures[index % len(fixtures)]
        machine = Machine(index, template, start, steps, seed)
        for family, labels, points in machine.series():
            series += 1
            samples += len(points)
            text = family + label_text(labels + machine.instance)
            by_block = {}
            for t, value in points:
                by_block.setdefault((t - start) // BLOCK, []).append(f"{text} {number(value)} {t}\n")
            for block, lines in by_block.items():
                part(block, family).write("".join(lines))
    for handle in parts.values():
        handle.close()
    files = []
    for block in range(blocks):
        path = os.path.join(directory, f"block-{block}.om")
        with open(path, "w", encoding="utf-8") as out:
            for family in families:
                piece = os.path.join(directory, f"part-{block}-{family}")
                if os.path.exists(piece):
                    out.write(f"# TYPE {family} gauge\n")
                    with open(piece, encoding="utf-8") as source:
                        shutil.copyfileobj(source, out)
                    os.remove(piece)
            out.write("# EOF\n")
        files.append(path)
    return files, series, samples


def du(path):
    total = 0
    for root, _, names in os.walk(path):
        for name in names:
            total += os.lstat(os.path.join(root, name)).st_size
    return total


class Prometheus:
    def __init__(self, scratch, storage, config_text, extra=()):
        self.port = free_port()
        config = os.path.join(scratch, f"prometheus-{self.port}.yml")
        with open(config, "w", encoding="utf-8") as out:
            out.write(config_text)
        self.log = open(os.path.join(scratch, f"prometheus-{self.port}.log"), "wb")
        self.process = subprocess.Popen(
            ["prometheus", "--config.file=" + config, "--storage.tsdb.path=" + storage,
             f"--web.listen-address=127.0.0.1:{self.port}", *extra],
            stdout=self.log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
            preexec_fn=die_with_parent)
        deadline = time.monotonic() + 600
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                sys.exit(f"prometheus exited with {self.process.returncode}")
            try:
                with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/-/ready", timeout=5):
                    return
            except OSError:
                time.sleep(0.5)
        sys.exit("prometheus did not become ready")

    def api(self, path, **params):
        url = f"http://127.0.0.1:{self.port}/api/v1/{path}?" + urllib.parse.urlencode(params)
        with urllib.request.urlopen(url, timeout=600) as response:
            answer = json.load(response)
        if answer["status"] != "success":
            sys.exit(f"{path} {params}: {answer}")
        return answer["data"]["result"]

    def timed(self, runs, path, **params):
        times = []
        result = None
        for _ in range(runs):
            began = time.perf_counter()
            result = self.api(path, **params)
            times.append(time.perf_counter() - began)
        return statistics.median(times), result

    def own_metrics(self):
        """The server's own metrics, by name (those without labels)."""
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/metrics", timeout=60) as page:
            text = page.read().decode()
        return {name: float(value) for name, value in
                re.findall(r"^([a-z_]+) (\S+)$", text, re.M)}

    def rss(self):
        with open(f"/proc/{self.process.pid}/status", encoding="utf-8") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) * 1024
        return 0

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def alert_expressions(rules):
    with open(rules, encoding="utf-8") as source:
        return {rule["alert"]: rule["expr"] for group in yaml.safe_load(source)["groups"]
                for rule in group["rules"]}


def queries(prometheus, rules, end, start, runs, report):
    for title, expression in list(alert_expressions(rules).items()) + list(OVERVIEW.items()):
        seconds, result = prometheus.timed(runs, "query", query=expression, time=end)
        range_seconds, _ = prometheus.timed(runs, "query_range", query=expression, start=start,
                                            end=end, step=STEP)
        report(f"  {title}: instant {seconds * 1000:.1f} ms ({len(result)} series), "
               f"over the day {range_seconds * 1000:.1f} ms")


class FleetNow(http.server.BaseHTTPRequestHandler):
    """Serves the fleet's current values as one scrape target."""
    body = b""

    def do_GET(self):  # noqa: N802 (the handler's name is http.server's)
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; version=0.0.4")
        self.send_header("Content-Length", str(len(self.body)))
        self.end_headers()
        self.wfile.write(self.body)

    def log_message(self, *args):
        pass


def current_values(machines, fixtures, start, steps, seed):
    """The fleet's last values in the text format, each series with its instance."""
    lines = {}
    for index in range(machines):
        name, template = fixtures[index % len(fixtures)]
        machine = Machine(index, template, start, steps, seed)
        machine.last = steps - 1
        for family, labels, points in machine.series():
            if points:
                lines.setdefault(family, []).append(
                    f"{family}{label_text(labels + machine.instance)} {number(points[-1][1])}\n")
    text = "".join(f"# TYPE {family} gauge\n" + "".join(samples)
                   for family, samples in lines.items())
    return text.encode()


def head(machines, fixtures, start, steps, seed, scratch, report):
    FleetNow.body = current_values(machines, fixtures, start, steps, seed)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), FleetNow)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    storage = os.path.join(scratch, f"head-{machines}")
    prometheus = Prometheus(scratch, storage,
                            "global:\n  scrape_interval: 5s\n  scrape_timeout: 5s\n"
                            "scrape_configs:\n  - job_name: fleet\n    honor_labels: true\n"
                            f"    static_configs:\n      - targets: ['127.0.0.1:{server.server_port}']\n")
    try:
        time.sleep(65)  # a dozen scrapes
        own = prometheus.own_metrics()
        series = own["prometheus_tsdb_head_series"]
        rss = prometheus.rss()
        report(f"  head: {int(float(series))} series after a minute of scrapes every 5 s, "
               f"{len(FleetNow.body) / 1e6:.1f} MB a scrape, resident memory {rss / 2**20:.0f} MiB")
    finally:
        prometheus.stop()
        server.shutdown()


def bench(machines, args, fixtures, scratch, report):
    # The day ends at a block boundary, so that each file makes one block.
    end = int(time.time()) // BLOCK * BLOCK
    steps = args.hours * 3600 // STEP
    start = end - steps * STEP
    work = os.path.join(scratch, f"fleet-{machines}")
    os.makedirs(work)
    report(f"{machines} machines, {args.hours} h at {STEP} s:")
    began = time.perf_counter()
    files, series, samples = write_backfill(machines, fixtures, start, steps, args.seed, work)
    text_bytes = sum(os.path.getsize(path) for path in files)
    report(f"  OpenMetrics: {text_bytes / 1e6:.0f} MB in {len(files)} files, "
           f"{time.perf_counter() - began:.0f} s to write; {series} series "
           f"({series / machines:.1f} a machine), {samples} samples ({samples / machines:.0f} a machine)")
    storage = os.path.join(work, "data")
    began = time.perf_counter()
    for path in files:
        subprocess.run(["promtool", "tsdb", "create-blocks-from", "openmetrics", path, storage],
                       check=True, stdout=subprocess.DEVNULL)
        os.remove(path)
    report(f"  backfill: {time.perf_counter() - began:.0f} s; TSDB {du(storage) / 2**20:.1f} MiB "
           f"({du(storage) / machines / 1024:.1f} KiB a machine, "
           f"{du(storage) / samples:.2f} bytes a sample)")
    # A sample every 15 minutes: an instant query must look back that far to see every
    # machine.
    prometheus = Prometheus(scratch, storage, "global: {}\n",
                            ("--query.lookback-delta=16m", "--storage.tsdb.retention.time=30d"))
    try:
        report(f"  Prometheus on it: resident memory {prometheus.rss() / 2**20:.0f} MiB")
        queries(prometheus, args.rules, end, start, args.runs, report)
        report(f"  after the queries: resident memory {prometheus.rss() / 2**20:.0f} MiB")
    finally:
        prometheus.stop()
    head(machines, fixtures, start, steps, args.seed, work, report)
    if not args.keep:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zucollect", required=True)
    parser.add_argument("--rules", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--machines", type=int, nargs="+", default=[1000, 10000])
    parser.add_argument("--hours", type=int, default=24)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--keep", action="store_true", help="keep the TSDBs in the work directory")
    parser.add_argument("--work", help="work directory (default: a new temporary one)")
    args = parser.parse_args()
    for tool in ("prometheus", "promtool"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is not installed (Debian package prometheus)")
    fixtures = templates(args.zucollect, args.fixtures)
    scratch = args.work or tempfile.mkdtemp(prefix="zucollect-fleet-")

    def report(line):
        print(line, flush=True)

    report("fixture roots: " + ", ".join(f"{name} {len(samples)}" for name, samples in fixtures)
           + " series")
    try:
        for machines in args.machines:
            bench(machines, args, fixtures, scratch, report)
    finally:
        if not args.work and not args.keep:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
