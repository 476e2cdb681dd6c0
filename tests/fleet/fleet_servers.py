"""What the fleet tests that start real servers share: free ports on 127.0.0.1, a server
process in its own process group that is stopped by its PID whatever happens and dies with
the test (PR_SET_PDEATHSIG), bounded waits, and Prometheus' HTTP API."""
import ctypes
import json
import os
import signal
import socket
import subprocess
import sys
import time
import urllib.parse
import urllib.request

WAIT_SECONDS = 60
PR_SET_PDEATHSIG = 1


def fail(message):
    name = os.path.splitext(os.path.basename(sys.argv[0]))[0]
    raise SystemExit(f"{name}: {message}")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def die_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Server:
    """A server process in its own process group, its output in a log file."""

    def __init__(self, name, args, log_path):
        self.name = name
        self.log_path = log_path
        with open(log_path, "wb") as log:
            self.process = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL, start_new_session=True,
                                            preexec_fn=die_with_parent)

    def check_alive(self):
        if self.process.poll() is not None:
            fail(f"{self.name} exited with {self.process.returncode}:\n{self.log()}")

    def log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return log.read()[-4000:]

    def stop(self):
        """Terminates the process group, then kills what is left of it."""
        try:
            os.killpg(self.process.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()


def until(what, probe, servers):
    """probe() until it gives something true, for at most WAIT_SECONDS; the servers must
    stay up meanwhile."""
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


def get_json(url):
    with urllib.request.urlopen(url, timeout=5) as response:
        return json.load(response)


def query(port, expression, prefix=""):
    """An instant query of the Prometheus on port (served below prefix, if any)."""
    answer = get_json(f"http://127.0.0.1:{port}{prefix}/api/v1/query?" +
                      urllib.parse.urlencode({"query": expression}))
    if answer.get("status") != "success":
        fail(f"query {expression}: {answer}")
    return answer["data"]["result"]
