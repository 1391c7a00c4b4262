#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The exporter's --[no-]collector.NAME flags, on 127.0.0.1: each leaves out
# its own families and nothing else (families), and with all four a
# 4096-LUN appliance fits a scrape job's sample_limit of 50,000 that it
# passes without them, as a real Prometheus server judges it
# (sample-limit). Usage: collectors_test.sh CASE (the environment comes
# from CMake).
set -euo pipefail
case_name=$1
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

# What monitoring/README.md tells a site with large appliances to pass.
lean=(--no-collector.throughput --no-collector.iops --no-collector.command_size --no-collector.rxtx_latency)

# families FILE: each family of an exposition with the number of its
# series, "name count" a line, sorted.
families() {
  awk '/^# TYPE / { name = $3; n[name] = 0; next } /^#/ { next }
    { s = $0; sub(/[{ ].*/, "", s); n[s]++ } END { for (f in n) print f, n[f] }' "$1" | sort
}

case $case_name in
families)
  start_exporter full --root "$SAMPLES/v4-iostat"
  get "$url/metrics" >"$work/full.txt"
  families "$work/full.txt" >"$work/full.families"
  grep -q '^tarniscsitop_lun_read_bytes_total 4$' "$work/full.families" ||
    { cat "$work/full.families" >&2; fail "the sample tree's 4 LUNs are not in the full exposition"; }
  # flags | the families they leave out
  while IFS='|' read -r flags gone; do
    read -r -a args <<<"$flags"
    start_exporter lean --root "$SAMPLES/v4-iostat" "${args[@]}"
    get "$url/metrics" >"$work/lean.txt"
    stop_exporter "$exporter_pid" TERM
    families "$work/lean.txt" >"$work/lean.families"
    # Those families are gone, every other one keeps all its series.
    tr ' ' '\n' <<<"$gone" | sort >"$work/gone.wanted"
    grep -v -x -F -f <(sed 's/$/ 4/' "$work/gone.wanted") "$work/full.families" >"$work/kept.wanted"
    diff "$work/kept.wanted" "$work/lean.families" >&2 ||
      fail "$flags: families other than $gone left out or changed (< wanted, > served)"
    [ -n "${PROMTOOL:-}" ] || fail "promtool is needed (Debian package prometheus)"
    "$PROMTOOL" check metrics <"$work/lean.txt" || fail "$flags: promtool rejects the exposition"
    echo "$flags: $(wc -l <"$work/full.families") families, $(wc -l <"$work/lean.families") left"
  done <<ROWS
--no-collector.throughput|tarniscsitop_lun_read_throughput_bytes_per_second tarniscsitop_lun_write_throughput_bytes_per_second tarniscsitop_lun_throughput_bytes_per_second
--no-collector.iops|tarniscsitop_lun_io_operations_per_second
--no-collector.command_size|tarniscsitop_lun_read_command_size_bytes tarniscsitop_lun_write_command_size_bytes
--no-collector.rxtx_latency|tarniscsitop_lun_receive_latency_seconds tarniscsitop_lun_transmit_latency_seconds
--no-collector.iops --no-collector.rxtx_latency|tarniscsitop_lun_io_operations_per_second tarniscsitop_lun_receive_latency_seconds tarniscsitop_lun_transmit_latency_seconds
--no-collector.iops --collector.iops|
--collector.throughput --collector.iops --collector.command_size --collector.rxtx_latency|
${lean[*]}|tarniscsitop_lun_read_throughput_bytes_per_second tarniscsitop_lun_write_throughput_bytes_per_second tarniscsitop_lun_throughput_bytes_per_second tarniscsitop_lun_io_operations_per_second tarniscsitop_lun_read_command_size_bytes tarniscsitop_lun_write_command_size_bytes tarniscsitop_lun_receive_latency_seconds tarniscsitop_lun_transmit_latency_seconds
ROWS
  # A collector there is not: refused at the start, named.
  rc=0
  "$EXPORTER" --no-collector.loadavg 2>"$work/bad.err" >/dev/null || rc=$?
  [ "$rc" = 2 ] || fail "an unknown collector: exit $rc, wanted 2"
  contains "$work/bad.err" "unknown collector 'loadavg' in --no-collector.loadavg (collectors: throughput, iops"
  echo "ok: families"
  ;;

sample-limit)  # slow
  [ -n "${PROMETHEUS:-}" ] || fail "prometheus is needed (Debian package prometheus)"
  command -v jq >/dev/null || fail "jq is needed"
  start=$SECONDS
  # The fleet's appliance of 4096 LUNs, built by the fleet's own code.
  FLEET_TREES=$work/trees PYTHONDONTWRITEBYTECODE=1 python3 -c '
import os, sys
sys.path.insert(0, os.environ["FLEET_DIR"])
import fleet
fleet.Appliance(1, 4096, os.environ["FLEET_TREES"], "127.0.0.1")'
  tree=$work/trees/a-001
  [ "$(find "$tree/target/core" -name info_log | wc -l)" = 4096 ] || fail "the tree has not 4096 LUNs"
  start_exporter full --root "$tree"
  full=${url#http://}
  start_exporter lean --root "$tree" "${lean[@]}"
  lean_target=${url#http://}
  cat >"$work/prometheus.yml" <<YAML
global:
  scrape_interval: 5s
  scrape_timeout: 4s
scrape_configs:
  - job_name: full
    sample_limit: 50000
    static_configs:
      - targets: ['$full']
  - job_name: lean
    sample_limit: 50000
    static_configs:
      - targets: ['$lean_target']
YAML
  start_prometheus "$work/prometheus.yml"
  # Polls until both targets have their verdict, within 75 s of the start:
  # a first scrape may time out on a loaded machine and is not one.
  up_full="" up_lean="" scraped_lean="" scraped_full="" error=""
  while [ $((SECONDS - start)) -lt 75 ]; do
    up_full=$(prom_query 'up{job="full"}')
    up_lean=$(prom_query 'up{job="lean"}')
    scraped_full=$(prom_query 'scrape_samples_scraped{job="full"}')
    scraped_lean=$(prom_query 'scrape_samples_scraped{job="lean"}')
    error=$("$CURL" -sf --max-time 5 "$prom/api/v1/targets" |
      jq -r '.data.activeTargets[] | select(.labels.job == "full") | .lastError' || true)
    [ "$up_lean" = 1 ] && [ "$up_full" = 0 ] && [[ $error == *"sample limit exceeded"* ]] && break
    sleep 0.5
  done
  echo "without the flags: up '$up_full', $scraped_full samples scraped, error '$error'"
  echo "with ${lean[*]}: up '$up_lean', $scraped_lean samples scraped"
  [ "$up_lean" = 1 ] || { cat "$work/prometheus.log" >&2; fail "with the flags the 4096 LUNs are not scraped"; }
  [ "$scraped_lean" -lt 50000 ] || fail "with the flags $scraped_lean samples, not under 50,000"
  [ "$scraped_lean" -gt $((12 * 4096)) ] || fail "with the flags $scraped_lean samples: LUNs missing"
  [ "$up_full" = 0 ] || fail "without the flags up is '$up_full': the sample limit did not hold it back"
  [[ $error == *"sample limit exceeded"* ]] ||
    fail "without the flags the scrape failed for another reason: '$error'"
  echo "ok: sample-limit ($((SECONDS - start)) s)"
  ;;
*) fail "no case $case_name" ;;
esac
