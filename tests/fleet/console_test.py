#!/usr/bin/env python3
"""The fleet's console page and Grafana dashboard, run by the real engines: node exporters
serve the hand-made zucollector.prom of a few simulated hosts, a Prometheus scrapes them,
evaluates the shipped rules and serves the console pages (below a path prefix, as behind
a proxy); every panel's query of the pages and of the dashboard runs through the HTTP API
and must parse and return series; headless Chromium opens the pages from that Prometheus
and the test reads the rendered tables, checks the graphs were drawn and that the browser
asked nothing of any other server, and keeps a screenshot.

The simulated hosts, each a node exporter of its own with the fleet's label `team`:
  web-1    ClamAV's protection off
  web-2    nothing to report
  db-1     ClamAV not running, its definitions old, no firewall on
  db-2     a failed collection holding its last good finding, a fact it could not read
  stale-1  its last collection two hours old
  gone-1   its node exporter stops once it has been scraped
  bare-1   a node exporter without zucollector's metrics

Every server listens on 127.0.0.1 only, on ports free at the start, with its files in a
private temporary directory; each runs in its own process group, killed by its PID when
the test ends however it ends. Chromium runs with a new empty profile, a bounded time and
a host resolver that resolves nothing but 127.0.0.1.

usage: console_test.py RULES CONSOLES LIBRARIES DASHBOARD PROVISIONING DASHBOARD_DIR SCREENSHOT
  DASHBOARD_DIR is where the install puts the dashboard (the provisioning example must
  name it); SCREENSHOT is where the fleet page's screenshot is written.
Exits 77 (skipped) where Debian's prometheus or prometheus-node-exporter is not
installed, and, once every query has been checked, where Chromium is not.
"""
import glob
import html.parser
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

from fleet_servers import Server, die_with_parent, fail, free_port, get_json, query, until

try:
    import yaml
except ImportError:
    print("skipped: PyYAML is not installed (Debian package python3-yaml)")
    sys.exit(77)

PROMETHEUS = "prometheus"
NODE_EXPORTER = "prometheus-node-exporter"
CHROMIUM = ("chromium-headless-shell", "chromium")
# Prometheus' own example console libraries, loaded beside the page's when present, as on
# a server that already serves consoles: no template name may clash.
EXAMPLE_LIBRARIES = "/usr/share/doc/prometheus/examples/console_libraries"
PREFIX = "/prometheus"
CHROMIUM_SECONDS = 60
WINDOW = (1280, 1800)
DAY = 86400

FINDINGS_OF = {
    "web-1": [("protection_off", "clamav", "critical")],
    "web-2": [],
    "db-1": [("definitions_old", "clamav", "warning"), ("firewall_off", "", "critical"),
             ("not_running", "clamav", "critical")],
    "db-2": [("collection_failed", "", "warning"), ("updates_not_automatic", "", "warning")],
    "stale-1": [("reboot_required", "", "warning")],
    "gone-1": [("protection_off", "clamav", "critical")],
    "bare-1": None,  # no zucollector.prom
}
TEAM_OF = {"web-1": "web", "web-2": "web", "stale-1": "web", "db-1": "db", "db-2": "db",
           "gone-1": "db", "bare-1": "db"}
GONE = "gone-1"
# The silent hosts and the alert that says why.
SILENT = {"gone-1": "ZucollectorHostSilent", "stale-1": "ZucollectorNotReporting",
          "bare-1": "ZucollectorMetricsMissing"}
# The host whose page and whose dashboard rows are read for one host.
ONE_HOST = "db-2"


def product(name, signature, version, category, **facts):
    return {"product": name, "signature": signature, "version": version,
            "category": category, **facts}


def clamav(**facts):
    return product("clamav", "12001", "1.0.7+dfsg-1~deb12u1", "antimalware", **facts)


def ufw(**facts):
    return product("ufw", "12002", "0.36.2-1", "firewall", **facts)


def cryptsetup(**facts):
    return product("cryptsetup", "12010", "2:2.6.1-4~deb12u2", "disk encryption", **facts)


