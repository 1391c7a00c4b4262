#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A real Prometheus server (listening on loopback, storage in the work
# directory) scrapes the exporter every second. The exporter replays a copy
# of the text-log sample tree whose read-bytes counter of one LUN this script
# advances at a known rate; Prometheus' HTTP API must then report up 1,
# tarniscsitop_scrape_success 1 and that rate. Then a LUN of the same name
# and UUID in another backstore, far behind in bytes, goes away: the
# advancing LUN's series must go on without a burst in rate(). Bounded to
# 60 s.
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
[ -n "${PROMETHEUS:-}" ] || fail "prometheus is needed (Debian package prometheus)"
command -v jq >/dev/null || fail "jq is needed"
start=$SECONDS
rate=1048576  # bytes per second
lun=multifile_0/LUN_0

copy_tree v3-infolog tree
log=$work/tree/target/core/$lun/info_log
sed -i 's/^ReadBytes: .*/ReadBytes: 50000000000/' "$log"
# Its twin, by kind, name and UUID, scanned before it, a million bytes read.
twin=$work/tree/target/core/fileio_0/LUN_0
for d in "$twin" "$work/tree/target/core/$lun"; do
  printf 'shared\n' >"$d/attrib/lun_name"
  printf 'same-uuid\n' >"$d/attrib/uuid"
done
sed -i 's/^ReadBytes: .*/ReadBytes: 1000000/' "$twin/info_log"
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
  measured=$(prom_query "rate(tarniscsitop_lun_read_bytes_total{job=\"tarniscsitop\",backstore=\"multifile_0\",lun=\"LUN_0\"}[6s])")
  if [ "$up" = 1 ] && [ "$success" = 1 ] && [ -n "$measured" ] &&
     awk -v m="$measured" -v r="$rate" 'BEGIN { exit !(m > 0.9 * r && m < 1.1 * r) }'; then
    echo "up $up, scrape_success $success, rate $measured B/s (advanced at $rate B/s)"
    # The other LUNs stood still.
    still=$(prom_query 'rate(tarniscsitop_lun_read_bytes_total{job="tarniscsitop",device="sdb-raw"}[6s])')
    [ "$still" = 0 ] || fail "rate of an unchanged counter: $still"
    # The twin goes: the advancing LUN keeps its own series, so no rate
    # over it, at any step since, is more than the counter moved.
    rm -r "$twin"
    gone=$SECONDS
    while [ $((SECONDS - gone)) -lt 8 ]; do sleep 1; done
    count=$(prom_query 'count(tarniscsitop_lun_read_bytes_total{job="tarniscsitop",device="shared"})')
    [ "$count" = 1 ] || fail "wanted one series of the name left, got '$count'"
    burst=$(prom_query 'max(max_over_time(rate(tarniscsitop_lun_read_bytes_total{job="tarniscsitop",device="shared"}[3s])[12s:1s]))')
    awk -v m="$burst" -v r="$rate" 'BEGIN { exit !(m < 1.5 * r) }' ||
      fail "a burst of $burst B/s when the twin went (the counter moves $rate B/s)"
    echo "the twin gone: one series, at most $burst B/s"
    echo "ok: prometheus ($((SECONDS - start)) s)"
    exit 0
  fi
  sleep 1
done
cat "$work/prometheus.log" >&2
fail "after $((SECONDS - start)) s: up '$up', scrape_success '$success', rate '$measured' (wanted about $rate)"
