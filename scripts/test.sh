#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs every test, what CI runs: the suite in a release build and again
# under AddressSanitizer and UndefinedBehaviorSanitizer (the presets of
# CMakePresets.json), and the further checks in scripts/ci/: the suites
# and the stages that run suites one after the other, the CPU-bound checks
# beside them at the lowest priority (their output follows at the end).
# Installs missing Debian packages first (scripts/deps-build.txt and
# scripts/deps.txt).
#
# --quick: the loop for a change. The release build and every test of it
# but those labelled slow (ctest -LE slow); none of scripts/ci/.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
quick=0
case ${1:-} in
  "") ;;
  --quick) quick=1 ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac
bash scripts/install-deps.sh
jobs=$(nproc)

# Each step's status is checked by hand: run_chain's callers test its
# status, and bash then ignores set -e in everything it runs.
run_suite() {  # preset [ctest arguments]
  local preset=$1 t0=$SECONDS
  shift
  echo "== suite: $preset"
  cmake --preset "$preset" || return 1
  cmake --build --preset "$preset" -j "$jobs" || return 1
  ctest --preset "$preset" -j "$jobs" --no-tests=error "$@" || { echo "== suite $preset FAILED"; return 1; }
  echo "== suite $preset passed ($((SECONDS - t0)) s)"
}

run_stage() {  # scripts/ci/NAME.sh
  local t0=$SECONDS
  echo "== $1"
  bash "$1" || { echo "== $1 FAILED"; return 1; }
  echo "== $1 passed ($((SECONDS - t0)) s)"
}

if [ $quick -eq 1 ]; then
  run_suite release -LE slow || exit 1
  echo "== quick loop passed ($((SECONDS - start)) s)"
  exit 0
fi

# Every stage of scripts/ci/ in exactly one of two chains; a new stage that
# neither names stops the gate rather than go unrun. The suites, with tests
# that wait on servers and clocks, run one after the other at the normal
# priority; the CPU-bound checks without any timing run beside them at the
# lowest, so that they take the time the suites leave idle and do not slow
# the suites' tests down.
main=(suite:release scripts/ci/20-valgrind.sh  # valgrind runs the release build's tests
  suite:sanitize scripts/ci/60-i386.sh scripts/ci/50-debian.sh
  scripts/ci/50-golden.sh)  # rewrites the golden files in place: after the Debian stage's copy
background=(scripts/ci/10-static-analysis.sh scripts/ci/12-format.sh scripts/ci/15-spdx.sh
  scripts/ci/62-s390x.sh scripts/ci/30-threads.sh scripts/ci/40-fuzz.sh)
for stage in scripts/ci/*.sh; do
  printf '%s\n' "${main[@]}" "${background[@]}" | grep -qxF "$stage" ||
    { echo "scripts/test.sh: $stage is in no chain" >&2; exit 1; }
done

run_chain() {  # members...: stops at the first that fails
  local m
  for m in "$@"; do
    case $m in
      suite:*) run_suite "${m#suite:}" || return 1 ;;
      *) run_stage "$m" || return 1 ;;
    esac
  done
}

logs=${TARN_BUILD_ROOT:-build}/gate
rm -rf "$logs" && mkdir -p "$logs"
(renice -n 19 -p "$BASHPID" >/dev/null && run_chain "${background[@]}") >"$logs/background.log" 2>&1 &
background_pid=$!
status=0
(run_chain "${main[@]}") || status=1
rc=0
wait "$background_pid" || rc=$?
echo "==== the checks beside the suites: $([ $rc -eq 0 ] && echo passed || echo "FAILED (status $rc)")"
cat "$logs/background.log"
[ $rc -eq 0 ] || status=1
[ $status -ne 0 ] || echo "== all tests passed ($((SECONDS - start)) s)"
exit $status
