#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The exporter, built, serving the real plug-in (or a gated stand-in) on
# 127.0.0.1. Usage: exporter_test.sh CASE (the environment comes from CMake).
set -euo pipefail
case_name=$1
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"

expo_type='text/plain; version=0.0.4; charset=utf-8'

# status_of HEADERS-FILE: the status code of the last response in it.
status_of() { awk '/^HTTP\//{code=$2} END{print code}' "$1"; }
header_of() {  # file name: its value, without the line end
  awk -v n="$2" 'BEGIN{FS=": "; n=tolower(n)} tolower($1)==n { sub(/\r$/, "", $2); v=$2 } END{print v}' "$1"
}

case $case_name in
requests)
  start_exporter plain --root "$SAMPLES/v4-iostat"
  # method path curl-args | status | header=value or - | body must hold or -
  while IFS='|' read -r method path args status header body; do
    read -r -a extra <<<"$args"
    code=$("$CURL" -s --max-time 10 -X "$method" -o "$work/body" -D "$work/head" -w '%{http_code}' \
      ${extra[@]+"${extra[@]}"} "$url$path") || true
    [ "$code" = "$status" ] || { cat "$work/head" >&2; fail "$method $path $args: $code, wanted $status"; }
    if [ "$header" != - ]; then
      name=${header%%=*} want=${header#*=}
      [ "$(header_of "$work/head" "$name")" = "$want" ] || { cat "$work/head" >&2; fail "$method $path: $name"; }
    fi
    [ "$body" = - ] || contains "$work/body" "$body"
  done <<ROWS
GET|/metrics||200|Content-Type=$expo_type|tarniscsitop_lun_read_bytes_total{device="db-primary"
GET|/metrics?debug=1||200|Content-Type=$expo_type|tarniscsitop_scrape_success 1
GET|/metrics|-H Accept-Encoding:identity|200|Content-Encoding=|tarniscsitop_luns 4
GET|/|-H Accept-Encoding:gzip|200|Content-Type=text/html; charset=utf-8|<a href="/metrics">
GET|/nothing-here||404|-|-
GET|/metrics/||404|-|-
POST|/metrics|-d x=1|405|Allow=GET, HEAD|-
PUT|/|-d x|405|Allow=GET, HEAD|-
DELETE|/metrics||405|Allow=GET, HEAD|-
OPTIONS|/metrics||405|Allow=GET, HEAD|-
ROWS

  # gzip: asked for, announced, and the same exposition inside.
  get "$url/metrics" -H 'Accept-Encoding: gzip' -D "$work/head" -o "$work/gz"
  [ "$(header_of "$work/head" Content-Encoding)" = gzip ] || fail "no gzip for a client that accepts it"
  gzip -dc "$work/gz" >"$work/unzipped" || fail "not gzip"
  get "$url/metrics" >"$work/plain"
  varies='^\(tarniscsitop_\(scrape_duration_seconds\|exporter_scans_total\)\|process_[a-z_]*\) '
  diff <(grep -v "$varies" "$work/plain") <(grep -v "$varies" "$work/unzipped") ||
    fail "gzip body differs"
  [ -n "${PROMTOOL:-}" ] || fail "promtool is needed (Debian package prometheus)"
  "$PROMTOOL" check metrics <"$work/plain" || fail "promtool rejects the exposition"

  # HEAD: the headers of a GET, no body.
  size=$("$CURL" -s --max-time 10 -I -D "$work/head" -o /dev/null -w '%{size_download}' "$url/metrics")
  [ "$(status_of "$work/head")" = 200 ] || fail "HEAD status"
  [ "$(header_of "$work/head" Content-Type)" = "$expo_type" ] || fail "HEAD content type"
  [ "$(header_of "$work/head" Content-Length)" -gt 1000 ] || fail "HEAD gives the length of the GET's body"
  [ "$size" -eq 0 ] || fail "HEAD sent a body of $size bytes"

  # Oversized request line and header block: a 4xx or a closed connection.
  long=$(head -c 40000 /dev/zero | tr '\0' a)
  code=$("$CURL" -s --max-time 10 -o /dev/null -w '%{http_code}' "$url/metrics?$long") || true
  [[ $code == 4* || $code == 000 ]] || fail "oversized URL: $code"
  code=$("$CURL" -s --max-time 10 -o /dev/null -w '%{http_code}' -H "X-Big: $long" "$url/metrics") || true
  [[ $code == 4* || $code == 000 ]] || fail "oversized header: $code"

  # Garbage, and clients that connect and send nothing or half a request,
  # more of them than there are threads: the next scrape is still served.
  port=${url##*:}
  for i in $(seq 12); do
    exec {fd}<>"/dev/tcp/127.0.0.1/$port"
    case $((i % 3)) in
    0) printf '\x00\xff\xfe garbage \x1b[2J\r\n\r\n' >&"$fd" ;;
    1) printf 'GET /metrics HTTP/1.1\r\nHost: x\r\nX-Half: ' >&"$fd" ;;
    2) : ;;  # nothing at all
    esac
    fds+=("$fd")
  done
  get "$url/metrics" --max-time 5 >"$work/after" || fail "no answer while idle clients hold connections"
  contains "$work/after" "tarniscsitop_scrape_success 1"
  for fd in "${fds[@]}"; do exec {fd}>&-; done
  printf 'NOT HTTP AT ALL\r\n\r\n' | "$CURL" -s --max-time 5 -o /dev/null -w '%{http_code}' \
    telnet://127.0.0.1:"$port" >/dev/null 2>&1 || true
  get "$url/" >/dev/null || fail "no answer after garbage"
  kill -0 "$exporter_pid" || fail "exporter died"
  stop_exporter "$exporter_pid" TERM
  ;;
