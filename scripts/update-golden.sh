#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Regenerates the golden files: reruns the tests labelled "golden" with
# TARN_UPDATE_GOLDEN=1, which makes each one write its output over the
# golden file it would compare with. Review the result with git diff.
# usage: scripts/update-golden.sh [BUILD_DIR]   (default build/release, built)
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/release}
if [ ! -f "$dir/CTestTestfile.cmake" ]; then
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$dir" -j "$(nproc)" >/dev/null
TARN_UPDATE_GOLDEN=1 ctest --test-dir "$dir" -L golden --no-tests=error --output-on-failure
