#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every query of monitoring/dashboard.json against the store it is meant
# for: a real Prometheus (the shard) scrapes the exporter on a copy of the
# text-log sample tree, whose counters a loop here advances, and a target
# that does not answer, loads monitoring/rules.yml and alerts.yml, and
# remote-writes what fleet/prometheus-shard.yml writes to a real
# VictoriaMetrics (the global store). Panels and variables on the `global`
# data source are asked of VictoriaMetrics, the others of Prometheus. The
# variables are resolved by the dashboard's own queries, in order; each
# panel query, with them filled in, must parse and return data; the queries
# of one table must return the same label sets (its rows are joined on
# them). Grafana itself is not run.
set -euo pipefail
# shellcheck source=../exporter/lib.sh
. "$(dirname "$0")/../exporter/lib.sh"
[ -n "${PROMETHEUS:-}" ] || fail "prometheus is needed (Debian package prometheus)"
[ -n "${VICTORIA_METRICS:-}" ] || fail "victoria-metrics is needed (Debian package victoria-metrics)"
command -v jq >/dev/null || fail "jq is needed"
dashboard=$MONITORING/dashboard.json
start=$SECONDS
bound=70

copy_tree v3-infolog tree
# The counters move, so that rates and command-weighted latencies exist.
advance() {
  local f
  while :; do
    for f in "$work"/tree/target/core/*/LUN_*/info_log; do
      perl -pe 's/^((?:Read|Write|Total)CmdCount|ReadBytes|WriteBytes): (\d+)/"$1: " . ($2 + 4096)/e' "$f" >"$f.new"
      mv "$f.new" "$f"
    done
    sleep 0.5
  done
}
advance &
start_exporter replay --root "$work/tree"
serves=$(get "$url/metrics")

# The global store, on a free port (tried again if taken meanwhile).
vm=""
for attempt in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 12000))
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue
  "${dies_with_test[@]}" "$VICTORIA_METRICS" -httpListenAddr="127.0.0.1:$port" -storageDataPath="$work/vm-data" \
    -retentionPeriod=1 -search.latencyOffset=0s -search.disableCache -loggerLevel=ERROR >"$work/vm.log" 2>&1 &
  pid=$!
  for i in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || break
    if "$CURL" -sf --max-time 1 "http://127.0.0.1:$port/health" >/dev/null 2>&1; then vm=http://127.0.0.1:$port; break; fi
    sleep 0.1
  done
  [ -n "$vm" ] && break
  kill "$pid" 2>/dev/null || true
done
[ -n "$vm" ] || { tail -20 "$work/vm.log" >&2; fail "VictoriaMetrics did not start"; }

# The shard's remote write as the fleet's shards have it. Port 1 of
# loopback is a target that refuses every connection.
write_relabel=$(sed -n '/^    write_relabel_configs:/,/^    queue_config:/p' "$FLEET_DIR/prometheus-shard.yml" | sed '$d')
[ -n "$write_relabel" ] || fail "no write_relabel_configs in fleet/prometheus-shard.yml"
cat >"$work/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
  scrape_timeout: 900ms
  evaluation_interval: 1s
  external_labels:
    shard: '0'
    replica: 'a'
rule_files:
  - $MONITORING/rules.yml
  - $MONITORING/alerts.yml
scrape_configs:
  - job_name: tarniscsitop
    static_configs:
      - targets: ['${url#http://}']
        labels: {appliance: a-1}
      - targets: ['127.0.0.1:1']
        labels: {appliance: down-1}
remote_write:
  - url: $vm/api/v1/write
$write_relabel
    queue_config:
      batch_send_deadline: 1s
YAML
start_prometheus "$work/prometheus.yml"

# Every $name and ${name} in the dashboard is one of its variables (or
# Grafana's own $__ ones, which these queries do not use).
declared=$(jq -r '.templating.list[].name' "$dashboard" | sort)
used=$(jq -r '.. | strings' "$dashboard" | grep -o '\$[{]\?[A-Za-z_][A-Za-z0-9_]*' | tr -d '${' | sort -u)
for v in $used; do
  grep -qx "$v" <<<"$declared" || fail "the dashboard uses \$$v, which it does not declare"