limits)
  # One scrape held at the gate counts as in flight: with a limit of 1 the
  # next gets 503 at once, and is served once the first is done.
  mkdir "$work/gate" && touch "$work/gate/closed"
  GATE_DIR=$work/gate on_testbed "$SAMPLES/v4-iostat" start_exporter gated --plugin "$GATE_PLUGIN" --web.max-requests=1
  get "$url/metrics" >"$work/first" &
  first=$!
  wait_for_file "$work/gate/entered"
  code=$("$CURL" -s --max-time 3 -o "$work/second" -w '%{http_code}' "$url/metrics") || true
  [ "$code" = 503 ] || fail "second scrape beyond the limit: $code"
  # The landing page does not count.
  [ "$("$CURL" -s --max-time 3 -o /dev/null -w '%{http_code}' "$url/")" = 200 ] || fail "landing page under load"
  rm "$work/gate/closed"
  wait "$first" || fail "first scrape failed"
  contains "$work/first" 'tarniscsitop_lun_read_bytes_total{device="gated",uuid="u-1",type="Block LUN"} 7'
  get "$url/metrics" >"$work/third" || fail "scrape after the limit cleared"
  contains "$work/third" "tarniscsitop_scrape_success 1"
  stop_exporter "$exporter_pid" TERM
  ;;
coalescing)
  # Scrapes that arrive while a report runs wait for it and share it: the
  # burst costs exactly one scan. Each still gets the encoding it asked
  # for, gzip or not, from the one scan.
  mkdir "$work/gate" && touch "$work/gate/closed"
  GATE_DIR=$work/gate on_testbed "$SAMPLES/v4-iostat" start_exporter gated --plugin "$GATE_PLUGIN" --web.max-requests=30
  port=${url##*:}
  for i in $(seq 30); do
    enc=identity
    [ $((i % 2)) -eq 0 ] && enc=gzip
    get "$url/metrics" -H "Accept-Encoding: $enc" -D "$work/head.$i" -o "$work/scrape.$i" &
    waiters+=("$!")
    [ "$i" -eq 1 ] && wait_for_file "$work/gate/entered"
  done
  # All 30 requests read by the exporter: established, accepted (a socket
  # still in the accept queue has inode 0) and nothing left unread, on three
  # polls in a row, since a connection is also "nothing unread" for the
  # moment between its handshake and the client's first write...
  hexport=$(printf '%04X' "$port")
  read_all() {
    [ "$(awk -v p="$hexport" 'NR > 1 { split($2, a, ":"); split($5, q, ":")
           if (a[2] == p && $4 == "01" && q[2] == "00000000" && $10 != "0") n++ } END { print n + 0 }' /proc/net/tcp)" -eq 30 ]
  }
  steady=0
  for _ in $(seq 300); do
    if read_all; then steady=$((steady + 1)); else steady=0; fi
    [ "$steady" -ge 3 ] && break
    sleep 0.05
  done
  [ "$steady" -ge 3 ] || fail "the exporter did not read the 30 requests"
  # ...and all in flight: one more is beyond the limit of 30.
  code=$("$CURL" -s --max-time 5 -o /dev/null -w '%{http_code}' "$url/metrics") || true
  [ "$code" = 503 ] || fail "a 31st scrape got $code: not all 30 were waiting"
  rm "$work/gate/closed"
  for p in "${waiters[@]}"; do wait "$p" || fail "a coalesced scrape failed"; done
  for i in $(seq 30); do
    if [ $((i % 2)) -eq 0 ]; then
      [ "$(header_of "$work/head.$i" Content-Encoding)" = gzip ] || fail "scrape $i accepts gzip and got none"
      gzip -dc "$work/scrape.$i" >"$work/text.$i" || fail "scrape $i: not gzip"
    else
      [ -z "$(header_of "$work/head.$i" Content-Encoding)" ] || fail "scrape $i refuses gzip and got an encoding"
      head -c 7 "$work/scrape.$i" | grep -qx '# HELP ' || fail "scrape $i refuses gzip and got no plain text"
      cp "$work/scrape.$i" "$work/text.$i"
    fi
  done
  scans=$(cat "$work"/text.* | sed -n 's/^tarniscsitop_exporter_scans_total //p' | sort | uniq -c)
  [ "$(echo "$scans" | awk '{print $1 " " $2}')" = "30 1" ] || fail "30 scrapes at once: scans_total $scans"
  # Afterwards each scrape runs its own scan: no caching.
  before=$(get "$url/metrics" | sed -n 's/^tarniscsitop_exporter_scans_total //p')
  after=$(get "$url/metrics" | sed -n 's/^tarniscsitop_exporter_scans_total //p')
  [ "$before" -eq 2 ] || fail "scans_total $before for the scrape after the burst"
  [ "$after" -eq 3 ] || fail "scans_total went $before -> $after for one scrape"
  stop_exporter "$exporter_pid" TERM
  ;;
idle)
  # A connection that sends nothing is closed after the documented 10 s.
  start_exporter idle --root "$SAMPLES/v4-iostat"
  exec {fd}<>"/dev/tcp/127.0.0.1/${url##*:}"
  start=$(date +%s%N)
  timeout 30 cat <&"$fd" >/dev/null || true
  took=$((($(date +%s%N) - start) / 1000000))
  exec {fd}>&-
  if [ "$took" -lt 9000 ] || [ "$took" -gt 16000 ]; then
    fail "an idle connection was closed after $took ms, wanted 10 s"
  fi
  stop_exporter "$exporter_pid" TERM
  ;;
