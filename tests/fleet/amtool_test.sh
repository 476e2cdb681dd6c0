#!/bin/sh
# The example Alertmanager configuration judged by Alertmanager's own amtool: check-config
# finds no fault, and `config routes test` sends each alert of the table below to its
# receiver (by the fleet's label team, then by severity).
# usage: amtool_test.sh ALERTMANAGER_YML
# Exits 77 (skipped) where amtool (Debian package prometheus-alertmanager) is not installed.
set -eu
config=$1
command -v amtool >/dev/null 2>&1 ||
  { echo "amtool is not installed (Debian package prometheus-alertmanager)"; exit 77; }

fail() { echo "amtool_test: $*" >&2; exit 1; }

output=$(amtool check-config "$config" 2>&1) || { printf '%s\n' "$output" >&2; fail "check-config fails $config"; }
printf '%s\n' "$output" | grep -q SUCCESS || fail "no success: $output"
printf '%s\n' "$output" | grep -q '2 inhibit rules' || fail "the inhibitions are not both there: $output"
echo "amtool check-config: $config is valid"

# receiver, then the alert's labels
while read -r receiver labels; do
  [ -n "$receiver" ] || continue
  # shellcheck disable=SC2086 # the labels are words
  got=$(amtool config routes test --config.file="$config" $labels 2>/dev/null) || true
  [ "$got" = "$receiver" ] || fail "$labels: routed to '$got', expected $receiver"
  echo "routed: $labels -> $receiver"
done <<'TABLE'
web-pager    alertname=ZucollectorProtectionOff severity=critical team=web finding=protection_off
web-queue    alertname=ZucollectorDefinitionsOld severity=warning team=web finding=definitions_old
web-queue    alertname=ZucollectorMetricsMissing severity=warning team=web
fleet-pager  alertname=ZucollectorFirewallOff severity=critical team=db finding=firewall_off
fleet-pager  alertname=ZucollectorProductNotRunning severity=critical finding=not_running
fleet-queue  alertname=ZucollectorCollectionFailed severity=warning team=db finding=collection_failed
fleet-queue  alertname=ZucollectorNotReporting severity=warning
TABLE