PRODUCTS_OF = {
    "web-1": [clamav(running=1, enabled=1, protection_on=0, definitions_age_seconds=3 * 3600),
              ufw(running=1, enabled=1, firewall_on=1)],
    "web-2": [clamav(running=1, enabled=1, protection_on=1, definitions_age_seconds=5 * 3600),
              ufw(running=1, enabled=1, firewall_on=1), cryptsetup(disk_encrypted=1)],
    "db-1": [clamav(running=0, enabled=0, protection_on=0, definitions_age_seconds=12 * DAY),
             ufw(enabled=1, firewall_on=0)],
    "db-2": [clamav(running=1, enabled=1, definitions_age_seconds=DAY)],
    "stale-1": [clamav(running=1, enabled=1, protection_on=1, definitions_age_seconds=DAY)],
    "gone-1": [clamav(running=1, enabled=1, protection_on=0, definitions_age_seconds=DAY)],
}
UNKNOWN_OF = {"db-2": [("protection", "clamav")]}
RESULT_OF = {"db-2": 3}
COLLECTED_AGO = {"stale-1": 2 * 3600}


def metrics_text(host):
    """The host's zucollector.prom in zucollect's form, in the metric names the fleet
    builds to."""
    families = {}

    def add(name, labels, value):
        text = ",".join(f'{key}="{val}"' for key, val in labels.items())
        families.setdefault(name, []).append(f"{name}{{{text}}} {value}" if text
                                              else f"{name} {value}")

    add("zucollector_collection_timestamp_seconds", {},
        f"{time.time() - COLLECTED_AGO.get(host, 0):.3f}")
    add("zucollector_collection_duration_seconds", {}, "0.842")
    add("zucollector_collection_result_code", {}, RESULT_OF.get(host, 0))
    add("zucollector_build_info", {"version": "4.3.4125.0", "module_version": "4.3.4125.0"}, 1)
    for finding, name, severity in FINDINGS_OF[host]:
        add("zucollector_finding", {"finding": finding, "product": name, "severity": severity}, 1)
    for fact, name in UNKNOWN_OF.get(host, []):
        add("zucollector_unknown", {"fact": fact, "product": name}, 1)
    add("zucollector_system_info", {"os_name": "Debian GNU/Linux", "os_version": "12",
                                    "architecture": "x86_64", "computer_type": "server",
                                    "virtualization": "kvm"}, 1)
    add("zucollector_collector_privileged", {}, 1)
    for entry in PRODUCTS_OF.get(host, []):
        labels = {"product": entry["product"], "signature": entry["signature"]}
        add("zucollector_product_info", dict(labels, version=entry["version"],
                                             category=entry["category"]), 1)
        for fact in ("running", "enabled", "protection_on", "firewall_on", "disk_encrypted",
                     "definitions_age_seconds"):
            if fact in entry:
                add("zucollector_product_" + fact, labels, entry[fact])
    return "".join(f"# HELP {name} {name}.\n# TYPE {name} gauge\n" + "\n".join(lines) + "\n"
                   for name, lines in families.items())


# ---- the page as Prometheus serves it and as the browser shows it

class Page(html.parser.HTMLParser):
    """What the test reads of a page: the panels' expressions (data-expr), the resources it
    loads, its links, and the rows of its tables by class, each a list of its cells' texts
    (the cell of class zucollector-findings as its badges' texts)."""

    def __init__(self, text):
        super().__init__()
        self.exprs = []       # (element id or graph, expression)
        self.graphs = []      # {"expr", "svg", "error"} in the rendered DOM
        self.resources = []
        self.links = []
        self.rows = {}        # row class -> [[cell text or [badge texts]]]
        self.text = []
        self._row = None
        self._cell = None
        self._badge = None
        self._graph = None
        self._depth = 0
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        classes = (attrs.get("class") or "").split()
        if self._graph is not None and tag not in ("br", "img", "input", "link", "meta"):
            self._depth += 1
            if tag == "svg":
                self._graph["svg"] = True
            if "prom_graph_error" in classes:
                self._graph["error"] = True
        if "data-expr" in attrs:
            self.exprs.append((attrs.get("id") or "graph", attrs["data-expr"]))
            if "zucollector-graph" in classes:
                self._graph = {"expr": attrs["data-expr"], "svg": False, "error": False}
                self.graphs.append(self._graph)
                self._depth = 1
        if tag == "script" and attrs.get("src"):
            self.resources.append((attrs["src"], "javascript"))
        if tag == "link" and attrs.get("href"):
            self.resources.append((attrs["href"], "css" if attrs.get("rel") == "stylesheet"
                                   else ""))
        if tag == "img" and attrs.get("src"):
            self.resources.append((attrs["src"], "image/"))
        if tag == "a" and attrs.get("href"):
            self.links.append(attrs["href"])
        if tag == "tr" and classes:
            self._row = []
            self.rows.setdefault(classes[0], []).append(self._row)
        if tag == "td" and self._row is not None:
            self._cell = [] if "zucollector-findings" in classes else ""
            self._row.append(self._cell)
        if tag == "span" and "badge" in classes and isinstance(self._cell, list):
            self._badge = ""

    def handle_endtag(self, tag):
        if self._graph is not None and tag not in ("br", "img", "input", "link", "meta"):
            self._depth -= 1
            if self._depth == 0:
                self._graph = None
        if tag == "span" and self._badge is not None:
            self._cell.append(self._badge.strip())
            self._badge = None
        if tag == "td" and self._row is not None and self._cell is not None:
            if isinstance(self._cell, str):
                self._row[-1] = " ".join(self._cell.split())
            self._cell = None
        if tag == "tr":
            self._row = None

    def handle_data(self, data):
        self.text.append(data)
        if self._badge is not None:
            self._badge += data
        elif isinstance(self._cell, str):
            self._cell += data
            self._row[-1] = self._cell


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args):
        return None


