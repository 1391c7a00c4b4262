#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Each libFuzzer target for a bounded time, starting from its committed
# corpus (copied: the committed seeds stay as they are). A crash, a
# sanitizer report, a leak or a differential mismatch fails the stage and
# leaves the input in <build>/fuzz/artifacts/ to become a regression seed.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
dir=${TARN_BUILD_ROOT:-build}/fuzz
seconds=${TARN_FUZZ_SECONDS:-60}
targets=(fuzz_parser fuzz_stats fuzz_tree)
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release \
  -DTARNISCSITOP_FUZZ=ON -DTARNISCSITOP_SANITIZE=ON \
  -DTARNISCSITOP_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"
mkdir -p "$dir/artifacts"
for t in "${targets[@]}"; do
  seeds=tests/fuzz/corpus/${t#fuzz_}
  work=$dir/corpus/${t#fuzz_}
  rm -rf "$work" && mkdir -p "$work" && cp "$seeds"/* "$work"/
  t0=$SECONDS
  "$dir/tests/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/$t-" "$work" \
    >"$dir/$t.log" 2>&1 || { tail -n 60 "$dir/$t.log"; echo "$t: finding" >&2; exit 1; }
  echo "$t: $(grep -E '^stat::number_of_executed_units' "$dir/$t.log" | awk '{print $2}') runs, clean ($((SECONDS - t0)) s)"
done
echo "fuzz stage passed ($((SECONDS - start)) s)"