partial)
  # A LUN that cannot be read is one failed LUN: the scan goes on past it,
  # the scrape as a whole succeeds, and the LUN says so by its directory.
  copy_tree v3-infolog broken
  rm "$work/broken/target/core/fileio_0/LUN_0/attrib/uuid"
  start_exporter broken --root "$work/broken"
  get "$url/metrics" >"$work/out"
  contains "$work/out" "tarniscsitop_scrape_success 1"
  contains "$work/out" "tarniscsitop_luns 4"
  contains "$work/out" "tarniscsitop_luns_failed 1"
  contains "$work/out" 'tarniscsitop_lun_read_success{device="vm-images",uuid="",type="File LUN",backstore="fileio_0",lun="LUN_0"} 0'
  contains "$work/out" 'tarniscsitop_lun_read_success{device="sdb-raw",uuid="4d5e6f70-8192-4a3b-bc4d-5e6f708192a3",type="Block LUN",backstore="iblock_0",lun="LUN_0"} 1'
  contains "$work/out" 'tarniscsitop_lun_read_bytes_total{device="sdb-raw"'
  grep -q 'read_bytes_total{device="vm-images"' "$work/out" && fail "the failed LUN has counters"
  "$PROMTOOL" check metrics <"$work/out" || fail "promtool rejects a partial exposition"
  get "$url/metrics" >/dev/null
  get "$url/metrics" >/dev/null
  log_messages "$work/broken.err" >"$work/msgs"
  [ "$(grep -c 'cannot be read' "$work/msgs")" -eq 1 ] || fail "wanted one log line for three failed scrapes"
  grep -F 'backstore=fileio_0 lun=LUN_0 name=vm-images' "$work/broken.err" | grep -qF "path=$work/broken/target/core/fileio_0/LUN_0/attrib/uuid cause=\"cannot be opened: No such file or directory\"" ||
    { cat "$work/broken.err" >&2; fail "the LUN's line lacks its keys"; }
  stop_exporter "$exporter_pid" TERM
  # A short statistics report is said to be short.
  copy_tree v4-iostat short
  truncate -s 100 "$work/short/target/core/multifile_0/LUN_0/statistics/scsi_lu/iostat"
  start_exporter short --root "$work/short"
  get "$url/metrics" >"$work/out"
  contains "$work/out" "tarniscsitop_luns 4"
  contains "$work/out" "tarniscsitop_luns_failed 1"
  contains "$work/short.err" "cause=\"is short: the file ended before a whole statistics report\""
  grep -qF 'err=' "$work/short.err" && fail "the exporter's line speaks of err="
  stop_exporter "$exporter_pid" TERM
  ;;
stuck)
  # A read that never returns (preloaded): a scrape is answered within its
  # own timeout with success 0, the stuck path is logged once, the scrapes
  # meanwhile are answered at once, and SIGTERM still ends the exporter.
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 LD_PRELOAD=$HANG_READ \
    TARN_HANG_READ_SUFFIX=fileio_0/LUN_0/attrib/lun_name start_exporter stuck --root "$SAMPLES/v4-iostat"
  get "$url/metrics" -H 'X-Prometheus-Scrape-Timeout-Seconds: 1.5' >"$work/out" ||
    fail "no answer to a scrape with a 1.5 s timeout"
  contains "$work/out" "tarniscsitop_scrape_success 0"
  for _ in 1 2 3; do
    get "$url/metrics" --max-time 3 >"$work/out" || fail "a scrape during the stuck scan waited"
    contains "$work/out" "tarniscsitop_scrape_success 0"
  done
  log_messages "$work/stuck.err" >"$work/msgs"
  [ "$(grep -c 'stuck' "$work/msgs")" -eq 1 ] || { cat "$work/stuck.err" >&2; fail "wanted one line for the stuck scan"; }
  contains "$work/msgs" "at \"$SAMPLES/v4-iostat/target/core/fileio_0/LUN_0/attrib/lun_name\""
  stop_exporter "$exporter_pid" TERM
  # A FIFO in place of a file blocks nothing: its LUN is unreadable.
  copy_tree v4-iostat fifo
  f=$work/fifo/target/core/iblock_0/LUN_0/statistics/scsi_lu/iostat
  rm "$f" && mkfifo "$f"
  start_exporter fifo --root "$work/fifo"
  get "$url/metrics" >"$work/out"
  contains "$work/out" "tarniscsitop_scrape_success 1"
  contains "$work/out" 'tarniscsitop_lun_read_success{device="sdb-raw",uuid="4d5e6f70-8192-4a3b-bc4d-5e6f708192a3",type="Block LUN",backstore="iblock_0",lun="LUN_0"} 0'
  stop_exporter "$exporter_pid" TERM
  ;;