def check_resource(base, where, path, kind):
    """A script, style or image the page loads: served by the same Prometheus as what it
    is, at that very path (a directory there is a redirect to its listing)."""
    if not path.startswith(PREFIX + "/"):
        fail(f"{where} loads {path}, not from the Prometheus that serves it")
    try:
        with urllib.request.build_opener(NoRedirect).open(base + path, timeout=10) as response:
            status, served, length = (response.status, response.headers.get_content_type(),
                                      len(response.read()))
    except urllib.error.HTTPError as error:
        fail(f"{where} loads {path}: HTTP {error.code}")
    if status != 200 or kind not in served or length == 0:
        fail(f"{where} loads {path}: HTTP {status}, {served}, {length} bytes")


def render(base, path):
    """A console page as Prometheus expands it; a template that fails is an error page."""
    try:
        with urllib.request.urlopen(base + path, timeout=10) as response:
            status, body = response.status, response.read()
    except urllib.error.HTTPError as error:
        fail(f"{path}: HTTP {error.code}: {error.read()[:2000]!r}")
    if status != 200:
        fail(f"{path}: HTTP {status}")
    return body.decode("utf-8")


def finding_text(finding, name):
    return f"{finding} ({name})" if name else finding


def expected_hosts():
    """The hosts table: every host that reports, with its findings' badges."""
    return {host: sorted(finding_text(finding, name) for finding, name, _ in findings)
            for host, findings in FINDINGS_OF.items() if findings is not None and host != GONE}


def hosts_of(page):
    return {row[0]: sorted(row[3]) for row in page.rows.get("zucollector-host-row", [])}


def silent_of(page):
    return {row[0]: row[3].split(" (")[0] for row in page.rows.get("zucollector-silent-row", [])}


# ---- the queries of the panels

def run_instant(port, expression):
    return query(port, expression, PREFIX)


def run_range(port, expression, seconds):
    now = time.time()
    answer = get_json(f"http://127.0.0.1:{port}{PREFIX}/api/v1/query_range?" +
                      urllib.parse.urlencode({"query": expression, "start": f"{now - seconds:.3f}",
                                              "end": f"{now:.3f}", "step": "1"}))
    if answer.get("status") != "success":
        fail(f"range query {expression}: {answer}")
    return answer["data"]["result"]


def check_page_queries(port, where, page, graphs_too):
    """Every panel's expression of a page parses and returns series."""
    if not page.exprs:
        fail(f"{where}: no panel with data-expr")
    for element, expression in page.exprs:
        if not run_instant(port, expression):
            fail(f"{where}: the panel {element}'s query returns no series: {expression}")
        if graphs_too and element == "graph" and not run_range(port, expression, 60):
            fail(f"{where}: the graph's range query returns no series: {expression}")
    return len(page.exprs)


