#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# System calls per LUN of each scan and of the floor: strace counts a run of
# 1 and a run of 11 scans over the same tree; the difference is 10 scans.
# usage: bench/count-syscalls.sh BUILD_DIR [LUNS]
set -euo pipefail
bench=${1:?build directory}/bench/bench_scan
luns=${2:-512}
command -v strace >/dev/null || { echo "strace is needed" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
total() {  # kind version scans
  strace -f -c -o "$out" "$bench" "--scans=$1,$2,$luns,$3" >/dev/null
  awk '$NF == "total" {print $4}' "$out"
}
printf '%-8s %-8s %s\n' source scan calls_per_lun
for version in 4 3; do
  for kind in floor records json; do
    one=$(total "$kind" "$version" 1)
    eleven=$(total "$kind" "$version" 11)
    printf '%-8s %-8s %s\n' "v$version" "$kind" "$(awk -v a="$one" -v b="$eleven" -v l="$luns" 'BEGIN {printf "%.2f", (b - a) / 10 / l}')"
  done
done
