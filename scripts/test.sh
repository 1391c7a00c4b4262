#!/usr/bin/env bash
# Runs every test: the suite in a release build and again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the further checks
# in scripts/ci/ in name order.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)

run_suite() {  # name, extra cmake args...
  local dir=build/$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs"
}

run_suite release
run_suite sanitize -DTARNISCSITOP_SANITIZE=ON -DTARNISCSITOP_BUILD_BENCH=OFF

for stage in scripts/ci/*.sh; do
  [ -e "$stage" ] || continue
  echo "== $stage"
  bash "$stage"
done
