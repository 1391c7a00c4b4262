#!/usr/bin/env bash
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
    awk -v base="$base" -v rate="$rate" -v t0="$t0" -v now="$(date +%s.%N)" -F': ' '
      $1 == "ReadBytes" { printf "ReadBytes: %.0f\n", base + rate * (now - t0); next } { print }' \
      "$log" >"$log.new" && mv "$log.new" "$log"
    sleep 0.1
  done
) &
pids+=("$!")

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

# A port that nothing answers on; Prometheus is tried again on another
# one if it cannot bind it after all.
prom=""
for attempt in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 12000))
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue
  "$PROMETHEUS" --config.file="$work/prometheus.yml" --storage.tsdb.path="$work/data" \
    --web.listen-address="127.0.0.1:$port" --log.level=warn >"$work/prometheus.log" 2>&1 &
  prom_pid=$!
  pids+=("$prom_pid")
  for _ in $(seq 100); do
    if "$CURL" -sf --max-time 1 "http://127.0.0.1:$port/-/ready" >/dev/null 2>&1; then
      prom=http://127.0.0.1:$port
      break 2
    fi
    kill -0 "$prom_pid" 2>/dev/null || break
    sleep 0.2
  done
  kill "$prom_pid" 2>/dev/null || true
done
[ -n "$prom" ] || { cat "$work/prometheus.log" >&2; fail "Prometheus did not start"; }

query() {  # PromQL: the first result's value, or "" while there is none
  "$CURL" -sf --max-time 5 --get --data-urlencode "query=$1" "$prom/api/v1/query" |
    jq -r '.data.result[0].value[1] // empty'
}

# Polls until each holds, within the 60 s; the window of rate() needs a few
# scrapes first.
up="" success="" measured=""
while [ $((SECONDS - start)) -lt 55 ]; do
  up=$(query 'up{job="tarniscsitop"}')
  success=$(query 'tarniscsitop_scrape_success{job="tarniscsitop"}')
  measured=$(query "rate(tarniscsitop_lun_read_bytes_total{job=\"tarniscsitop\",device=\"db-primary\"}[6s])")
  if [ "$up" = 1 ] && [ "$success" = 1 ] && [ -n "$measured" ] &&
     awk -v m="$measured" -v r="$rate" 'BEGIN { exit !(m > 0.9 * r && m < 1.1 * r) }'; then
    echo "up $up, scrape_success $success, rate $measured B/s (advanced at $rate B/s)"
    # The other LUNs stood still.
    still=$(query 'rate(tarniscsitop_lun_read_bytes_total{job="tarniscsitop",device="vm-images"}[6s])')
    [ "$still" = 0 ] || fail "rate of an unchanged counter: $still"
    echo "ok: prometheus ($((SECONDS - start)) s)"
    exit 0
  fi
  sleep 1
done
cat "$work/prometheus.log" >&2
fail "after $((SECONDS - start)) s: up '$up', scrape_success '$success', rate '$measured' (wanted about $rate)"