def check_fleet_page(base, port):
    """The fleet page as Prometheus serves it: its panels' queries, its tables, the
    resources it loads."""
    fleet = Page(render(base, PREFIX + "/consoles/zucollector.html"))
    count = check_page_queries(port, "the fleet page", fleet, graphs_too=True)
    if hosts_of(fleet) != expected_hosts() or silent_of(fleet) != SILENT:
        fail(f"the fleet page's tables: hosts {hosts_of(fleet)}, silent {silent_of(fleet)}")
    for path, kind in fleet.resources:
        check_resource(base, "the fleet page", path, kind)
    print(f"the fleet page: {count} panels' queries return series; its "
          f"{len(fleet.resources)} scripts and styles are the Prometheus' own")
    return fleet


def check_host_pages(base, port, fleet):
    """Each host's page, by the fleet page's links: each panel returns series for some
    host. A page parameter is a label value, never a part of a query."""
    links = sorted({link for link in fleet.links if "zucollector-host.html?" in link})
    answered = {}
    for link in links:
        page = Page(render(base, link))
        for path, kind in set(page.resources) - set(fleet.resources):
            check_resource(base, link, path, kind)
        for element, expression in page.exprs:
            answered[element] = answered.get(element, False) or bool(
                run_instant(port, expression))
    if len(links) != len(set(expected_hosts()) | set(SILENT)) or not all(answered.values()):
        fail(f"the host pages {links}: panels with series {answered}")
    print(f"{len(links)} host pages: each of their {len(answered)} panels returns series for "
          "a host")

    hostile = Page(render(base, PREFIX + "/consoles/zucollector-host.html?" +
                          urllib.parse.urlencode({"instance": 'web-1",job=~".+'})))
    if hostile.rows.get("zucollector-product-row") or "none: the host" not in "".join(
            hostile.text):
        fail("the host page's instance parameter changed what its queries select")
    if "No host named" not in "".join(Page(render(
            base, PREFIX + "/consoles/zucollector-host.html")).text):
        fail("the host page without a host does not say so")


def panels_of(dashboard):
    for panel in dashboard["panels"]:
        yield panel
        yield from panel.get("panels", [])


def check_dashboard_model(dashboard):
    """Grafana 10's dashboard model: the data source a variable, never a fixed uid; the
    job and instance variables; each panel with its targets' expressions."""
    if dashboard.get("schemaVersion") != 38:
        fail(f"dashboard schemaVersion {dashboard.get('schemaVersion')}, expected 38")
    variables = {variable["name"]: variable for variable in dashboard["templating"]["list"]}
    source = variables.get("datasource", {})
    if source.get("type") != "datasource" or source.get("query") != "prometheus":
        fail(f"dashboard: no data-source variable of type datasource for prometheus: {source}")
    for name in ("job", "instance"):
        if variables.get(name, {}).get("type") != "query":
            fail(f"dashboard: no query variable {name}")
    wanted = {"type": "prometheus", "uid": "${datasource}"}
    uses = [variable.get("datasource") for name, variable in variables.items()
            if variable["type"] == "query"]
    ids = set()
    for panel in panels_of(dashboard):
        if panel["id"] in ids:
            fail(f"dashboard: panel id {panel['id']} twice")
        ids.add(panel["id"])
        if "gridPos" not in panel:
            fail(f"dashboard: panel {panel['title']} has no gridPos")
        if panel["type"] == "row":
            continue
        if not panel.get("targets"):
            fail(f"dashboard: panel {panel['title']} has no targets")
        uses.append(panel.get("datasource"))
        for target in panel["targets"]:
            uses.append(target.get("datasource"))
            if not target.get("expr"):
                fail(f"dashboard: a target of {panel['title']} has no expr")
    if any(use != wanted for use in uses):
        fail(f"dashboard: a data source other than the variable: {[u for u in uses if u != wanted]}")
    return variables


def substitute(expression, values):
    """A panel's expression as Grafana sends it: its variables replaced by values, the
    range variables by durations."""
    for name, value in values.items():
        expression = expression.replace("${" + name + "}", value).replace("$" + name, value)
    expression = re.sub(r"\$\{?__(rate_interval|interval|range)\}?", "5m", expression)
    if "$" in expression:
        fail(f"dashboard: a variable left in {expression}")
    return expression


