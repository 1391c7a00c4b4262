#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The exporter under hostile clients, on loopback, beside Debian's
# node_exporter where the attack applies to it: while each attack runs,
# 50 normal scrapes, one every 100 ms, each wanted with 200 within 1 s.
# Prints the figures of bench/README.md.
# Usage: bench/exporter_attacks.sh BUILD_DIR [slowhttptest] (HOSTILE and
# SAMPLES may name the attack tool and the sample trees of another build).
# With slowhttptest: only its -H, -B and -X rows from the scraper's own
# address, against both exporters.
set -euo pipefail
build=${1:?usage: exporter_attacks.sh BUILD_DIR [slowhttptest]}
mode=${2:-all}
exporter=$build/tools/exporter/tarniscsitop_exporter
hostile=${HOSTILE:-$build/tests/exporter/exporter_hostile}
node_exporter=$(command -v prometheus-node-exporter || true)
for tool in curl htpasswd; do command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }; done
slowhttptest=$(command -v slowhttptest || true)
work=$(mktemp -d "${TMPDIR:-/tmp}/exporter-attacks.XXXXXX")
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$work"' EXIT
# shellcheck source=lun_tree.sh
. "$(dirname "$0")/lun_tree.sh"
lun_tree "${SAMPLES:-$build/examples}/v4-iostat" "$work/tree64" 64
lun_tree "${SAMPLES:-$build/examples}/v4-iostat" "$work/tree4096" 4096
printf 'basic_auth_users:\n  prometheus: %s\n' "$(htpasswd -nbBC 10 prometheus s3cret | cut -d: -f2)" >"$work/web.yml"

# serve NAME COMMAND...: starts it on a free port of the loopback address
# $listen; sets port.
listen=127.0.0.1
serve() {
  local name=$1 i
  shift
  port=""
  for i in 1 2 3 4 5; do
    local p=$((20000 + RANDOM % 12000))
    (exec 3<>"/dev/tcp/$listen/$p") 2>/dev/null && continue
    "$@" --web.listen-address="$listen:$p" >"$work/$name.log" 2>&1 &
    pids+=("$!")
    # Without credentials (a 401 is an answer too): nothing is verified
    # and cached before the first row.
    for _ in $(seq 100); do
      if curl -s -o /dev/null --max-time 1 "http://$listen:$p/metrics"; then
        port=$p
        return 0
      fi
      sleep 0.1
    done
  done
  echo "$name did not start" >&2
  exit 1
}
stop() { kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true; unset 'pids[-1]'; }

# rss: the resident memory of the exporter started last.
rss() { printf '%-44s %s\n' "resident memory" "$(sed -n 's/^VmRSS: *//p' "/proc/${pids[-1]}/status")"; }

# row LABEL HOSTILE-ARGS...: one line of figures.
row() {
  local label=$1
  shift
  "$hostile" --scrapes 50 "$@" "$port" >"$work/row" || true
  printf '%-44s %s\n' "$label" "$(paste -sd' ' "$work/row")"
}

# slowhttptest from 127.0.0.1 (it cannot pick its source address), the
# normal scrapes from 127.0.0.9.
slow_row() {
  local label=$1
  shift
  [ -n "$slowhttptest" ] || { printf '%-44s %s\n' "$label" "not run (no slowhttptest)"; return; }
  slowhttptest "$@" -c 1500 -r 500 -i 1 -l 15 -u "http://127.0.0.1:$port/metrics" >"$work/slow.out" 2>&1 &
  local sp=$!
  sleep 3
  "$hostile" --scrapes 50 --scrape-from 127.0.0.9 "$port" >"$work/row" || true
  kill "$sp" 2>/dev/null || true
  wait "$sp" 2>/dev/null || true
  printf '%-44s %s\n' "$label" "$(paste -sd' ' "$work/row")"
}

# open_conns: the connections the exporter on $port holds open (its side:
# one it has closed is no longer established there, even while the client
# has not noticed).
open_conns() { ss -Htn state established src "$listen:$port" | wc -l; }

