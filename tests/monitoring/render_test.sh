#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The checked-in rules.yml, alerts.yml and dashboard.json are what the
# mixin renders to now: an edit of the mixin not rendered, or an edit of a
# rendered file by hand, fails here (run monitoring/render.sh).
set -euo pipefail
monitoring=$1
out=$(mktemp -d "${TMPDIR:-/tmp}/render-test.XXXXXX")
trap 'rm -rf "$out"' EXIT
bash "$monitoring/render.sh" "$out"
rc=0
for f in rules.yml alerts.yml dashboard.json; do
  diff -u "$monitoring/$f" "$out/$f" || { echo "FAIL: monitoring/$f differs from its rendering" >&2; rc=1; }
done
[ "$rc" -eq 0 ] || exit "$rc"

# The settings reach every rule: another job, appliance label, `for`,
# threshold, window, runbook base and extra labels, and no default left.
site=$out/site
bash "$monitoring/render.sh" "$site" '{ jobName: "iscsi", applianceLabel: "box", exporterDownFor: "7m",
  latencyWarningSeconds: 0.075, rateWindow: "2m", runbookUrlBase: "https://runbooks.test/", alertLabels: { team: "storage" } }'
check() {  # file, what, pattern that must (or with !, must not) match
  local neg="" pat=$3
  [ "${pat#!}" != "$pat" ] && { neg=1; pat=${pat#!}; }
  if grep -qE -- "$pat" "$site/$1"; then
    [ -z "$neg" ] || { echo "FAIL: $2: /$pat/ still in $1" >&2; rc=1; }
  else
    [ -n "$neg" ] || { echo "FAIL: $2: no /$pat/ in $1" >&2; rc=1; }
  fi
}
check alerts.yml "job" '!job=\"tarniscsitop\"|job="tarniscsitop"'
check rules.yml "job" '!job=\"tarniscsitop\"|job="tarniscsitop"'
check dashboard.json "job" '!job=\\"tarniscsitop'
check alerts.yml "appliance label" '!\$labels.appliance'
check alerts.yml "appliance label" '\$labels.box'
check dashboard.json "appliance label" '!appliance[=,)]|\$appliance'
check dashboard.json "appliance label" '"name": "box"'
check dashboard.json "appliance label" 'box=\\"\$box\\"'
check alerts.yml "for" 'for: "7m"'
check alerts.yml "for in the description" 'for 7m'
check alerts.yml "threshold" '> 0.075$'
check alerts.yml "threshold in the description" 'above 75 ms'
check rules.yml "window" '!\[5m\]|rate5m'
check rules.yml "window" 'instance:tarniscsitop_lun_read_bytes:rate2m'
check alerts.yml "runbook" '!git.example.org'
check alerts.yml "runbook" 'runbook_url: "https://runbooks.test/tarniscsitopexporterdown"'
labels=$(grep -c '^          severity:' "$site/alerts.yml")
teams=$(grep -c '^          team: "storage"' "$site/alerts.yml")
[ "$labels" -gt 0 ] && [ "$labels" -eq "$teams" ] || { echo "FAIL: $teams of $labels alerts carry the extra label" >&2; rc=1; }
[ "$rc" -eq 0 ] && echo "ok: the rendered files are the checked-in ones, and a site's settings reach every rule"
exit "$rc"
