#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Hostile clients on loopback, at a small scale: while each attack runs,
# normal scrapes from 127.0.0.1, one every 100 ms, all get 200 within 1 s.
# The attacks come from 127.0.0.2 and up, so that the normal scrapes keep
# their own share of the connections. Also the strict request checks, as
# raw requests. Usage: hostile_test.sh CASE (the environment from CMake).
set -euo pipefail
case_name=$1
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=../../bench/lun_tree.sh
. "$(dirname "$0")/../../bench/lun_tree.sh"

port_of() { echo "${url##*:}"; }

# attack ARGS...: the hostile tool against the running exporter; its
# report in $work/attack.out.
attack() {
  "$HOSTILE" "$@" "$(port_of)" >"$work/attack.out" || { cat "$work/attack.out" >&2; fail "scrapes failed under: $*"; }
  cat "$work/attack.out"
}
# closed_at_least N [before]: the server closed at least N attacking
# connections (before any answer, with "before").
closed_at_least() {
  local n
  if [ "${2:-}" = before ]; then
    n=$(sed -n 's/.*(\([0-9]*\) before any answer).*/\1/p' "$work/attack.out")
  else
    n=$(sed -n 's/.* \([0-9]*\) closed by the server.*/\1/p' "$work/attack.out")
  fi
  [ "${n:-0}" -ge "$1" ] || fail "the server closed ${n:-0} attacking connections, wanted at least $1"
}

case $case_name in
slow)
  # More slow clients than the old connection cap (512), each sending a
  # header line or a body byte every second: they neither fill the server
  # nor outlive the request deadline (10 s; the scrapes run 13 s).
  lun_tree "$SAMPLES/v4-iostat" "$work/tree" 64
  start_exporter slow --root "$work/tree"
  attack --attack slow-headers --connections 600 --addresses 10 --scrapes 130
  closed_at_least 600
  attack --attack slow-body --connections 100 --addresses 2 --scrapes 130
  closed_at_least 100
  stop_exporter "$exporter_pid" TERM
  ;;
idle)
  # Idle connections beyond the old cap; then one address that opens more
  # than its share: the rest are closed at once.
  lun_tree "$SAMPLES/v4-iostat" "$work/tree" 64
  start_exporter idle --root "$work/tree"
  attack --attack idle --connections 600 --addresses 10 --scrapes 20
  attack --attack idle --connections 200 --addresses 1 --scrapes 20
  closed_at_least 136 before
  stop_exporter "$exporter_pid" TERM
  ;;
limits)
  # Open-file limits that cannot be raised far enough: half of each is
  # served, said at start, and that many connections are held at once
  # while the scrapes get through. The limits count from the descriptors
  # this test was started with, which the exporter inherits.
  lun_tree "$SAMPLES/v4-iostat" "$work/tree" 64
  inherited=$(($(ls /proc/self/fd | wc -l) - 4))
  for limit in 64 200 4096; do
    limit=$((limit + inherited))
    printf '#!/bin/sh\nulimit -n %d && exec "%s" "$@"\n' "$limit" "$EXPORTER" >"$work/low-limit"
    chmod +x "$work/low-limit"
    EXPORTER=$work/low-limit start_exporter "low-$limit" --root "$work/tree"
    half=$((limit / 2))
    contains "$work/low-$limit.err" "the open-file limit allows $half connections per listener, not 8192"
    # One place for the scrape, the rest idle, 60 to an address.
    "$HOSTILE" --attack idle --connections $((half - 1)) --addresses $(((half + 59) / 60)) --scrapes 10 \
      "$(port_of)" >"$work/attack.out" || { cat "$work/attack.out" >&2; fail "scrapes failed at limit $limit"; }
    cat "$work/attack.out"
    grep -q ' 0 closed by the server' "$work/attack.out" || fail "idle connections were closed at limit $limit"
    if grep -qi 'too many open files' "$work/low-$limit.err"; then fail "out of descriptors at limit $limit"; fi
    stop_exporter "$exporter_pid" TERM
  done
  ;;