# shared_row LABEL SLOWHTTPTEST-ARGS...: slowhttptest with 3,000
# connections from 127.0.0.1 to the exporter on $listen (127.0.0.2), and
# curl from 127.0.0.1 too, the address the attack comes from: 50 scrapes,
# one every 100 ms, each given 5 s. Counts those answered 200 within 1 s
# and those failed (no 200: refused, reset, an error status or 5 s
# without an answer); the rest were answered 200 late.
shared_row() {
  local label=$1 sp peak=0 n ok=0 failed=0 out code t codes=""
  shift
  # slowhttptest ends once the server has closed all its connections; it
  # is started again, so that every scrape runs under the attack.
  local runs=0
  attack() {
    [ "$1" = none ] && { sp=""; return; }
    stdbuf -oL slowhttptest "$@" -c 3000 -r 1000 -i 1 -l 120 -u "http://$listen:$port/metrics" >>"$work/slow.out" 2>&1 &
    sp=$!
    runs=$((runs + 1))
  }
  : >"$work/slow.out"
  : >"$work/times"
  attack "$@"
  pids+=("${sp:-}")
  # Until the 3,000 are open or 10 s have passed (a server that closes
  # some never lets all of them stand at once).
  for _ in $(seq 50); do
    n=$(open_conns)
    ((n > peak)) && peak=$n
    ((n >= 3000)) && break
    sleep 0.2
  done
  for _ in $(seq 50); do
    if [ -n "$sp" ] && ! kill -0 "$sp" 2>/dev/null; then
      wait "$sp" || true
      attack "$@"
      pids[-1]=$sp
    fi
    out=$(curl -s -o /dev/null --interface 127.0.0.1 --max-time 5 -w '%{http_code} %{time_total}' \
      "http://$listen:$port/metrics" || true)
    code=${out%% *}
    t=${out#* }
    if [ "$code" = 200 ]; then
      awk -v t="$t" 'BEGIN { exit !(t <= 1) }' && ok=$((ok + 1))
    else
      failed=$((failed + 1))
      codes="$codes $code"
    fi
    echo "$t" >>"$work/times"
    n=$(open_conns)
    ((n > peak)) && peak=$n
    sleep 0.1
  done
  if [ -n "$sp" ]; then
    kill "$sp" 2>/dev/null || true
    wait "$sp" 2>/dev/null || true
  fi
  unset 'pids[-1]'
  # slowhttptest's highest count of connections it had open at once
  local st
  st=$(sed 's/\x1b\[[0-9;]*[A-Za-z]//g' "$work/slow.out" | sed -n 's/^connected: *//p' | sort -n | tail -1)
  printf '%-44s %s\n' "$label" "open at most $peak (slowhttptest: ${st:-?}), $runs run(s); within 1 s $ok of 50;\
 failed $failed${codes:+ (codes$codes)}; median / slowest $(sort -n "$work/times" | awk '{ t[NR] = $1 }
    END { printf "%.3f / %.3f s", t[int((NR + 1) / 2)], t[NR] }')"
}

shared_rows() {
  shared_row "none" none
  shared_row "slowhttptest -H, 3000 conns, scraper's address" -H
  shared_row "slowhttptest -B, 3000 conns, scraper's address" -B
  shared_row "slowhttptest -X, 3000 conns, scraper's address" -X -w 10 -y 20 -n 5 -z 32 -k 3
}

if [ "$mode" = slowhttptest ]; then
  [ -n "$slowhttptest" ] || { echo "needs slowhttptest" >&2; exit 1; }
  listen=127.0.0.2
  echo "== tarniscsitop_exporter, 4096 LUNs, on $listen"
  serve ours "$exporter" --root "$work/tree4096"
  shared_rows
  stop
  [ -n "$node_exporter" ] || { echo "no prometheus-node-exporter: skipping its figures"; exit 0; }
  echo "== node_exporter $("$node_exporter" --version 2>&1 | sed -n 's/.*version \([^ ]*\).*/\1/p;q'), on $listen"
  serve node "$node_exporter"
  shared_rows
  stop
  exit 0
fi

attacks() {  # the rows that apply to any exporter
  row "none" --attack none
  row "slow headers, 1500 conns, 24 addresses" --attack slow-headers --connections 1500 --addresses 24
  row "slow headers, 1500 conns, 1 address" --attack slow-headers --connections 1500 --addresses 1
  row "slow bodies, 1500 conns, 24 addresses" --attack slow-body --connections 1500 --addresses 24
  row "idle, 5000 conns, 100 addresses" --attack idle --connections 5000 --addresses 100
  slow_row "slowhttptest -H (slowloris), 1500 conns" -H
  slow_row "slowhttptest -B (slow body), 1500 conns" -B
}

echo "== tarniscsitop_exporter, 64 LUNs"
serve ours "$exporter" --root "$work/tree64"
attacks
stop
echo "== tarniscsitop_exporter, 4096 LUNs"
serve ours4096 "$exporter" --root "$work/tree4096"
row "no-read, 60 conns, 2 addresses" --attack no-read --connections 60 --addresses 2
slow_row "slowhttptest -X (slow read), 1500 conns" -X -w 10 -y 20 -n 5 -z 32 -k 3
rss
stop
echo "== tarniscsitop_exporter, 64 LUNs, slow clients from the scraper's own address"
serve ourshared "$exporter" --root "$work/tree64"
row "slow headers, 3000 conns, scraper's address" --attack slow-headers --connections 3000 --from 127.0.0.1
row "slow bodies, 3000 conns, scraper's address" --attack slow-body --connections 3000 --from 127.0.0.1
row "idle, 3000 conns, scraper's address" --attack idle --connections 3000 --from 127.0.0.1
stop
echo "== tarniscsitop_exporter, 4096 LUNs, slow readers"
serve oursread "$exporter" --root "$work/tree4096"
rss
row "no-read, 300 conns, scraper's address" --attack no-read --connections 300 --from 127.0.0.1
rss
sleep 60
printf '%-44s %s\n' "a minute after the readers closed" "$(sed -n 's/^VmRSS: *//p' "/proc/${pids[-1]}/status")"
printf '%-44s %s\n' "one reader at 64 KiB/s, 64 KiB buffer" "$("$hostile" --slow-read 65536 "$port" || true)"
stop
echo "== tarniscsitop_exporter, 64 LUNs, basic auth (bcrypt cost 10)"
serve oursauth "$exporter" --root "$work/tree64" --web.config.file="$work/web.yml"
row "none" --user prometheus --password s3cret
row "bad passwords, 200 conns, 1 address" --attack bad-passwords --connections 200 --passwords 10000 \
  --user prometheus --password s3cret
row "bad passwords, 200 conns, 50 addresses" --attack bad-passwords --connections 200 --addresses 50 \
  --passwords 10000 --user prometheus --password s3cret
stop
# A flood that starts before the first authorised scrape of a freshly
# started exporter: nothing is cached yet.
for addresses in 20 200; do
  serve oursflood "$exporter" --root "$work/tree64" --web.config.file="$work/web.yml"
  row "bad passwords, after a restart, 200 conns, $addresses addresses" --attack bad-passwords \
    --connections 200 --addresses "$addresses" --passwords 1000000 --user prometheus --password s3cret
  printf '%-44s %s\n' "  failed checks logged" "$(grep -c 'msg="basic auth failed' "$work/oursflood.log" || true)"
  stop
done

[ -n "$node_exporter" ] || { echo "no prometheus-node-exporter: skipping its figures"; exit 0; }
echo "== node_exporter $("$node_exporter" --version 2>&1 | sed -n 's/.*version \([^ ]*\).*/\1/p;q')"
serve node "$node_exporter"
attacks
stop
echo "== node_exporter, basic auth (bcrypt cost 10)"
serve nodeauth "$node_exporter" --web.config.file="$work/web.yml"
row "none" --user prometheus --password s3cret
row "bad passwords, 200 conns, 1 address" --attack bad-passwords --connections 200 --passwords 10000 \
  --user prometheus --password s3cret
stop
