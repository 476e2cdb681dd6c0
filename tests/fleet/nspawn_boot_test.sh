#!/bin/sh
# The package under systemd for real: a copy of a Debian 12 root boots with
# `systemd-nspawn --boot` on a private network; inside, a unit of this test installs the
# package, enables the timer, runs the service twice, collects the report, the metrics and
# the journal, runs zucollect outside the sandbox for comparison, purges the package and
# powers off. Then the host checks what it collected: the service succeeded under its
# sandbox and timeout, a probe run in that sandbox could not read the password hashes or
# the SSH host keys, write another process's memory or signal it, but read sshd_config
# and other processes' /proc files, the group and the state directory's rights, a report
# as complete as the unsandboxed one but for the kernel's ruleset (which it must say it
# could not read), the metrics, the journal's lines, and nothing left after purge (the
# state directory, the metrics file, the timer's link and time stamp).
# usage: nspawn_boot_test.sh DEB DEBIAN12_ROOT
# Exits 77 (skipped) with the reason where it cannot run: not root, no systemd-nspawn
# (Debian package systemd-container), no such root, or a machine that cannot boot a
# container. The container is stopped by its PID whatever happens; the boot is bounded.
set -eu
deb=$1
template=$2
boot_seconds=240

skip() { echo "nspawn_boot_test: skipped: $*"; exit 77; }
fail() { echo "nspawn_boot_test: $*" >&2; exit 1; }

[ "$(id -u)" -eq 0 ] || skip "booting a container needs root"
command -v systemd-nspawn >/dev/null 2>&1 ||
  skip "systemd-nspawn is not installed (Debian package systemd-container)"
[ -x "$template/lib/systemd/systemd" ] || skip "no Debian 12 root with systemd at $template"
[ -f "$deb" ] || fail "no package $deb"

