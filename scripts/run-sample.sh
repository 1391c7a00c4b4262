#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# First run: installs only what building needs (cmake, a compiler, JsonCpp),
# builds the plug-in, luntop and the sample trees without tests, benchmarks
# or the exporter (in build/sample), then shows luntop's table for each
# sample tree, or for the trees named (v4-iostat, v3-infolog): the replay of
# its series of two captures 5 s apart, of which the table with the rates
# between them, the second, is shown.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh build
dir=build/sample
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTARNISCSITOP_BUILD_BENCH=OFF \
  -DTARNISCSITOP_BUILD_EXPORTER=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target luntop sample_trees
trees=("$@")
[ ${#trees[@]} -gt 0 ] || trees=(v4-iostat v3-infolog)
for tree in "${trees[@]}"; do
  echo "== $dir/examples/$tree-series (the second of its two captures)"
  # Samples are set apart by an empty line: the last one has the rates.
  # --interval is only the replay's pace; rates come from the captures' times.
  "$dir/tools/luntop" --root "$dir/examples/$tree-series" --interval 0.1 | awk -v RS= 'END { print }'
  echo
done
echo "More: $dir/tools/luntop --root $dir/examples/v4-iostat-series   (in a terminal: the refreshing view)"
