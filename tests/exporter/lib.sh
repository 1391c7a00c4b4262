# SPDX-License-Identifier: Apache-2.0
# Shared by the exporter's test scripts: a work directory, the running
# exporter on a free loopback port, and bounded waits. Every process started
# here is stopped on exit, also on failure.
# shellcheck source=../support/lib.sh
. "$(dirname "${BASH_SOURCE[0]}")/../support/lib.sh"
list_cases_if_asked "${1:-}"
work=$(mktemp -d "${TMPDIR:-/tmp}/exporter-test.XXXXXX")
# Only the jobs still alive (running or stopped) are killed: the number of
# one that was waited for may belong to another program by now.
cleanup() {
  local p
  for p in $(jobs -pr) $(jobs -ps); do kill -KILL "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

[ -n "${CURL:-}" ] || fail "curl is needed"

# log_messages [FILE]: the msg of each logfmt line in FILE (or standard
# input), unquoted, one a line (a line feed inside one shows as \n).
log_messages() {
  perl -ne 'next unless /^ts=\S+ level=\S+ msg=(?:"((?:[^"\\]|\\.)*)"|(\S*))/;
    my $m = defined $1 ? $1 : $2; $m =~ s/\\(["\\])/$1/g; print "$m\n"' "$@"
}

# start_exporter NAME ARGS...: runs the exporter on 127.0.0.1 with port 0
# (the kernel picks a free one); sets exporter_pid and url from the line it
# logs (logfmt or JSON). Its standard error goes to $work/NAME.err, which
# the background shell creates when it gets to it: the wait is for the
# file, then for the line, 20 s at most.
start_exporter() {
  local name=$1; shift
  local log=$work/$name.err
  rm -f "$log"
  "${dies_with_test[@]}" "$EXPORTER" --web.listen-address=127.0.0.1:0 "$@" 2>"$log" &
  exporter_pid=$!
  local port="" i
  for i in $(seq 400); do
    if [ -f "$log" ]; then
      port=$(sed -n -e 's/^ts=[^ ]* level=info msg="listening on 127\.0\.0\.1:\([0-9]*\)"$/\1/p' \
        -e 's/^{"ts":"[^"]*","level":"info","msg":"listening on 127\.0\.0\.1:\([0-9]*\)"}$/\1/p' "$log")
      [ -n "$port" ] && break
    fi
    if ! kill -0 "$exporter_pid" 2>/dev/null; then
      [ -f "$log" ] && cat "$log" >&2
      fail "exporter $name did not start"
    fi
    sleep 0.05
  done
  [ -n "$port" ] || fail "exporter $name did not say where it listens"
  url=http://127.0.0.1:$port
}

# stop_exporter PID SIGNAL: sends it and wants exit 0 within 5 s.
stop_exporter() {
  local pid=$1 sig=$2 i rc=0
  kill "-$sig" "$pid" 2>/dev/null || true  # it may be on its way out already
  for i in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && fail "exporter still runs 5 s after SIG$sig"
  wait "$pid" || rc=$?
  [ "$rc" -eq 0 ] || fail "exporter exited $rc after SIG$sig"
}

get() {  # get URL [CURL ARGS...]: the body on stdout; fails on a transport error
  local u=$1; shift
  "$CURL" -sS --max-time 10 "$@" "$u"
}

wait_for_file() {  # path: up to 10 s
  local i
  for i in $(seq 200); do
    [ -e "$1" ] && return 0
    sleep 0.05
  done
  fail "no $1 after 10 s"
}

# start_prometheus CONFIG: a Prometheus server on a free loopback port, its
# storage in $work; sets prom to its URL. Tried again on another port if
# something took the chosen one meanwhile.
start_prometheus() {
  local config=$1 attempt port pid i
  prom=""
  for attempt in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 12000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue
    "${dies_with_test[@]}" "$PROMETHEUS" --config.file="$config" --storage.tsdb.path="$work/prometheus-data" \
      --web.listen-address="127.0.0.1:$port" --log.level=warn >"$work/prometheus.log" 2>&1 &
    pid=$!
    for i in $(seq 200); do
      kill -0 "$pid" 2>/dev/null || break
      if "$CURL" -sf --max-time 1 "http://127.0.0.1:$port/-/ready" >/dev/null 2>&1; then
        prom=http://127.0.0.1:$port
        return 0
      fi
      sleep 0.1
    done
    kill "$pid" 2>/dev/null || true
  done
  tail -20 "$work/prometheus.log" >&2
  fail "Prometheus did not start"
}

# prom_query PROMQL: the value of its first series, or "" while there is none.
prom_query() {
  "$CURL" -sf --max-time 5 --get --data-urlencode "query=$1" "$prom/api/v1/query" 2>/dev/null |
    "${JQ:-jq}" -r '.data.result[0].value[1] // empty' 2>/dev/null || true
}