no-read)
  # Clients that never read a large answer: each holds its connection, not
  # one of the four scrape slots.
  lun_tree "$SAMPLES/v4-iostat" "$work/tree" 2048
  start_exporter no-read --root "$work/tree" --web.max-requests=4
  attack --attack no-read --connections 40 --addresses 2 --scrapes 30
  stop_exporter "$exporter_pid" TERM
  ;;
passwords)
  # Guesses at the password from two addresses, with a cost that takes a
  # pool thread about 0.2 s per check: the scraper with the right password
  # is checked once and then served from the cache of verified credentials.
  [ -n "${HTPASSWD:-}" ] || fail "htpasswd is needed (Debian package apache2-utils)"
  lun_tree "$SAMPLES/v4-iostat" "$work/tree" 64
  printf 'basic_auth_users:\n  prometheus: %s\n' "$("$HTPASSWD" -nbBC 12 prometheus s3cret | cut -d: -f2)" \
    >"$work/web.yml"
  start_exporter passwords --root "$work/tree" --web.config.file="$work/web.yml"
  attack --attack bad-passwords --connections 100 --addresses 2 --passwords 2000 --scrapes 40 \
    --user prometheus --password s3cret
  "$HOSTILE" --scrapes 1 --user prometheus --password wrong "$(port_of)" >/dev/null &&
    fail "a wrong password was served"
  stop_exporter "$exporter_pid" TERM
  ;;
strict)
  start_exporter strict --root "$SAMPLES/v4-iostat"
  port=$(port_of)
  # request (printf format) | the one status line wanted | closed after it
  while IFS='|' read -r request status closed; do
    # shellcheck disable=SC2059
    printf "$request" | "$HOSTILE" --raw "$port" >"$work/raw"
    want=$(printf '%s\n%s\n' "$status" "$closed")
    [ "$(cat "$work/raw")" = "$want" ] ||
      fail "$(printf '%q' "$request"): got $(paste -sd' ' "$work/raw"), wanted $status then $closed"
  done <<ROWS
GET /metrics HTTP/1.1\r\n\r\n|HTTP/1.1 400 Bad Request|closed
GET /metrics HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n|HTTP/1.1 400 Bad Request|closed
GET /metrics HTTP/1.1\r\nHost: a b\r\n\r\n|HTTP/1.1 400 Bad Request|closed
GET /metrics HTTP/1.1\r\nHost: a\r\nX-A : b\r\n\r\n|HTTP/1.1 400 Bad Request|closed
GET /metrics HTTP/1.1\r\nHost: a\r\nX-A: b\rc\r\n\r\n|HTTP/1.1 400 Bad Request|closed
GET /metrics HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab|HTTP/1.1 400 Bad Request|closed
POST /metrics HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab|HTTP/1.1 400 Bad Request|closed
GET /metrics HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: foo\r\n\r\n|HTTP/1.1 501 Not Implemented|closed
POST /metrics HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n1\r\nx\r\n0\r\n\r\n|HTTP/1.1 405 Method Not Allowed|closed
GET /metrics HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n|HTTP/1.1 400 Bad Request|closed
GET http://127.0.0.1:$port/metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n|HTTP/1.1 200 OK|closed
GET HTTP://127.0.0.1:$port HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n|HTTP/1.1 200 OK|closed
GET /metrics%%00.html HTTP/1.1\r\nHost: a\r\n\r\n|HTTP/1.1 400 Bad Request|closed
GET /metric%%73 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n|HTTP/1.1 200 OK|closed
GET /metrics HTTP/1.0\r\n\r\n|HTTP/1.1 200 OK|closed
GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:9\r\nX-Ok: a\tb\r\n\r\n|HTTP/1.1 200 OK|open
ROWS
  kill -0 "$exporter_pid" || fail "exporter died"
  stop_exporter "$exporter_pid" TERM
  ;;
*) fail "unknown case $case_name" ;;
esac