work=$(mktemp -d "${TMPDIR:-/tmp}/zucollector-nspawn-XXXXXX")
container=""
cleanup() {
  if [ -n "$container" ] && kill -0 "$container" 2>/dev/null; then
    kill -TERM -- "-$container" 2>/dev/null || true
    sleep 2
    kill -KILL -- "-$container" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

root="$work/root"
out="$work/out"
cp -a "$template" "$root"
mkdir "$out"
cp "$deb" "$out/zucollector.deb"

# Without a system bus (as in a container, or CI) nspawn neither registers the machine nor
# makes a scope of its own.
if ! probe=$(timeout 60 sh -c 'systemd-nspawn --quiet --register=no --keep-unit \
      --private-network -D "$1" /bin/true' sh "$root" 2>&1); then
  skip "systemd-nspawn cannot start a container here: $probe"
fi

# The test's unit, after the boot reached multi-user.target.
cat >"$root/usr/local/sbin/zucollector-boot-test" <<'DRIVER'
#!/bin/sh
out=/zu-boot-test
exec >"$out/driver.log" 2>&1
set -x
dpkg -i "$out/zucollector.deb" || { echo "dpkg -i failed" >"$out/failed"; systemctl poweroff; exit 1; }
getent group zucollector >"$out/group"
mkdir -p /var/lib/prometheus/node-exporter
systemctl enable --now zucollector.timer
systemctl start zucollector.service; echo "$?" >"$out/first-run"
systemctl start zucollector.service; echo "$?" >"$out/second-run"
systemctl show zucollector.service -p Result -p ExecMainStatus -p TimeoutStartUSec >"$out/service"
systemctl is-active zucollector.timer >"$out/timer" || true
stat -c '%a %U:%G' /var/lib/zucollector >"$out/state-directory"
cp /var/lib/zucollector/report.json "$out/report.json"
cp /var/lib/prometheus/node-exporter/zucollector.prom "$out/zucollector.prom"
stat -c '%a' /var/lib/prometheus/node-exporter/zucollector.prom >"$out/metrics-mode"
journalctl -u zucollector.service -o json --no-pager >"$out/journal.json"
zucollect --output="$out/unsandboxed.json" >/dev/null; echo "$?" >"$out/unsandboxed-status"
# The service's sandbox with a probe for its ExecStart: what it must not reach.
sed -e 's|^ExecStart=.*|ExecStart=/usr/local/sbin/zucollector-sandbox-probe|' \
    -e "s|^\\[Service\\]|[Service]\\nStandardOutput=file:$out/sandbox|" \
  /lib/systemd/system/zucollector.service >/etc/systemd/system/zucollector-probe.service
systemctl daemon-reload
systemctl start zucollector-probe.service
ls /etc/systemd/system/timers.target.wants >"$out/enabled"
dpkg --purge zucollector
for path in /var/lib/zucollector /var/lib/prometheus/node-exporter/zucollector.prom \
            /etc/systemd/system/timers.target.wants/zucollector.timer \
            /var/lib/systemd/timers/stamp-zucollector.timer /usr/bin/zucollect \
            /lib/systemd/system/zucollector.timer; do
  if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
done >"$out/left"
echo done >"$out/done"
systemctl poweroff
DRIVER
chmod 0755 "$root/usr/local/sbin/zucollector-boot-test"
# One line per thing the sandbox must deny or allow, "denied" or "allowed". A file hidden
# by InaccessiblePaths= reads as empty to CAP_DAC_READ_SEARCH, so a file counts as read
# only with a byte from it.
cat >"$root/usr/local/sbin/zucollector-sandbox-probe" <<'PROBE'
#!/bin/sh
outcome() { if eval "$2" 2>/dev/null; then echo "$1 allowed"; else echo "$1 denied"; fi; }
readable() { [ "$(head -c 1 "$1" | wc -c)" -eq 1 ]; }
outcome /etc/shadow 'readable /etc/shadow'
outcome /etc/ssh/ssh_host_ed25519_key 'readable /etc/ssh/ssh_host_ed25519_key'
outcome /etc/ssh/sshd_config 'readable /etc/ssh/sshd_config'
outcome /proc/1/mem-write '(exec 3<>/proc/1/mem)'
outcome /proc/1/environ 'readable /proc/1/environ'
outcome kill 'kill -0 1'
PROBE
chmod 0755 "$root/usr/local/sbin/zucollector-sandbox-probe"
cat >"$root/etc/systemd/system/zucollector-boot-test.service" <<'UNIT'
[Unit]
Description=Install zucollector, run its timer and service, purge it
After=multi-user.target

[Service]
Type=oneshot
ExecStart=/usr/local/sbin/zucollector-boot-test

[Install]
WantedBy=multi-user.target
UNIT
mkdir -p "$root/etc/systemd/system/multi-user.target.wants"
ln -s ../zucollector-boot-test.service \
  "$root/etc/systemd/system/multi-user.target.wants/zucollector-boot-test.service"

# The boot, in a process group of its own, bounded.
setsid systemd-nspawn --quiet --register=no --keep-unit --private-network -D "$root" \
  --bind="$out:/zu-boot-test" --boot >"$work/boot.log" 2>&1 &
container=$!
waited=0
while kill -0 "$container" 2>/dev/null; do
  [ "$waited" -lt "$boot_seconds" ] ||
    { tail -n 40 "$work/boot.log" >&2; fail "the container did not power off within $boot_seconds s"; }
  sleep 1
  waited=$((waited + 1))
done
wait "$container" || true
container=""

shown() { tail -n 40 "$out/driver.log" >&2 2>/dev/null || tail -n 40 "$work/boot.log" >&2; }
[ -f "$out/done" ] || { shown; fail "the test's unit did not finish in the container"; }
[ ! -f "$out/failed" ] || { shown; fail "$(cat "$out/failed")"; }
# The service's own lines, which say why a run failed.
service_lines() {
  python3 -c 'import json, sys
for line in open(sys.argv[1], encoding="utf-8"):
    entry = json.loads(line) if line.strip() else {}
    if entry.get("_SYSTEMD_UNIT") == "zucollector.service":
        print("journal:", entry.get("MESSAGE"))' "$out/journal.json" >&2 2>/dev/null || true
}
for run in first-run second-run; do
  [ "$(cat "$out/$run")" = 0 ] ||
    { shown; cat "$out/service" >&2; service_lines; fail "the service's $run failed"; }
done
grep -qx 'Result=success' "$out/service" || fail "the service: $(cat "$out/service")"
grep -qx 'TimeoutStartUSec=5min' "$out/service" || fail "the service's timeout: $(cat "$out/service")"
[ "$(cat "$out/timer")" = active ] || fail "the timer is $(cat "$out/timer")"
grep -qx 'zucollector.timer' "$out/enabled" || fail "systemctl enable made no timer link"
grep -q '^zucollector:' "$out/group" || fail "no group zucollector"
[ "$(cat "$out/state-directory")" = "750 root:zucollector" ] ||
  fail "the state directory is $(cat "$out/state-directory")"
[ "$(cat "$out/metrics-mode")" = 644 ] || fail "the metrics file's mode is $(cat "$out/metrics-mode")"
grep -q '^zucollector_collection_result_code 0$' "$out/zucollector.prom" ||
  { cat "$out/zucollector.prom" >&2; fail "the metrics hold no successful collection"; }
[ -z "$(cat "$out/left")" ] || fail "left after purge: $(cat "$out/left" | tr '\n' ' ')"
expected_sandbox="/etc/shadow denied
/etc/ssh/ssh_host_ed25519_key denied
/etc/ssh/sshd_config allowed
/proc/1/mem-write denied
/proc/1/environ allowed
kill denied"
[ "$(cat "$out/sandbox" 2>/dev/null)" = "$expected_sandbox" ] ||
  fail "the service's sandbox: $(cat "$out/sandbox" 2>/dev/null), expected: $expected_sandbox"

# The report under the sandbox holds what the unsandboxed run saw, and the service's own
# lines reached the journal.
python3 - "$out" <<'CHECK' || fail "the sandboxed report or the journal, above"
import json, sys
out = sys.argv[1]
def report(name):
    with open(f"{out}/{name}", encoding="utf-8") as f:
        document = json.load(f)
    return document.get("result", document)
sandboxed, unsandboxed = report("report.json"), report("unsandboxed.json")
# The service may open no netlink socket and holds no CAP_NET_ADMIN: the kernel's ruleset
# is what it cannot read, and must say so. A firewall is then judged as configured, by its
# state and its protection answer alike; those are left out of the comparison.
KERNEL_RULESET_UNREAD = "the kernel's ruleset could not be read: "
def without_loaded_firewall(products, sandbox):
    if not isinstance(products, list):
        return products
    for product in products:
        methods = product.get("methods", [])
        firewall = any(m.get("method_name") == "GetFirewallState" for m in methods)
        for method in methods:
            result = method.get("result")
            if not firewall or not isinstance(result, dict):
                continue
            if method.get("method_name") == "GetFirewallState":
                if sandbox and (result.get("active") is not None or
                                not str(result.get("active_unknown", "")).startswith(KERNEL_RULESET_UNREAD)):
                    sys.exit(f"{product.get('sig_name')}: the sandboxed firewall state does not say "
                             f"that the kernel's ruleset was not read: {json.dumps(result)}")
                for key in ("active", "active_unknown", "judged_by", "enabled", "unknown"):
                    result.pop(key, None)
            elif method.get("method_name") == "GetProtectionState":
                result.pop("protected", None)
    return products
for section in ("system_info", "detected_products"):
    if section not in sandboxed:
        sys.exit(f"the sandboxed report has no {section}")
    seen = without_loaded_firewall(sandboxed[section], True) if section == "detected_products" else sandboxed[section]
    expected = without_loaded_firewall(unsandboxed[section], False) if section == "detected_products" else unsandboxed[section]
    if seen == expected:
        continue
    if isinstance(seen, list) and isinstance(expected, list) and len(seen) == len(expected):
        for mine, theirs in zip(seen, expected):
            if mine != theirs:
                seen, expected = mine, theirs
                break
    sys.exit(f"{section} differs under the sandbox:\n{json.dumps(seen)}\nunsandboxed:\n{json.dumps(expected)}")
with open(f"{out}/journal.json", encoding="utf-8") as f:
    entries = [json.loads(line) for line in f if line.strip()]
lines = [entry.get("MESSAGE") for entry in entries
         if entry.get("_SYSTEMD_UNIT") == "zucollector.service"]
if not lines:
    sys.exit("the journal has no line of the service's own")
products = sandboxed["detected_products"]
count = len(products) if isinstance(products, list) else "an error document as"
print(f"nspawn_boot_test: the sandboxed report has {count} detected products, as without "
      f"the sandbox; {len(lines)} journal lines of the service, the first: {lines[0]}")
CHECK
echo "nspawn_boot_test: booted Debian 12, installed, ran the timer's service twice (Result=success," \
  "state directory 750 root:zucollector), purged: nothing left"