retry)
  # A report that fails is run once more at once: the scrape gets the
  # second result, and the retry is counted. FLAKY_FAILS=2 fails both.
  for fails in 1 2; do
    FLAKY_FAILS=$fails on_testbed "$SAMPLES/v4-iostat" start_exporter "flaky$fails" --plugin "$FLAKY_PLUGIN"
    get "$url/metrics" >"$work/first"
    get "$url/metrics" >"$work/second"
    contains "$work/first" "tarniscsitop_exporter_report_retries_total 1"
    contains "$work/second" "tarniscsitop_exporter_report_retries_total 1"
    contains "$work/second" "tarniscsitop_scrape_success 1"
    contains "$work/second" "tarniscsitop_luns 2"
    "$PROMTOOL" check metrics <"$work/first" || fail "promtool rejects the retries counter"
    stop_exporter "$exporter_pid" TERM
    if [ "$fails" = 1 ]; then
      contains "$work/first" "tarniscsitop_scrape_success 1"
      contains "$work/first" "tarniscsitop_luns 2"
      log_messages "$work/flaky1.err" | grep -v '^listening on\|finishing' && fail "a retry that succeeded was logged"
    else
      contains "$work/first" "tarniscsitop_scrape_success 0"
      contains "$work/first" "tarniscsitop_luns 1"
      contains "$work/flaky2.err" 'level=error msg="the plug-in'"'"'s report failed twice, after 1 LUN;'
      contains "$work/flaky2.err" 'level=info msg="scans succeed again, after 1 failed scan"'
    fi
  done
  ;;
no_target)
  # Without the target tree no LUN can be seen, and none is no success: the
  # scrape says so, and one line names the directory as it was given.
  cd "$work"
  mkdir dead
  start_exporter dead --root dead
  for i in 1 2 3; do get "$url/metrics" >"$work/out.$i"; done
  contains "$work/out.1" "tarniscsitop_scrape_success 0"
  contains "$work/out.1" "tarniscsitop_luns 0"
  contains "$work/out.3" "tarniscsitop_scrape_success 0"
  [ "$(grep -c 'no target core' "$work/dead.err")" -eq 1 ] || { cat "$work/dead.err" >&2; fail "wanted one line for three failed scrapes"; }
  contains "$work/dead.err" 'level=error msg="no target core: dead/target does not exist;'
  # It comes back: success, and a line that says so.
  mkdir -p dead/target/core
  get "$url/metrics" >"$work/out"
  contains "$work/out" "tarniscsitop_scrape_success 1"
  contains "$work/dead.err" 'level=info msg="scans succeed again, after 3 failed scans"'
  stop_exporter "$exporter_pid" TERM
  # A backstore directory that is missing holds no LUNs: no failure.
  copy_tree v4-iostat three
  rm -r "$work/three/target/core/epio_0"
  start_exporter three --root "$work/three"
  get "$url/metrics" >"$work/out"
  contains "$work/out" "tarniscsitop_scrape_success 1"
  contains "$work/out" "tarniscsitop_luns 3"
  stop_exporter "$exporter_pid" TERM
  ;;
latency)
  # Latencies of a quarter second and more go out exact, in seconds.
  copy_tree v3-infolog slow
  log=$work/slow/target/core/epio_0/LUN_0/info_log
  sed -i -e 's/^ReadAvgLatency: .*/ReadAvgLatency: 250000/' -e 's/^WriteAvgLatency: .*/WriteAvgLatency: 1234567/' \
    -e 's/^TotalIOLatency: .*/TotalIOLatency: 86400000001/' "$log"
  start_exporter slow --root "$work/slow"
  get "$url/metrics" >"$work/out"
  labels='{device="db-primary",uuid="6a3f2c1e-8b7d-4e59-a1c0-3d2e9f8b7a61",type="Advanced LUN",backstore="epio_0",lun="LUN_0"}'
  contains "$work/out" "tarniscsitop_lun_read_latency_seconds$labels 0.250000"
  contains "$work/out" "tarniscsitop_lun_write_latency_seconds$labels 1.234567"
  contains "$work/out" "tarniscsitop_lun_io_latency_seconds$labels 86400.000001"
  stop_exporter "$exporter_pid" TERM
  ;;
