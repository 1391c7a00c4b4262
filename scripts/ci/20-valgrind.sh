#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every test executable of the release build, once each, under valgrind
# memcheck: any invalid access, use of undefined memory or leak fails the
# stage. Tests that loop many times scale down when TARN_UNDER_VALGRIND is
# set; none is left out.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
dir=${TARN_BUILD_ROOT:-build}/release
jobs=$(nproc)
if [ ! -f "$dir/CTestTestfile.cmake" ]; then
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$dir" -j "$jobs"
fi
logs=$dir/valgrind
rm -rf "$logs" && mkdir -p "$logs"

# One line per run: JSON array of the command, JSON array of the test's
# environment, its working directory. Google Test cases of one executable
# collapse into one run of the whole executable. Tests that are scripts
# (packaging, the tool's command line) are left to the other suites: their
# programs are the compiler and the shell.
ctest --test-dir "$dir" --show-only=json-v1 | jq -r --arg build "$(cd "$dir" && pwd)/" '
  .tests[]
  | select(.command[0] | startswith($build))
  | (.properties // []) as $p
  | ([$p[] | select(.name == "ENVIRONMENT") | .value[]]) as $env
  | ([$p[] | select(.name == "WORKING_DIRECTORY") | .value][0] // ".") as $wd
  | .command as $c
  | (if any($c[1:][]; startswith("--gtest_filter="))
     then [$c[0]] + [$c[1:][] | select(startswith("--gtest_") | not)]
     else $c end) as $run
  | [($run | tojson), ($env | tojson), $wd] | @tsv' | sort -u > "$logs/runs.tsv"

count=$(wc -l < "$logs/runs.tsv")
if [ "$count" -eq 0 ]; then
  echo "no tests found in $dir" >&2
  exit 1
fi
echo "-- valgrind: $count runs"

run_one() {  # one line of runs.tsv: command json, env json, working dir
  local cmd envs wd log rc=0
  IFS=$'\t' read -r cmdj envj wd <<<"$1"
  mapfile -t cmd < <(jq -r '.[]' <<<"$cmdj")
  mapfile -t envs < <(jq -r '.[]' <<<"$envj")
  log=$(mktemp "$PWD/$logs/run.XXXXXX")
  (cd "$wd" && env TARN_UNDER_VALGRIND=1 "${envs[@]}" \
     valgrind --quiet --error-exitcode=97 --leak-check=full \
       --errors-for-leak-kinds=definite,indirect,possible --show-leak-kinds=definite,indirect,possible \
       --track-origins=yes --child-silent-after-fork=yes \
       --suppressions="$supp" \
       "${cmd[@]}") >"$log" 2>&1 || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "FAIL (rc=$rc): ${cmd[*]}"
    cat "$log"
    return 1
  fi
  echo "ok ($(basename "${cmd[0]}")${cmd[1]:+ ${cmd[*]:1}})"
}
export -f run_one
export logs
export supp=$PWD/scripts/ci/valgrind.supp

status=0
xargs -d '\n' -P "$jobs" -n 1 bash -c 'run_one "$1"' _ < "$logs/runs.tsv" || status=1
echo "valgrind stage: status $status ($((SECONDS - start)) s)"
exit $status
