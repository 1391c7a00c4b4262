#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The concurrency test under ThreadSanitizer: both entry points from eight
# threads at once on one tree, and the exporter under many scrapes at once
# (tests/exporter/concurrent_scrapes.sh). A data race anywhere in the
# library, the platform stand-in, the test bed or the exporter fails the
# stage.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
dir=${TARN_BUILD_ROOT:-build}/tsan
flags="-fsanitize=thread -g -O1"
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread \
  -DTARNISCSITOP_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target hardening_concurrency tarniscsitop_exporter sample_trees
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
"$dir/tests/hardening/hardening_concurrency"
# Bounded: its exit trap ends the exporters it started when time is up.
EXPORTER=$dir/tools/exporter/tarniscsitop_exporter SAMPLES=$dir/examples CURL=$(command -v curl) \
  HTPASSWD=$(command -v htpasswd) timeout --kill-after=10 300 bash tests/exporter/concurrent_scrapes.sh
echo "thread sanitizer stage passed ($((SECONDS - start)) s)"