names)
  # Names and UUIDs of any bytes: the exposition stays valid UTF-8 and
  # passes promtool, and no LUN is dropped or merged.
  copy_tree v4-iostat odd
  core=$work/odd/target/core
  printf 'a\x80\n' >"$core/epio_0/LUN_0/attrib/lun_name"
  printf 'a\\x80\n' >"$core/iblock_0/LUN_0/attrib/lun_name"
  printf '\xff\xfe\x1b[31m\x01\x7f"\\\n' >"$core/iblock_0/LUN_0/attrib/uuid"
  # fileio_0 and multifile_0 are both "File LUN": the same name and UUID
  # would be one series.
  printf 'twin\n' >"$core/fileio_0/LUN_0/attrib/lun_name"
  printf 'twin\n' >"$core/multifile_0/LUN_0/attrib/lun_name"
  printf 'same-uuid\n' >"$core/fileio_0/LUN_0/attrib/uuid"
  printf 'same-uuid\n' >"$core/multifile_0/LUN_0/attrib/uuid"
  start_exporter odd --root "$work/odd"
  get "$url/metrics" >"$work/out"
  iconv -f UTF-8 -t UTF-8 "$work/out" >/dev/null || fail "exposition is not UTF-8"
  "$PROMTOOL" check metrics <"$work/out" || fail "promtool rejects hostile names"
  contains "$work/out" "tarniscsitop_luns 4"
  contains "$work/out" 'tarniscsitop_lun_read_bytes_total{device="a\\x80",'
  contains "$work/out" 'tarniscsitop_lun_read_bytes_total{device="a\\x5Cx80",'
  contains "$work/out" 'uuid="\\xFF\\xFE\\x1B[31m\\x01\\x7F\"\\",'
  LC_ALL=C grep -q '[[:cntrl:]]' <(tr -d '\n' <"$work/out") && fail "a control character went out raw"
  # Two LUNs of one name and UUID stay apart by their directories.
  contains "$work/out" 'device="twin",uuid="same-uuid",type="File LUN",backstore="fileio_0",lun="LUN_0"}'
  contains "$work/out" 'device="twin",uuid="same-uuid",type="File LUN",backstore="multifile_0",lun="LUN_0"}'
  grep -q 'duplicate=' "$work/out" && fail "a duplicate label"
  # Every sample line is a series of its own.
  grep -v '^#' "$work/out" | sed 's/ [^ ]*$//' | sort | uniq -d >"$work/dups"
  [ ! -s "$work/dups" ] || { cat "$work/dups" >&2; fail "series repeat"; }
  [ "$(grep -c '^tarniscsitop_lun_read_bytes_total' "$work/out")" -eq 4 ] || fail "a LUN is missing"
  stop_exporter "$exporter_pid" TERM
  ;;
luntop_families)
  # luntop --format prometheus and a scrape: the same families, the same
  # series, tarniscsitop_scrape_success included; the exporter's own after.
  for tree in v4-iostat v3-infolog; do
    "$LUNTOP" --root "$SAMPLES/$tree" --format prometheus >"$work/luntop.prom"
    start_exporter "$tree" --root "$SAMPLES/$tree"
    get "$url/metrics" >"$work/scrape.prom"
    head -c "$(stat -c %s "$work/luntop.prom")" "$work/scrape.prom" | cmp - "$work/luntop.prom" ||
      fail "$tree: the scrape does not begin with luntop's families"
    tail -c +"$(($(stat -c %s "$work/luntop.prom") + 1))" "$work/scrape.prom" | grep '^# TYPE' >"$work/own"
    diff - "$work/own" <<'FAMILIES' || fail "the exporter's own families"
# TYPE tarniscsitop_scrape_duration_seconds gauge
# TYPE tarniscsitop_exporter_build_info gauge
# TYPE tarniscsitop_exporter_scans_total counter
# TYPE tarniscsitop_exporter_report_retries_total counter
# TYPE process_cpu_seconds_total counter
# TYPE process_open_fds gauge
# TYPE process_max_fds gauge
# TYPE process_virtual_memory_bytes gauge
# TYPE process_resident_memory_bytes gauge
# TYPE process_start_time_seconds gauge
FAMILIES
    grep -qE '^tarniscsitop_exporter_build_info\{version="[0-9]+\.[0-9]+\.[0-9]+",revision="([0-9a-f]{40}|unknown)",compiler="(gcc|clang) [0-9]+\.[0-9]+\.[0-9]+"\} 1$' \
      "$work/scrape.prom" || { grep build_info "$work/scrape.prom" >&2; fail "build_info"; }
    stop_exporter "$exporter_pid" TERM
  done
  ;;
signals)
  # SIGTERM while a scrape waits at the gate: it is answered, then exit 0.
  mkdir "$work/gate" && touch "$work/gate/closed"
  GATE_DIR=$work/gate on_testbed "$SAMPLES/v4-iostat" start_exporter gated --plugin "$GATE_PLUGIN"
  get "$url/metrics" >"$work/inflight" &
  inflight=$!
  wait_for_file "$work/gate/entered"
  kill -TERM "$exporter_pid"
  sleep 0.5
  kill -0 "$exporter_pid" || fail "exited with a scrape in flight"
  # Nothing new is accepted meanwhile.
  code=$("$CURL" -s --max-time 2 -o /dev/null -w '%{http_code}' "$url/metrics") || true
  [[ $code == 000 || $code == 503 ]] || fail "a new scrape during shutdown got $code"
  rm "$work/gate/closed"
  wait "$inflight" || fail "the scrape in flight was not answered"
  contains "$work/inflight" 'device="gated"'
  stop_exporter "$exporter_pid" TERM  # already on its way out; exit 0 within 5 s
  # A report that never returns holds its scrape: exit 0 within the 5 s all
  # the same, and say why.
  mkdir "$work/stuck" && touch "$work/stuck/closed"
  GATE_DIR=$work/stuck on_testbed "$SAMPLES/v4-iostat" start_exporter stuck --plugin "$GATE_PLUGIN"
  get "$url/metrics" >/dev/null 2>&1 &
  stuck=$!
  wait_for_file "$work/stuck/entered"
  stop_exporter "$exporter_pid" TERM
  contains "$work/stuck.err" "a report still runs; exiting without it"
  wait "$stuck" || true
  # SIGINT, idle, and SIGTERM after scrapes on kept-alive connections.
  start_exporter idle --root "$SAMPLES/v4-iostat"
  stop_exporter "$exporter_pid" INT
  start_exporter busy --root "$SAMPLES/v4-iostat"
  get "$url/metrics" -o /dev/null "$url/" -o /dev/null
  stop_exporter "$exporter_pid" TERM
  ;;
