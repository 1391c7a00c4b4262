#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# clang-tidy (checks in .clang-tidy) and cppcheck over our own code: src/,
# platform/, tools/. Any finding fails the stage; suppressions stand next to
# the code (NOLINT with a reason) or in cppcheck-suppressions.txt.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
jobs=$(nproc)
dir=${TARN_BUILD_ROOT:-build}/analysis

# A configure-only tree gives both tools the real flags and include paths.
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null

mapfile -t sources < <(git ls-files 'src/*.cpp' 'platform/*.cpp' 'tools/*.cpp')
if [ ${#sources[@]} -eq 0 ]; then
  echo "no sources to analyse" >&2
  exit 1
fi

echo "-- clang-tidy on ${#sources[@]} files"
printf '%s\n' "${sources[@]}" |
  xargs -P "$jobs" -n 1 clang-tidy -p "$dir" --quiet 2>&1 |
  grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' > "$dir/clang-tidy.log" || true
# clang-tidy exits non-zero on any warning-as-error, but xargs only reports
# that as 123; the log is the clearer signal.
status=0
if grep -q -E '(warning|error):' "$dir/clang-tidy.log"; then
  cat "$dir/clang-tidy.log"
  echo "clang-tidy: findings above" >&2
  status=1
fi

echo "-- cppcheck"
# Given the files and include paths directly: a project file would bring
# the tests' sources in too.
mkdir -p "$dir/cppcheck"
cppcheck --quiet --error-exitcode=1 --inline-suppr \
  --enable=warning,style,performance,portability --std=c++17 --language=c++ --library=posix --library=scripts/ci/cppcheck.cfg \
  -I include -I src -I platform/tarniscsiep --include=scripts/ci/cppcheck-defs.h \
  --suppressions-list=scripts/ci/cppcheck-suppressions.txt \
  -j "$jobs" --cppcheck-build-dir="$dir/cppcheck" "${sources[@]}" || { echo "cppcheck: findings above" >&2; status=1; }

[ $status -eq 0 ] && echo "static analysis clean ($((SECONDS - start)) s)"
exit $status
