#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The simulated fleet, small: fleet.py checks the alerts, their delivery
# once, the exactness of the global store, and stops all it started. Here,
# beside its own verdict: no process of its group outlives it and its work
# directory is gone, after a whole run ("run") and after a SIGTERM in the
# middle of one ("trap").
set -euo pipefail
case=$1; shift
out=$(mktemp "${TMPDIR:-/tmp}/fleet-test.XXXXXX")
trap 'rm -f "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

setsid python3 "$FLEET" --exporter "$EXPORTER" "$@" >"$out" 2>&1 &
leader=$!
if [ "$case" = trap ]; then
  for _ in $(seq 600); do
    grep -q 'driver running' "$out" && break
    kill -0 "$leader" 2>/dev/null || break
    sleep 0.1
  done
  grep -q 'driver running' "$out" || { cat "$out"; fail "the fleet did not come up"; }
  kill -TERM "$leader"
fi
rc=0
wait "$leader" || rc=$?
cat "$out"
for _ in $(seq 100); do
  pgrep -g "$leader" >/dev/null || break
  sleep 0.1
done
left=$(pgrep -g "$leader" -a || true)
[ -z "$left" ] || { kill -KILL -- "-$leader" 2>/dev/null || true; fail "left running: $left"; }
work=$(sed -n 's/.*work directory \(.*\)$/\1/p' "$out")
[ -n "$work" ] || fail "the fleet named no work directory"
[ ! -e "$work" ] || fail "$work left behind"
if [ "$case" = trap ]; then
  [ "$rc" -eq $((128 + 15)) ] || fail "exit $rc after SIGTERM, not 143"
else
  [ "$rc" -eq 0 ] || fail "the fleet failed (exit $rc)"
fi
echo "ok: fleet $case"
