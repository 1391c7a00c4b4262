#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Many scrapes at once, on loopback, of an exporter built with
# ThreadSanitizer (scripts/ci/30-threads.sh): scrapes that join the batch
# of a scan under way, gzip and plain answers, HEAD and the landing page,
# then basic-auth checks right and wrong and a reload among them. A report
# of the sanitizer ends the exporter (halt_on_error) and fails this.
# Usage: EXPORTER=... SAMPLES=... CURL=... HTPASSWD=... concurrent_scrapes.sh
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=../../bench/lun_tree.sh
. "$(dirname "$0")/../../bench/lun_tree.sh"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1 exitcode=66 second_deadlock_stack=1}
[ -n "${HTPASSWD:-}" ] || fail "htpasswd is needed (Debian package apache2-utils)"
clients=16

# clients NAME WANT CURL-ARGS...: $clients clients at once, 10 requests
# each; every status must match WANT, an extended regular expression.
clients() {
  local name=$1 want=$2 i pids=()
  shift 2
  for ((i = 0; i < clients; i++)); do
    (
      for _ in 1 2 3 4 5 6 7 8 9 10; do
        code=$("$CURL" -sS --max-time 60 -o /dev/null -w '%{http_code}' "$@") || exit 1
        [[ $code =~ ^($want)$ ]] || { echo "$name: status $code" >&2 && exit 1; }
      done
    ) &
    pids+=($!)
  done
  local bad=0
  for i in "${pids[@]}"; do wait "$i" || bad=1; done
  [ $bad -eq 0 ] || { cat "$work"/*.err >&2; fail "$name: a request failed"; }
}

# no_report NAME: the sanitizer said nothing in the exporter's log.
no_report() {
  if grep -q 'ThreadSanitizer' "$work/$1.err"; then
    cat "$work/$1.err" >&2
    fail "ThreadSanitizer reported in $1"
  fi
}

lun_tree "$SAMPLES/v4-iostat" "$work/tree" 128
# No limit on the scrapes in flight: every one of them is to be served.
start_exporter plain --root "$work/tree" --web.max-requests=0
clients gzip 200 -H 'Accept-Encoding: gzip' "$url/metrics" &
gzip=$!
clients plain 200 "$url/metrics" &
plain=$!
clients head 200 -I "$url/metrics" &
head=$!
clients landing 200 "$url/"
for pid in "$gzip" "$plain" "$head"; do wait "$pid" || fail "concurrent scrapes failed"; done
no_report plain
stop_exporter "$exporter_pid" TERM
no_report plain

printf 'basic_auth_users:\n  prometheus: %s\n' "$("$HTPASSWD" -nbBC 4 prometheus s3cret | cut -d: -f2)" \
  >"$work/web.yml"
start_exporter auth --root "$work/tree" --web.max-requests=0 --web.config.file="$work/web.yml"
# Verified once, so that the guessers' pause does not hold it up.
[ "$(get "$url/metrics" -u prometheus:s3cret -o /dev/null -w '%{http_code}')" = 200 ] || fail "not served"
clients right 200 -u prometheus:s3cret "$url/metrics" &
right=$!
# A guess gets 401, or 429 in its address's pause, or 503 when the
# checks' queue is full.
clients wrong '401|429|503' -u prometheus:wrong --interface 127.0.0.2 "$url/metrics" &
wrong=$!
# A reload swaps the configuration that the checks and connections read.
kill -HUP "$exporter_pid"
clients other-address 200 -u prometheus:s3cret --interface 127.0.0.3 "$url/metrics"
for pid in "$right" "$wrong"; do wait "$pid" || fail "concurrent checks failed"; done
no_report auth
stop_exporter "$exporter_pid" TERM
no_report auth
echo "concurrent scrapes under ThreadSanitizer: no report"
