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
  # shellcheck disable=SC2012 # the names are numbers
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
memory)
  # Readers that never read 4.8 MB answers, each of its own scan, beyond a
  # ceiling of 8 MiB: the readers of the copies held longest are cut (a
  # second after they got them at the earliest), within the row's 5 s, long
  # before the 10 s deadline; the scrapes get through.
  lun_tree "$SAMPLES/v4-iostat" "$work/tree" 2048
  start_exporter memory --root "$work/tree" --web.max-response-memory=8
  attack --attack no-read --connections 8 --addresses 2 --scrapes 30
  closed_at_least 1
  contains "$work/memory.err" "closed connections reading older expositions"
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
flood)
  # A wrong-password flood from 20 addresses over 200 connections, started
  # before the first scrape of a freshly started exporter (nothing cached),
  # at cost 11 (about 0.13 s a check): the guesses in an address's pause get
  # 429 at once instead of filling the queue, and the scraper, whose checks
  # never failed, goes before them: 50 of 50 within 1 s. Each failed check
  # is logged with its address and user.
  [ -n "${HTPASSWD:-}" ] || fail "htpasswd is needed (Debian package apache2-utils)"
  lun_tree "$SAMPLES/v4-iostat" "$work/tree" 64
  printf 'basic_auth_users:\n  prometheus: %s\n' "$("$HTPASSWD" -nbBC 11 prometheus s3cret | cut -d: -f2)" \
    >"$work/web.yml"
  start_exporter flood --root "$work/tree" --web.config.file="$work/web.yml"
  attack --attack bad-passwords --connections 200 --addresses 20 --scrapes 50 --user prometheus --password s3cret
  grep -q 'msg="basic auth failed: wrong user or password" address=127\.0\.0\.[0-9]* user=prometheus$' \
    "$work/flood.err" || fail "no failed check logged with its address and user"
  stop_exporter "$exporter_pid" TERM
  ;;
backoff)
  # After each failed check an address's pause doubles, from 0.1 s up to
  # 3.2 s: a guess sent at once after a 401 gets 429 with the pause left,
  # rounded up to whole seconds, in Retry-After. A passing check ends it.
  [ -n "${HTPASSWD:-}" ] || fail "htpasswd is needed (Debian package apache2-utils)"
  printf 'basic_auth_users:\n  prometheus: %s\n' "$("$HTPASSWD" -nbBC 4 prometheus s3cret | cut -d: -f2)" \
    >"$work/web.yml"
  start_exporter backoff --root "$SAMPLES/v4-iostat" --web.config.file="$work/web.yml"
  # status USER:PASSWORD: the status, then Retry-After when one came.
  status() {
    "$CURL" -sS --max-time 10 -o /dev/null -D "$work/head" -w '%{http_code}' -u "$1" "$url/metrics"
    sed -n 's/^Retry-After: \([0-9]*\).*/ \1/Ip' "$work/head"
  }
  pauses=""
  for _ in 1 2 3 4 5 6 7; do
    [ "$(status prometheus:wrong)" = 401 ] || fail "a guess after its address's pause got no 401"
    got=$(status prometheus:wrong)
    case $got in "429 "*) ;; *) fail "a guess within the pause got $got, not 429 with Retry-After" ;; esac
    pauses="$pauses ${got#429 }"
    sleep "${got#429 }"
  done
  [ "$pauses" = " 1 1 1 1 2 4 4" ] || fail "Retry-After of the pauses:$pauses, wanted 1 1 1 1 2 4 4"
  [ "$(status prometheus:s3cret)" = 200 ] || fail "the right password after the pause was refused"
  [ "$(status prometheus:wrong)" = 401 ] || fail "a guess after a passing check got no 401"
  [ "$(status prometheus:wrong)" = "429 1" ] || fail "the pause did not start again at 0.1 s"
  stop_exporter "$exporter_pid" TERM
  ;;
shared)
  # Slow clients from the scraper's own address (a NAT gateway, a proxy),
  # more than its cap of 64: the one waiting longest for its request, or
  # reading its answer slowly, makes room, and the scrapes get through.
  lun_tree "$SAMPLES/v4-iostat" "$work/tree" 64
  start_exporter shared --root "$work/tree"
  attack --attack slow-headers --from 127.0.0.1 --connections 300 --scrapes 50
  attack --attack slow-body --from 127.0.0.1 --connections 300 --scrapes 50
  attack --attack idle --from 127.0.0.1 --connections 300 --scrapes 50
  contains "$work/shared.err" "closed a connection waiting for its request, to make room at its address's cap"
  grep -q "address=127.0.0.1 connections=64" "$work/shared.err" || fail "the address is not in the line"
  grep -q "more connections refused or closed at their address's cap not shown" "$work/shared.err" ||
    fail "the lines about the cap are not limited"
  stop_exporter "$exporter_pid" TERM
  lun_tree "$SAMPLES/v4-iostat" "$work/big" 2048
  start_exporter shared-readers --root "$work/big"
  # Readers that never read, a few more than the cap: the slowest one
  # makes room. (A flood of complete requests from the scraper's address,
  # each new one waiting for its scan, can still fill it: the attacker here
  # reconnects as fast as it is cut, so a scrape that comes while none of
  # the 64 can go is turned away, and a connection just opened may be
  # closed for the next before its request is in. Nothing at the cap tells
  # a scraper's new connection from the attacker's until it reads its
  # answer. Here that came to at most 1 of 30 in 60 loaded runs, and to 4
  # of 30 on a machine loaded by a whole package build; every one of them
  # was refused before the cap made room, so two thirds getting through
  # still tells the two apart.)
  attack --attack no-read --from 127.0.0.1 --connections 70 --scrapes 30 --allow 10
  contains "$work/shared-readers.err" "closed a connection reading its response slowly, to make room"
  stop_exporter "$exporter_pid" TERM
  ;;
