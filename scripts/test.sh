#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs every test, what CI runs: the suite in a release build and again
# under AddressSanitizer and UndefinedBehaviorSanitizer (the presets of
# CMakePresets.json), and the further checks in scripts/ci/. Stages that
# share nothing run side by side, each chain in name order; their output
# is shown chain by chain as each ends. Installs missing Debian packages
# first (scripts/deps-build.txt and scripts/deps.txt).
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

run_suite() {  # preset [ctest arguments]
  local preset=$1 t0=$SECONDS
  shift
  echo "== suite: $preset"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" --no-tests=error "$@"
  echo "== suite $preset passed ($((SECONDS - t0)) s)"
}

run_stage() {  # scripts/ci/NAME.sh
  local t0=$SECONDS
  echo "== $1"
  bash "$1"
  echo "== $1 passed ($((SECONDS - t0)) s)"
}

if [ $quick -eq 1 ]; then
  run_suite release -LE slow
  echo "== quick loop passed ($((SECONDS - start)) s)"
  exit 0
fi

# Every stage of scripts/ci/ in exactly one chain; a new stage that no
# chain names stops the gate rather than go unrun.
chain_release=(suite:release scripts/ci/20-valgrind.sh)      # valgrind runs the release build's tests
chain_sanitize=(suite:sanitize)
chain_checks=(scripts/ci/10-static-analysis.sh scripts/ci/12-format.sh scripts/ci/15-spdx.sh
  scripts/ci/62-s390x.sh scripts/ci/30-threads.sh scripts/ci/40-fuzz.sh)
chain_i386=(scripts/ci/60-i386.sh)
# Copies the tree at its start; installs and purges the packages.
chain_debian=(scripts/ci/50-debian.sh)
# Rewrites the golden files in place, so it runs once the others are done.
last=(scripts/ci/50-golden.sh)
chains=(release sanitize checks i386 debian)

named=("${last[@]}")
for c in "${chains[@]}"; do
  declare -n members="chain_$c"
  named+=("${members[@]}")
  unset -n members
done
for stage in scripts/ci/*.sh; do
  printf '%s\n' "${named[@]}" | grep -qxF "$stage" || { echo "scripts/test.sh: $stage is in no chain" >&2; exit 1; }
done

run_chain() {  # members...
  local m
  for m in "$@"; do
    case $m in
      suite:*) run_suite "${m#suite:}" ;;
      *) run_stage "$m" ;;
    esac
  done
}

logs=${TARN_BUILD_ROOT:-build}/gate
rm -rf "$logs" && mkdir -p "$logs"
declare -A pids
for c in "${chains[@]}"; do
  declare -n members="chain_$c"
  (run_chain "${members[@]}") >"$logs/$c.log" 2>&1 &
  pids[$c]=$!
  unset -n members
done
status=0
for c in "${chains[@]}"; do
  rc=0
  wait "${pids[$c]}" || rc=$?
  echo "==== chain $c: $([ $rc -eq 0 ] && echo passed || echo "FAILED (status $rc)") at $((SECONDS - start)) s"
  cat "$logs/$c.log"
  [ $rc -eq 0 ] || status=1
done
if [ $status -eq 0 ]; then
  run_chain "${last[@]}"
  echo "== all tests passed ($((SECONDS - start)) s)"
fi
exit $status