def variable_values(port, variable, values):
    """The values of a query variable: label_values(SELECTOR, LABEL) asked as Grafana asks
    it, through the series API."""
    definition = variable["query"] if isinstance(variable["query"], str) else \
        variable["query"]["query"]
    match = re.fullmatch(r"label_values\((.+),\s*(\w+)\)", definition.strip())
    if not match:
        fail(f"dashboard: variable {variable['name']}: {definition}")
    selector, label = substitute(match.group(1), values), match.group(2)
    answer = get_json(f"http://127.0.0.1:{port}{PREFIX}/api/v1/series?" +
                      urllib.parse.urlencode({"match[]": selector}))
    if answer.get("status") != "success":
        fail(f"dashboard: variable {variable['name']}: {answer}")
    return sorted({series[label] for series in answer["data"] if label in series})


def check_dashboard_queries(port, dashboard, variables):
    """Every target of every panel returns series for the whole fleet (the variables'
    "All"), and every panel that names the instance for one host."""
    everything = {"job": variables["job"].get("allValue", ".*"),
                  "instance": variables["instance"].get("allValue", ".*")}
    jobs = variable_values(port, variables["job"], everything)
    instances = variable_values(port, variables["instance"], everything)
    reporting = {host for host, findings in FINDINGS_OF.items()
                 if findings is not None and host != GONE}
    if jobs != ["node"] or not reporting <= set(instances):
        fail(f"dashboard variables: jobs {jobs}, instances {instances}")
    one = {"job": "node", "instance": ONE_HOST}
    checked = 0
    for panel in panels_of(dashboard):
        for_host = []
        for target in panel.get("targets", []):
            for values in (everything, one):
                if values is one and "$instance" not in target["expr"]:
                    continue
                expression = substitute(target["expr"], values)
                result = (run_range(port, expression, 60) if panel["type"] == "timeseries"
                          and not target.get("instant") else run_instant(port, expression))
                if values is one:
                    for_host.append(bool(result))
                elif not result:
                    fail(f"dashboard: {panel['title']}: no series for {expression}")
                checked += 1
        # A host need not have every state of a product, but each panel shows something.
        if for_host and not any(for_host):
            fail(f"dashboard: {panel['title']}: no series for {ONE_HOST}")
    return checked


def check_provisioning(path, dashboard_dir):
    with open(path, encoding="utf-8") as example:
        provisioning = yaml.safe_load(example)
    paths = [provider.get("options", {}).get("path") for provider in provisioning["providers"]]
    if paths != [dashboard_dir]:
        fail(f"{path}: providers read {paths}, the dashboard is installed in {dashboard_dir}")


# ---- the browser

class BrowserUnusable(Exception):
    """Chromium cannot run here: its sandbox needs what the machine does not allow a user
    who is not root (user namespaces), and without root it is never turned off."""


def chromium_binary():
    for name in CHROMIUM:
        found = shutil.which(name)
        if found:
            return found
    return None


def chromium(binary, scratch, url, *extra):
    """Chromium headless on url with a new empty profile, resolving nothing but 127.0.0.1;
    its stdout, and every URL it requested (its net log)."""
    profile = tempfile.mkdtemp(prefix="chromium-", dir=scratch)
    net_log = os.path.join(profile, "net-log.json")
    args = [binary, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile, "--log-net-log=" + net_log,
            "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
            f"--window-size={WINDOW[0]},{WINDOW[1]}", "--hide-scrollbars",
            "--virtual-time-budget=10000", *extra, url]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")  # Chromium does not start as root with its sandbox
    process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, start_new_session=True,
                               preexec_fn=die_with_parent)
    try:
        out, err = process.communicate(timeout=CHROMIUM_SECONDS)
    except subprocess.TimeoutExpired:
        fail(f"Chromium on {url}: not done within {CHROMIUM_SECONDS} s")
    finally:
        try:
            os.killpg(process.pid, signal.SIGKILL)  # its renderer and GPU processes too
        except ProcessLookupError:
            pass
        process.wait()
    if process.returncode != 0:
        message = err.decode("utf-8", errors="replace")
        if os.geteuid() != 0 and "No usable sandbox" in message:
            raise BrowserUnusable(message.strip().splitlines()[-1])
        fail(f"Chromium on {url} exited with {process.returncode}: {message[-3000:]}")
    with open(net_log, encoding="utf-8") as log:
        text = log.read()
    # A net log cut short by the end of the process lacks its closing brackets.
    requested = set(re.findall(r'"url":"([^"]+)"', text))
    return out.decode("utf-8"), requested