flags)
  # Bad lines: one line on stderr naming the flag, exit 2.
  while read -r line; do
    rc=0
    # shellcheck disable=SC2086
    "$EXPORTER" $line >"$work/out" 2>"$work/err" </dev/null || rc=$?
    [ "$rc" -eq 2 ] || fail "'$line' exited $rc, wanted 2"
    [ "$(wc -l <"$work/err")" -eq 1 ] || { cat "$work/err" >&2; fail "'$line': not one line"; }
    flag=${line%%=*}
    contains "$work/err" "${flag%% *}"
  done <<'ROWS'
--web.listen-address=nohostport
--web.listen-address=[::1]:99999
--web.listen-address=[]:13260
--web.telemetry-path=relative
--web.max-requests=many
--web.systemd-socket=1
--web.systemd-socket --web.listen-address=127.0.0.1:1
--no-such-flag
--root /nonexistent/tree
stray
ROWS
  "$EXPORTER" --help >"$work/out" || fail "--help"
  contains "$work/out" "--web.listen-address"
  "$EXPORTER" --version >"$work/out" || fail "--version"
  grep -qE '^tarniscsitop_exporter [0-9]+\.[0-9]+\.[0-9]+$' "$work/out" || fail "version line"
  # An address in use, or one that is not this machine's: one line, exit 1.
  start_exporter first --root "$SAMPLES/v4-iostat"
  for addr in "${url#http://}" 192.0.2.1:0 no-such-host.invalid:80; do
    rc=0
    "$EXPORTER" --root "$SAMPLES/v4-iostat" --web.listen-address="$addr" >"$work/out" 2>"$work/err" || rc=$?
    [ "$rc" -eq 1 ] || fail "$addr: exit $rc, wanted 1"
    [ "$(wc -l <"$work/err")" -eq 1 ] || { cat "$work/err" >&2; fail "$addr: not one line"; }
    contains "$work/err" "cannot listen on $addr"
  done
  # A plug-in that cannot be loaded.
  rc=0
  "$EXPORTER" --plugin "$work/none.so" --web.listen-address=127.0.0.1:0 2>"$work/err" || rc=$?
  [ "$rc" -eq 1 ] || fail "missing plug-in: exit $rc"
  contains "$work/err" "cannot load plug-in"
  # One whose symbols do not all resolve: refused at the start, not a
  # loader's death at the first scrape.
  rc=0
  timeout 20 "$EXPORTER" --plugin "$UNRESOLVED_PLUGIN" \
    --web.listen-address=127.0.0.1:0 2>"$work/err" || rc=$?
  [ "$rc" -eq 1 ] || { cat "$work/err" >&2; fail "plug-in with an unresolved symbol: exit $rc"; }
  contains "$work/err" "cannot load plug-in"
  contains "$work/err" "TarnFixtureDefinedNowhere"
  stop_exporter "$exporter_pid" TERM
  ;;
preload)
  # --root is read in place: no restart, nothing preloaded, the user's own
  # environment kept as it is.
  start_exporter preloaded --root "$SAMPLES/v4-iostat"
  ! tr '\0' '\n' <"/proc/$exporter_pid/environ" | grep -q '^LD_PRELOAD=' || fail "LD_PRELOAD set by the exporter"
  ! grep -q 'replay' "/proc/$exporter_pid/maps" || fail "a replay library is loaded"
  [ "$(readlink "/proc/$exporter_pid/exe")" = "$(readlink -f "$EXPORTER")" ] || fail "not the exporter itself"
  get "$url/metrics" >"$work/out"
  contains "$work/out" 'device="db-primary"'
  contains "$work/out" 'backstore="epio_0",lun="LUN_0"'
  stop_exporter "$exporter_pid" TERM
  ;;
process)
  # The process families, against what the kernel says of the process.
  start_exporter process --root "$SAMPLES/v4-iostat"
  pid=$exporter_pid
  tck=$(getconf CLK_TCK)
  cpu() { awk -v t="$tck" '{ sub(/.*\) /, ""); print ($12 + $13) / t }' "/proc/$pid/stat"; }
  value() { sed -n "s/^$1 //p" "$2"; }
  # Some CPU time to count: a few clock ticks' worth of gzipped scrapes.
  "$CURL" -s --max-time 30 -o /dev/null -H 'Accept-Encoding: gzip' "$url/metrics?[1-300]"
  get "$url/metrics" >"$work/before"
  for _ in $(seq 20); do
    exec {fd}<>"/dev/tcp/127.0.0.1/${url##*:}"
    fds+=("$fd")
  done
  cpu0=$(cpu)
  get "$url/metrics" >"$work/out"
  cpu1=$(cpu)
  "$PROMTOOL" check metrics <"$work/out" || fail "promtool rejects the exposition"
  while IFS='|' read -r name type help; do
    contains "$work/out" "# HELP $name $help"
    contains "$work/out" "# TYPE $name $type"
  done <<'ROWS'
