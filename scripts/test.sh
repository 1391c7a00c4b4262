#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs every test: the suite in a release build and again under
# AddressSanitizer and UndefinedBehaviorSanitizer (the presets of
# CMakePresets.json), then the further checks in scripts/ci/ in name order.
# Installs missing Debian packages first (scripts/deps-build.txt and
# scripts/deps.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
bash scripts/install-deps.sh
jobs=$(nproc)

run_suite() {  # preset
  local t0=$SECONDS
  echo "== suite: $1"
  cmake --preset "$1"
  cmake --build --preset "$1" -j "$jobs"
  ctest --preset "$1" -j "$jobs" --no-tests=error
  echo "== suite $1 passed ($((SECONDS - t0)) s)"
}

run_suite release
run_suite sanitize

for stage in scripts/ci/*.sh; do
  [ -e "$stage" ] || continue
  t0=$SECONDS
  echo "== $stage"
  bash "$stage"
  echo "== $stage passed ($((SECONDS - t0)) s)"
done
echo "== all tests passed ($((SECONDS - start)) s)"