done
store() {  # data source uid: the base URL of the store it stands for
  case $1 in
    '${global}') echo "$vm" ;;
    '${datasource}') echo "$prom" ;;
    *) fail "unknown data source $1" ;;
  esac
}
fill() {  # text: with the variables found so far filled in
  local text=$1 name
  for name in "${!vars[@]}"; do text=${text//\$\{$name\}/${vars[$name]}}; text=${text//\$$name/${vars[$name]}}; done
  printf '%s' "$text"
}
declare -A vars=()
# label_values(SELECTOR, LABEL): the label's values on the series that the
# selector finds; the first (sorted) is taken, as Grafana's default.
while IFS=$'\t' read -r name uid definition; do
  [ -n "$definition" ] || continue
  q=$(fill "$definition")
  [[ $q =~ ^label_values\((.*),\ *([A-Za-z_]+)\)$ ]] || fail "variable $name: not label_values(...): $q"
  base=$(store "$uid")
  values=""
  while [ $((SECONDS - start)) -lt $bound ]; do
    values=$("$CURL" -sf --max-time 5 --get --data-urlencode "match[]=${BASH_REMATCH[1]}" \
      "$base/api/v1/label/${BASH_REMATCH[2]}/values" | jq -r '.data[]' | sort)
    [ -n "$values" ] && break
    sleep 0.5
  done
  [ -n "$values" ] || fail "variable $name ($q, on $uid) has no values"
  vars[$name]=$(head -1 <<<"$values")
  echo "\$$name = ${vars[$name]} (from $uid)"
done < <(jq -r '.templating.list[] | select(.type == "query") | [.name, .datasource.uid, .definition] | @tsv' "$dashboard")
[ "${vars[appliance]:-}" = a-1 ] || fail "the appliance variable is not the name service discovery gives"

# The families an exporter may not serve yet: a query over one of them must
# parse, and returns no data from such an exporter.
missing=()
for family in tarniscsitop_lun_read_success tarniscsitop_luns_failed; do
  grep -q "^# TYPE $family " <<<"$serves" || missing+=("$family")
done

# Each panel's queries, until every one returns data (the rules' rates need
# a few scrapes first); a query that does not parse fails at once.
mapfile -t queries < <(jq -r '.panels[] | select(.type != "row") | .title as $t | .type as $k
  | .datasource.uid as $d | .targets[] | [$t, $k, (.datasource.uid // $d), .refId, .expr] | @tsv' "$dashboard")
[ "${#queries[@]}" -gt 0 ] || fail "no queries in the dashboard"
declare -A answers=()
pending=("${queries[@]}")
skipped=0
while [ "${#pending[@]}" -gt 0 ]; do
  still=()
  for line in "${pending[@]}"; do
    IFS=$'\t' read -r title kind uid ref expr <<<"$line"
    expr=$(fill "$(printf '%b' "$expr")")  # @tsv wrote its line feeds as \n
    answer=$("$CURL" -s --max-time 5 --get --data-urlencode "query=$expr" "$(store "$uid")/api/v1/query")
    status=$(jq -r .status <<<"$answer")
    [ "$status" = success ] || fail "panel \"$title\" on $uid: $expr: $(jq -r .error <<<"$answer")"
    if [ "$(jq '.data.result | length' <<<"$answer")" -gt 0 ]; then
      answers["$title/$ref"]=$(jq -c '[.data.result[].metric | del(.__name__)] | sort' <<<"$answer")
      continue
    fi
    absent=""
    for family in "${missing[@]+"${missing[@]}"}"; do [[ $expr == *"$family"* ]] && absent=$family; done
    if [ -n "$absent" ]; then
      echo "SKIPPED data check: panel \"$title\" $ref: this exporter serves no $absent"
      skipped=$((skipped + 1))
      continue
    fi
    still+=("$line")
  done
  pending=("${still[@]+"${still[@]}"}")
  [ "${#pending[@]}" -eq 0 ] && break
  if [ $((SECONDS - start)) -ge $bound ]; then
    for line in "${pending[@]}"; do
      IFS=$'\t' read -r title kind uid ref expr <<<"$line"
      echo "no data: panel \"$title\" on $uid: $(fill "$expr")" >&2
    done
    fail "${#pending[@]} of ${#queries[@]} panel queries returned no data"
  fi
  sleep 1
done

# A table's queries are merged into rows by their labels: each must answer
# with the same label sets, or its rows fall apart.
while IFS=$'\t' read -r title refs; do
  first=""
  for ref in $refs; do
    got=${answers["$title/$ref"]:-}
    [ -n "$got" ] || continue
    if [ -z "$first" ]; then first=$got; continue; fi
    [ "$got" = "$first" ] || fail "table \"$title\": query $ref answers for $got, another for $first: its rows do not join"
  done
done < <(jq -r '.panels[] | select(.type == "table") | [.title, ([.targets[].refId] | join(" "))] | @tsv' "$dashboard")

# The list of failing appliances names the one that does not answer.
[[ ${answers["Failing appliances/A"]:-} == *'"appliance":"down-1"'* ]] ||
  fail "the failing appliances do not list down-1: ${answers["Failing appliances/A"]:-none}"
echo "ok: dashboard, ${#queries[@]} queries in $(jq '[.panels[] | select(.type != "row")] | length' "$dashboard") panels," \
  "$skipped without data from this exporter ($((SECONDS - start)) s)"
