#!/usr/bin/env bash
# First run: installs only what building needs (cmake, a compiler, JsonCpp),
# builds the plug-in, luntop and the sample trees without tests, benchmarks
# or the exporter (in build/sample), then shows luntop's table once for
# each sample tree, or for the trees named (v4-iostat, v3-infolog).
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
  echo "== examples/$tree"
  "$dir/tools/luntop" --root "$dir/examples/$tree" --count 1 --interval 1
  echo
done