slow-reader)
  # A client that takes 100 kB a second through a 64 KiB receive buffer
  # gets the whole of a 4.8 MB answer, though the server's socket buffer
  # (4 MiB at most) takes so much at once that no write comes for longer
  # than the 10 s deadline; one that takes less than 1 KiB a second is cut
  # once its 10 s are over: read at full speed after 15 s, it finds its
  # answer short.
  lun_tree "$SAMPLES/v4-iostat" "$work/tree" 2048
  start_exporter slow-reader --root "$work/tree"
  "$HOSTILE" --slow-read 100000 "$(port_of)" || fail "the slow reader did not get the whole answer"
  if "$HOSTILE" --slow-read 512 --slow-for 15 "$(port_of)"; then fail "a reader at 512 B/s was served the whole answer"; fi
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
GET /metrics\x00.html HTTP/1.1\r\nHost: a\r\n\r\n|HTTP/1.1 400 Bad Request|closed
GET /metrics HTTP/1.1\r\nHost: a\r\nX-A: b\x7fc\r\n\r\n|HTTP/1.1 400 Bad Request|closed
GET /metrics HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n|HTTP/1.1 400 Bad Request|closed
GET /metrics HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n|HTTP/1.1 501 Not Implemented|closed
GET /metric%%73 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n|HTTP/1.1 200 OK|closed
GET /metrics HTTP/1.0\r\n\r\n|HTTP/1.1 200 OK|closed
GET /metrics HTTP/1.1\r\nHost: 127.0.0.1:9\r\nX-Ok: a\tb\r\n\r\n|HTTP/1.1 200 OK|open
ROWS
  # The library's own answers, which the exporter never sees: as the README
  # lists them, so that a new version of the library that changes one shows.
  # A request line without a space is dropped before any of the exporter's
  # callbacks, and without a line in the log ("silent"; the count of the
  # library's lines beyond 20 a second may come at any time).
  own_lines() { grep -vc 'more messages of the HTTP library not shown' "$work/strict.err" || true; }
  while IFS='|' read -r request logged got; do
    lines=$(own_lines)
    # shellcheck disable=SC2059
    printf "$request" | "$HOSTILE" --raw "$port" >"$work/raw"
    [ "$(paste -sd'|' "$work/raw")" = "$got" ] ||
      fail "$(printf '%q' "$request"): the library's answer is now $(paste -sd' ' "$work/raw")"
    # The library's line, if any, comes before it closes the connection.
    if [ "$logged" = silent ] && [ "$(own_lines)" -ne "$lines" ]; then
      fail "$(printf '%q' "$request"): logged $(tail -n 1 "$work/strict.err")"
    fi
  done <<ROWS
GET\t/metrics\tHTTP/1.1\r\nHost: a\r\n\r\n|silent|closed
HELLO\r\n\r\n|silent|closed
GET\t/metrics HTTP/1.1\r\nHost: a\r\n\r\n|logged|HTTP/1.1 400 Bad Request|closed
GET /metrics\tHTTP/1.1\r\nHost: a\r\n\r\n|logged|HTTP/1.1 400 Bad Request|closed
GET /metrics HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n|logged|HTTP/1.1 400 Bad Request|HTTP/1.1 400 Bad Request|closed
GET /metrics HTTP/1.1\r\nHost: a\r\nContent-Length: 0x5\r\n\r\n|logged|HTTP/1.1 400 Bad Request|HTTP/1.1 400 Bad Request|closed
GET /metrics HTTP/1.1\r\nHost: a\r\nContent-Length: +5\r\n\r\nabcde|logged|HTTP/1.1 400 Bad Request|HTTP/1.1 400 Bad Request|closed
GET /metrics HTTP/1.1\r\nHost: a\r\nContent-Length: 5, 5\r\n\r\nabcde|logged|HTTP/1.1 400 Bad Request|HTTP/1.1 400 Bad Request|closed
GET /metrics HTTP/1.1\r\nHost: a\r\nContent-Length: 18446744073709551616\r\n\r\n|logged|HTTP/1.1 413 Content Too Large|HTTP/1.1 413 Content Too Large|closed
ROWS
  kill -0 "$exporter_pid" || fail "exporter died"
  stop_exporter "$exporter_pid" TERM
  ;;
*) fail "unknown case $case_name" ;;
esac