process_cpu_seconds_total|counter|Total user and system CPU time spent in seconds.
process_open_fds|gauge|Number of open file descriptors.
process_max_fds|gauge|Maximum number of open file descriptors.
process_virtual_memory_bytes|gauge|Virtual memory size in bytes.
process_resident_memory_bytes|gauge|Resident memory size in bytes.
process_start_time_seconds|gauge|Start time of the process since unix epoch in seconds.
ROWS
  awk -v a="$cpu0" -v v="$(value process_cpu_seconds_total "$work/out")" -v b="$cpu1" \
    'BEGIN { exit !(0 < v && a <= v && v <= b) }' || fail "cpu seconds $cpu0 <= $(value process_cpu_seconds_total "$work/out") <= $cpu1"
  btime=$(awk '$1 == "btime" { print $2 }' /proc/stat)
  start=$(awk -v t="$tck" -v b="$btime" '{ sub(/.*\) /, ""); printf "%.2f", b + $20 / t }' "/proc/$pid/stat")
  awk -v s="$start" -v v="$(value process_start_time_seconds "$work/out")" 'BEGIN { d = s - v; exit !(d < 1.5 && d > -1.5) }' ||
    fail "start time $(value process_start_time_seconds "$work/out"), the kernel says $start"
  [ "$(value process_max_fds "$work/out")" = "$(awk '/^Max open files/ { print $4 }' "/proc/$pid/limits")" ] ||
    fail "max fds $(value process_max_fds "$work/out")"
  opened=$(( $(value process_open_fds "$work/out") - $(value process_open_fds "$work/before") ))
  [ "$opened" -ge 18 ] && [ "$opened" -le 24 ] || fail "20 connections more, open fds went up by $opened"
  rss=$(awk '/^VmRSS:/ { print $2 * 1024 }' "/proc/$pid/status")
  vsz=$(awk '/^VmSize:/ { print $2 * 1024 }' "/proc/$pid/status")
  awk -v r="$rss" -v v="$(value process_resident_memory_bytes "$work/out")" -v s="$vsz" \
    -v w="$(value process_virtual_memory_bytes "$work/out")" 'BEGIN { exit !(v > r / 2 && v < r * 2 && w > s / 2 && w < s * 2) }' ||
    fail "memory: resident $(value process_resident_memory_bytes "$work/out") (VmRSS $rss), virtual $(value process_virtual_memory_bytes "$work/out") (VmSize $vsz)"
  for fd in "${fds[@]}"; do exec {fd}>&-; done
  stop_exporter "$exporter_pid" TERM
  ;;
socket)
  # --web.systemd-socket under systemd-socket-activate, which binds the
  # ports, passes them as systemd does (LISTEN_FDS) and starts the exporter
  # at the first connection: both are served, the exporter binds nothing.
  command -v systemd-socket-activate >/dev/null || fail "systemd-socket-activate is needed (Debian package systemd)"
  url=""
  for _ in 1 2 3 4 5; do
    p1=$((20000 + RANDOM % 12000)) p2=$((20000 + RANDOM % 12000))
    [ "$p1" != "$p2" ] || continue
    "${dies_with_test[@]}" systemd-socket-activate -l "127.0.0.1:$p1" -l "127.0.0.1:$p2" \
      "$EXPORTER" --web.systemd-socket --root "$SAMPLES/v4-iostat" 2>"$work/socket.err" &
    exporter_pid=$!  # systemd-socket-activate becomes the exporter
    for _ in $(seq 100); do
      kill -0 "$exporter_pid" 2>/dev/null || break  # a port was taken
      [ "$(grep -c '^Listening on 127\.0\.0\.1:' "$work/socket.err")" -eq 2 ] && url=http://127.0.0.1 && break 2
      sleep 0.05
    done
  done
  [ -n "$url" ] || { cat "$work/socket.err" >&2; fail "systemd-socket-activate did not listen"; }
  for p in "$p1" "$p2"; do
    get "$url:$p/metrics" >"$work/out" || fail "no scrape on port $p"
    contains "$work/out" "tarniscsitop_scrape_success 1"
  done
  for p in "$p1" "$p2"; do
    contains "$work/socket.err" "level=info msg=\"listening on 127.0.0.1:$p\" socket=systemd"
  done
  [ "$(grep -c 'msg="listening on' "$work/socket.err")" -eq 2 ] || fail "listeners besides the two sockets"
  stop_exporter "$exporter_pid" TERM

  # No socket passed, or one that is not a listening TCP socket: exit 1.
  rc=0
  "$EXPORTER" --web.systemd-socket --root "$SAMPLES/v4-iostat" 2>"$work/err" || rc=$?
  [ "$rc" -eq 1 ] || fail "--web.systemd-socket without a socket: exit $rc"
  contains "$work/err" "systemd passed no socket"
  for _ in 1 2 3 4 5; do
    p1=$((20000 + RANDOM % 12000))
    rc=0
    "${dies_with_test[@]}" systemd-socket-activate --datagram -l "127.0.0.1:$p1" \
      "$EXPORTER" --web.systemd-socket --root "$SAMPLES/v4-iostat" 2>"$work/err" &
    pid=$!
    for _ in $(seq 100); do
      grep -q '^Listening on' "$work/err" && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    grep -q '^Listening on' "$work/err" || { wait "$pid" || true; continue; }
    echo x >"/dev/udp/127.0.0.1/$p1"
    wait "$pid" || rc=$?
    break
  done
  [ "$rc" -eq 1 ] || { cat "$work/err" >&2; fail "a datagram socket: exit $rc"; }
  contains "$work/err" "is not a listening TCP socket"
  ;;
logs)
  # JSON: each line one object of ts, level and msg, at the level of what it
  # says, in the order of events.
  copy_tree v3-infolog broken
  rm -r "$work/broken/target/core/iblock_0"
  echo x >"$work/broken/target/core/iblock_0"
  start_exporter json --root "$work/broken" --log.format=json
  get "$url/metrics" >/dev/null
  kill -HUP "$exporter_pid"
  for _ in $(seq 100); do grep -q SIGHUP "$work/json.err" && break; sleep 0.05; done
  stop_exporter "$exporter_pid" TERM
  jq=${JQ:-jq}
  "$jq" -e -s 'length == 4 and all(.[]; keys == ["level", "msg", "ts"]
      and (.ts | test("^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z$")))' \
    "$work/json.err" >/dev/null || { cat "$work/json.err" >&2; fail "not four JSON lines of ts, level and msg"; }
  "$jq" -r '"\(.level) \(.msg)"' "$work/json.err" | cut -c1-50 >"$work/got"
  diff - "$work/got" <<LINES || fail "JSON lines"
