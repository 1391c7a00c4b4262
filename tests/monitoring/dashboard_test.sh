#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every query of monitoring/dashboard.json against a real Prometheus that
# scrapes the exporter (on a copy of the text-log sample tree) and loads
# monitoring/rules.yml and alerts.yml: the variables are resolved by the
# dashboard's own variable queries, in order, then each panel's query, with
# them filled in, must parse and return data. Grafana itself is not run.
set -euo pipefail
# shellcheck source=../exporter/lib.sh
. "$(dirname "$0")/../exporter/lib.sh"
[ -n "${PROMETHEUS:-}" ] || fail "prometheus is needed (Debian package prometheus)"
command -v jq >/dev/null || fail "jq is needed"
dashboard=$MONITORING/dashboard.json
start=$SECONDS

copy_tree v3-infolog tree
start_exporter replay --root "$work/tree"
cat >"$work/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
  scrape_timeout: 900ms
  evaluation_interval: 1s
rule_files:
  - $MONITORING/rules.yml
  - $MONITORING/alerts.yml
scrape_configs:
  - job_name: tarniscsitop
    static_configs:
      - targets: ['${url#http://}']
YAML
start_prometheus "$work/prometheus.yml"

# Every $name and ${name} in the dashboard is one of its variables (or
# Grafana's own $__ ones, which these queries do not use).
declared=$(jq -r '.templating.list[].name' "$dashboard" | sort)
used=$(jq -r '.. | strings' "$dashboard" | grep -o '\$[{]\?[A-Za-z_][A-Za-z0-9_]*' | tr -d '${' | sort -u)
for v in $used; do
  grep -qx "$v" <<<"$declared" || fail "the dashboard uses \$$v, which it does not declare"
done

fill() {  # text: with the variables found so far filled in
  local text=$1 name
  for name in "${!vars[@]}"; do text=${text//\$\{$name\}/${vars[$name]}}; text=${text//\$$name/${vars[$name]}}; done
  printf '%s' "$text"
}
declare -A vars=()
# label_values(SELECTOR, LABEL): the label's values on the series that the
# selector finds; the first (sorted) is taken, as Grafana's default.
while IFS=$'\t' read -r name definition; do
  [ -n "$definition" ] || continue
  q=$(fill "$definition")
  [[ $q =~ ^label_values\((.*),\ *([A-Za-z_]+)\)$ ]] || fail "variable $name: not label_values(...): $q"
  values=""
  while [ $((SECONDS - start)) -lt 50 ]; do
    values=$("$CURL" -sf --max-time 5 --get --data-urlencode "match[]=${BASH_REMATCH[1]}" \
      "$prom/api/v1/label/${BASH_REMATCH[2]}/values" | jq -r '.data[]' | sort)
    [ -n "$values" ] && break
    sleep 0.5
  done
  [ -n "$values" ] || fail "variable $name ($q) has no values"
  vars[$name]=$(head -1 <<<"$values")
  echo "\$$name = ${vars[$name]}"
done < <(jq -r '.templating.list[] | select(.type == "query") | [.name, .definition] | @tsv' "$dashboard")

# Each panel's queries, until every one returns data (the rules' rates need
# a few scrapes first); a query that does not parse fails at once.
mapfile -t queries < <(jq -r '.panels[] | select(.type != "row") | .title as $t | .targets[] | [$t, .expr] | @tsv' "$dashboard")
[ "${#queries[@]}" -gt 0 ] || fail "no queries in the dashboard"
pending=("${queries[@]}")
while [ "${#pending[@]}" -gt 0 ]; do
  still=()
  for line in "${pending[@]}"; do
    title=${line%%$'\t'*}
    expr=$(fill "${line#*$'\t'}")
    answer=$("$CURL" -s --max-time 5 --get --data-urlencode "query=$expr" "$prom/api/v1/query")
    status=$(jq -r .status <<<"$answer")
    [ "$status" = success ] || fail "panel \"$title\": $expr: $(jq -r .error <<<"$answer")"
    [ "$(jq '.data.result | length' <<<"$answer")" -gt 0 ] || still+=("$line")
  done
  pending=("${still[@]+"${still[@]}"}")
  [ "${#pending[@]}" -eq 0 ] && break
  if [ $((SECONDS - start)) -ge 55 ]; then
    for line in "${pending[@]}"; do echo "no data: panel \"${line%%$'\t'*}\": $(fill "${line#*$'\t'}")" >&2; done
    fail "${#pending[@]} of ${#queries[@]} panel queries returned no data"
  fi
  sleep 1
done
echo "ok: dashboard, ${#queries[@]} queries in $(jq '[.panels[] | select(.type != "row")] | length' "$dashboard") panels ($((SECONDS - start)) s)"