def check_requests(where, requested, base):
    outside = sorted(url for url in requested
                     if not url.startswith(base + "/") and not url.startswith("data:"))
    if outside:
        fail(f"{where}: the browser asked for what the Prometheus does not serve: {outside}")
    if not any(url.startswith(base + PREFIX + "/api/v1/query_range") for url in requested):
        fail(f"{where}: the browser ran no graph query: {sorted(requested)}")


def check_rendered_graphs(where, page):
    if not page.graphs:
        fail(f"{where}: no graph in the rendered page")
    for graph in page.graphs:
        if graph["error"] or not graph["svg"]:
            fail(f"{where}: the graph of {graph['expr']} was not drawn (error: {graph['error']})")


def check_in_browser(binary, scratch, base, scraped, screenshot):
    # The graphs over the fleet's life, so that the screenshot shows their lines whole.
    window = int(time.monotonic() - scraped) + 2
    fleet_url = (base + PREFIX + "/consoles/zucollector.html#pctc" +
                 urllib.parse.quote(json.dumps({"duration": window, "endTime": 0})))
    dom, requested = chromium(binary, scratch, fleet_url, "--dump-dom")
    page = Page(dom)
    if hosts_of(page) != expected_hosts():
        fail(f"the rendered hosts table: {hosts_of(page)}, expected {expected_hosts()}")
    if silent_of(page) != SILENT:
        fail(f"the rendered silent hosts: {silent_of(page)}, expected {SILENT}")
    check_rendered_graphs("the fleet page", page)
    check_requests("the fleet page", requested, base)
    print(f"Chromium: the fleet page shows the hosts {sorted(hosts_of(page))} with their "
          f"findings, the silent hosts {sorted(SILENT)}, and {len(page.graphs)} graphs drawn; "
          f"it asked nothing of any other server ({len(requested)} URLs)")

    host_url = (base + PREFIX + "/consoles/zucollector-host.html?" +
                urllib.parse.urlencode({"instance": ONE_HOST, "job": "node"}) + "#pctc" +
                urllib.parse.quote(json.dumps({"duration": window, "endTime": 0})))
    dom, requested = chromium(binary, scratch, host_url, "--dump-dom")
    page = Page(dom)
    findings = sorted(row[0][0] for row in page.rows.get("zucollector-finding-row", []))
    expected = sorted(finding_text(finding, name) for finding, name, _ in FINDINGS_OF[ONE_HOST])
    products = sorted(row[0] for row in page.rows.get("zucollector-product-row", []))
    unknown = [row[0] for row in page.rows.get("zucollector-unknown-row", [])]
    if (findings != expected or products != sorted(entry["product"] for entry in
                                                   PRODUCTS_OF[ONE_HOST])
            or len(unknown) != len(UNKNOWN_OF[ONE_HOST])):
        fail(f"the rendered page of {ONE_HOST}: findings {findings}, products {products}, "
             f"could not be read {unknown}")
    check_rendered_graphs(f"the page of {ONE_HOST}", page)
    check_requests(f"the page of {ONE_HOST}", requested, base)
    print(f"Chromium: the page of {ONE_HOST} shows its findings {findings}, products "
          f"{products} and what could not be read {unknown}, its graph drawn")

    os.makedirs(os.path.dirname(screenshot) or ".", exist_ok=True)
    chromium(binary, scratch, fleet_url, "--screenshot=" + screenshot)
    with open(screenshot, "rb") as image:
        header = image.read(24)
    size = (int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big"))
    if header[:8] != b"\x89PNG\r\n\x1a\n" or size != WINDOW:
        fail(f"{screenshot}: not a {WINDOW[0]}x{WINDOW[1]} PNG ({header[:8]!r}, {size})")
    print(f"Chromium: the fleet page's screenshot is {screenshot}")


# ---- the run

def start_fleet(scratch, rules, consoles, libraries):
    """The hosts' node exporters and the Prometheus: (servers, exporter of each host,
    Prometheus' port)."""
    servers, exporters, targets = [], {}, []
    for host, findings in FINDINGS_OF.items():
        directory = os.path.join(scratch, "textfile-" + host)
        os.mkdir(directory)
        if findings is not None:
            with open(os.path.join(directory, "zucollector.prom"), "w", encoding="utf-8") as out:
                out.write(metrics_text(host))
        port = free_port()
        exporters[host] = Server(f"{NODE_EXPORTER} {host}", [
            NODE_EXPORTER, f"--web.listen-address=127.0.0.1:{port}",
            "--collector.disable-defaults", "--collector.textfile",
            "--collector.textfile.directory=" + directory],
            os.path.join(scratch, f"exporter-{host}.log"))
        servers.append(exporters[host])
        targets.append(f"      - targets: ['127.0.0.1:{port}']\n"
                       f"        labels: {{instance: {host}, team: {TEAM_OF[host]}}}\n")

    library_dir = os.path.join(scratch, "console_libraries")
    os.mkdir(library_dir)
    for library in glob.glob(os.path.join(EXAMPLE_LIBRARIES, "*.lib")) + glob.glob(
            os.path.join(libraries, "*.lib")):
        shutil.copy(library, library_dir)
    config = os.path.join(scratch, "prometheus.yml")
    with open(config, "w", encoding="utf-8") as out:
        out.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                  f"rule_files:\n  - {json.dumps(rules)}\n"
                  "scrape_configs:\n  - job_name: node\n    static_configs:\n" + "".join(targets))
    port = free_port()
    servers.append(Server(PROMETHEUS, [
        PROMETHEUS, "--config.file=" + config, f"--web.listen-address=127.0.0.1:{port}",
        f"--web.external-url=http://127.0.0.1:{port}{PREFIX}",
        "--web.console.templates=" + consoles, "--web.console.libraries=" + library_dir,
        "--storage.tsdb.path=" + os.path.join(scratch, "data"),
        "--storage.tsdb.retention.time=1h"], os.path.join(scratch, "prometheus.log")))
    return servers, exporters, port


