#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The exporter under load, on loopback: 64 concurrent clients for 30 s (wrk),
# and its resident memory over 10,000 scrapes (ab). Prints the figures of
# bench/README.md. Usage: bench/exporter_load.sh BUILD_DIR [LUNS] [SECONDS]
set -euo pipefail
build=${1:?usage: exporter_load.sh BUILD_DIR [LUNS] [SECONDS]}
luns=${2:-64}
seconds=${3:-30}
exporter=$build/tools/exporter/tarniscsitop_exporter
for tool in wrk ab curl; do command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }; done
work=$(mktemp -d "${TMPDIR:-/tmp}/exporter-load.XXXXXX")
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# A tree of $luns copies of the sample's binary-report LUN, over the four
# backstores.
# shellcheck source=lun_tree.sh
. "$(dirname "$0")/lun_tree.sh"
lun_tree "$build/examples/v4-iostat" "$work/tree" "$luns"

# As many scrapes in flight as there are clients: none is turned away.
"$exporter" --root "$work/tree" --web.listen-address=127.0.0.1:0 --web.max-requests=64 2>"$work/err" &
pid=$!
for _ in $(seq 100); do grep -q 'listening on' "$work/err" && break; sleep 0.05; done
url=http://$(sed -n 's/.*msg="listening on \([^"]*\)".*/\1/p' "$work/err")/metrics
# The running program (after its restart with the replay library).
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status"; }
scans() { curl -s "$url" | sed -n 's/^tarniscsitop_exporter_scans_total //p'; }
[ "$(curl -s "$url" | grep -c '^tarniscsitop_lun_read_bytes_total')" -eq "$luns" ] || { echo "wrong LUN count" >&2; exit 1; }
curl -s -H 'Accept-Encoding: gzip' "$url" | gzip -t || { echo "gzip body does not decompress" >&2; exit 1; }

echo "LUNs: $luns"
ab -q -k -n 1000 -c 8 -H 'Accept-Encoding: gzip' "$url" >/dev/null  # warm-up
rss0=$(rss)
ab -q -k -n 10000 -c 8 -H 'Accept-Encoding: gzip' "$url" >"$work/ab"
rss1=$(rss)
# ab counts answers whose length differs from the first as failed; the
# scan counter, the duration and the process figures make lengths vary, so
# only the other kinds count.
echo "ab, 10,000 scrapes (8 clients): $(grep -E -A1 '^Failed requests' "$work/ab" | tr -s ' ' | paste -sd ' ')$(grep -E '^Non-2xx' "$work/ab" || true)"
grep -E '^ +\(Connect: 0, Receive: 0, Length: [0-9]+, Exceptions: 0\)' "$work/ab" >/dev/null ||
  grep -E '^Failed requests: +0$' "$work/ab" >/dev/null || { echo "failed requests" >&2; exit 1; }
grep -qE '^Non-2xx' "$work/ab" && { echo "non-2xx answers" >&2; exit 1; }
echo "resident memory: $rss0 KiB before, $rss1 KiB after: growth $((rss1 - rss0)) KiB"

before=$(scans)
wrk -t4 -c64 -d"${seconds}s" --latency -H 'Accept-Encoding: gzip' "$url" >"$work/wrk"
after=$(scans)
requests=$(sed -n 's/^ *\([0-9]*\) requests in.*/\1/p' "$work/wrk")
echo "wrk, 64 clients, ${seconds} s: $requests requests, $((after - before - 1)) scans"
grep -E 'Requests/sec|Non-2xx|Socket errors|^ +50%|^ +99%' "$work/wrk" | sed 's/^ */  /'
grep -qE 'Non-2xx|Socket errors' "$work/wrk" && { echo "failed requests" >&2; exit 1; }
echo "resident memory after wrk: $(rss) KiB"