info listening on ${url#http://}
$(printf 'error backstore iblock_0: "%s' "$work/broken/target/core/iblock_0" | cut -c1-50)
warn SIGHUP: no --web.config.file to re-read
info Terminated, finishing the requests in flight
LINES

  # --log.level=warn: the error and the warning, nothing of level info. The
  # port is chosen here, as the line that names it is not logged.
  url=""
  for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 12000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue  # in use
    "${dies_with_test[@]}" "$EXPORTER" --web.listen-address=127.0.0.1:$port --root "$work/broken" --log.level=warn 2>"$work/warn.err" &
    exporter_pid=$!
    for _ in $(seq 200); do
      kill -0 "$exporter_pid" 2>/dev/null || break  # the port was taken meanwhile
      if "$CURL" -s --max-time 1 "http://127.0.0.1:$port/" 2>/dev/null | grep -q 'href="/metrics"' &&
        kill -0 "$exporter_pid" 2>/dev/null; then
        url=http://127.0.0.1:$port
        break 2
      fi
      sleep 0.05
    done
  done
  [ -n "$url" ] || { cat "$work/warn.err" >&2; fail "no exporter with --log.level=warn"; }
  get "$url/metrics" >/dev/null
  kill -HUP "$exporter_pid"
  for _ in $(seq 100); do grep -q SIGHUP "$work/warn.err" && break; sleep 0.05; done
  stop_exporter "$exporter_pid" TERM
  log_messages "$work/warn.err" | cut -c1-30 >"$work/got"
  diff - "$work/got" <<LINES || { cat "$work/warn.err" >&2; fail "--log.level=warn"; }
backstore iblock_0: "$(printf %s "$work" | cut -c1-9)
SIGHUP: no --web.config.file t
LINES
  [ "$(wc -l <"$work/warn.err")" -eq 2 ] || fail "--log.level=warn: lines that are not logfmt"

  # The HTTP library's messages: at most 20 a second, and the count of the
  # rest told once their second is over, though no message follows them.
  # Fifteen bad requests at once, two library messages each.
  start_exporter library --root "$SAMPLES/v4-iostat"
  fds=()
  for _ in $(seq 15); do
    exec {fd}<>"/dev/tcp/127.0.0.1/${url##*:}"
    fds+=("$fd")
  done
  for fd in "${fds[@]}"; do printf 'GET /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: -1\r\n\r\n' >&"$fd"; done
  for fd in "${fds[@]}"; do cat <&"$fd" >/dev/null; exec {fd}>&-; done
  for _ in $(seq 100); do grep -q "not shown" "$work/library.err" && break; sleep 0.05; done
  contains "$work/library.err" "more messages of the HTTP library not shown"
  shown=$(grep -c 'msg="http: [A-Z]' "$work/library.err" || true)
  untold=$(($(sed -n 's/.*msg="http: \([0-9]*\) more messages.*/\1/p' "$work/library.err" | paste -sd+ -) + 0))
  [ "$shown" -le 20 ] || fail "$shown of the library's messages shown in one second"
  [ $((shown + untold)) -eq 30 ] || { cat "$work/library.err" >&2; fail "$shown shown and $untold told of 30"; }
  stop_exporter "$exporter_pid" TERM
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
echo "ok: $case_name"