def wait_for_fleet(port, servers, exporters):
    """Waits until the shares have a few evaluations and every silence alert is pending or
    firing; returns when the fleet was first scraped whole."""
    def ask(expression):
        return run_instant(port, expression)

    until("every node exporter scraped", lambda: len(ask("up == 1")) == len(FINDINGS_OF),
          servers)
    scraped = time.monotonic()
    exporters[GONE].stop()
    servers.remove(exporters[GONE])
    for host, alertname in SILENT.items():
        until(f"{alertname} pending or firing for {host}",
              lambda: ask(f'ALERTS{{alertname="{alertname}",instance="{host}"}}'), servers)
    # A few evaluations of the shares, so that their graphs have lines.
    until("ten evaluations of the fleet's shares since the fleet went silent",
          lambda: ask("min(count_over_time(fleet:zucollector_reporting:ratio[1m])) >= 10 and "
                      'min(count_over_time(ALERTS{alertname="ZucollectorHostSilent"}[1m])) >= 10'),
          servers)
    return scraped


def main():
    rules, consoles, libraries, dashboard_path, provisioning = map(os.path.abspath,
                                                                   sys.argv[1:6])
    dashboard_dir, screenshot = sys.argv[6], os.path.abspath(sys.argv[7])
    missing = [name for name in (PROMETHEUS, NODE_EXPORTER) if shutil.which(name) is None]
    if missing:
        print("skipped: " + " and ".join(missing) + " not installed (Debian packages prometheus "
              "and prometheus-node-exporter)")
        return 77
    with open(dashboard_path, encoding="utf-8") as text:
        dashboard = json.load(text)
    variables = check_dashboard_model(dashboard)
    check_provisioning(provisioning, dashboard_dir)

    scratch = tempfile.mkdtemp(prefix="zucollector-console-")
    servers = []
    try:
        servers, exporters, port = start_fleet(scratch, rules, consoles, libraries)
        scraped = wait_for_fleet(port, servers, exporters)
        base = f"http://127.0.0.1:{port}"

        check_host_pages(base, port, check_fleet_page(base, port))
        count = check_dashboard_queries(port, dashboard, variables)
        print(f"the dashboard: {count} panel queries return series, for the fleet and for "
              f"{ONE_HOST}")

        binary = chromium_binary()
        if binary is None:
            print("skipped: the pages were not opened in a browser: Chromium is not installed "
                  "(Debian package chromium-headless-shell or chromium)")
            return 77
        try:
            check_in_browser(binary, scratch, base, scraped, screenshot)
        except BrowserUnusable as error:
            print(f"skipped: the pages were not opened in a browser: {binary} cannot run "
                  f"without root here: {error}")
            return 77
        return 0
    finally:
        for server in reversed(servers):
            server.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
