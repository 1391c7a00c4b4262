#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A real Prometheus server (listening on loopback, storage in the work
# directory) scrapes the exporter every second. The exporter replays a copy
# of the text-log sample tree whose read-bytes counter of one LUN this script
# advances at a known rate; Prometheus' HTTP API must then report up 1,
# tarniscsitop_scrape_success 1 and that rate. Bounded to 60 s.
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
[ -n "${PROMETHEUS:-}" ] || fail "prometheus is needed (Debian package prometheus)"
command -v jq >/dev/null || fail "jq is needed"
start=$SECONDS
rate=1048576  # bytes per second
lun=epio_0/LUN_0

copy_tree v3-infolog tree
log=$work/tree/target/core/$lun/info_log
base=$(sed -n 's/^ReadBytes: //p' "$log")
# The counter follows the clock: base + rate * seconds since t0, rewritten
# ten times a second (a new file moved into place, so a scan never reads
# half of one).
t0=$(date +%s.%N)
(
  for _ in $(seq 600); do
    kill -0 $$ 2>/dev/null || break  # the script is gone
    awk -v base="$base" -v rate="$rate" -v t0="$t0" -v now="$(date +%s.%N)" -F': ' '
      $1 == "ReadBytes" { printf "ReadBytes: %.0f\n", base + rate * (now - t0); next } { print }' \
      "$log" >"$log.new" && mv "$log.new" "$log"
    sleep 0.1
  done
) &

start_exporter replay --root "$work/tree"
target=${url#http://}

cat >"$work/prometheus.yml" <<YAML
global:
  scrape_interval: 1s
  scrape_timeout: 900ms
  evaluation_interval: 1s
scrape_configs:
  - job_name: tarniscsitop
    static_configs:
      - targets: ['$target']
YAML

start_prometheus "$work/prometheus.yml"

# Polls until each holds, within the 60 s; the window of rate() needs a few
# scrapes first.
up="" success="" measured=""
while [ $((SECONDS - start)) -lt 55 ]; do
  up=$(prom_query 'up{job="tarniscsitop"}')
  success=$(prom_query 'tarniscsitop_scrape_success{job="tarniscsitop"}')
  measured=$(prom_query "rate(tarniscsitop_lun_read_bytes_total{job=\"tarniscsitop\",device=\"db-primary\"}[6s])")
  if [ "$up" = 1 ] && [ "$success" = 1 ] && [ -n "$measured" ] &&
     awk -v m="$measured" -v r="$rate" 'BEGIN { exit !(m > 0.9 * r && m < 1.1 * r) }'; then
    echo "up $up, scrape_success $success, rate $measured B/s (advanced at $rate B/s)"
    # The other LUNs stood still.
    still=$(prom_query 'rate(tarniscsitop_lun_read_bytes_total{job="tarniscsitop",device="vm-images"}[6s])')
    [ "$still" = 0 ] || fail "rate of an unchanged counter: $still"
    echo "ok: prometheus ($((SECONDS - start)) s)"
    exit 0
  fi
  sleep 1
done
cat "$work/prometheus.log" >&2
fail "after $((SECONDS - start)) s: up '$up', scrape_success '$success', rate '$measured' (wanted about $rate)"
