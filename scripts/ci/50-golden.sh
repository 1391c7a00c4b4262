#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The golden files are what regenerating them gives: fails when
# scripts/update-golden.sh would change any of them, and leaves them as
# they were either way.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
dir=${TARN_BUILD_ROOT:-build}/release
mapfile -t golden < <(git ls-files '*/golden/*')
if [ ${#golden[@]} -eq 0 ]; then
  echo "no golden files" >&2
  exit 1
fi
keep=$(mktemp -d)
trap 'rm -rf "$keep"' EXIT
tar -cf "$keep/golden.tar" "${golden[@]}"
status=0
# Dated back, so that a file no test writes shows.
touch -d @0 "${golden[@]}"
bash scripts/update-golden.sh "$dir" >"$keep/update.log" 2>&1 || { cat "$keep/update.log"; status=1; }
mkdir "$keep/before" && tar -xf "$keep/golden.tar" -C "$keep/before"
for f in "${golden[@]}"; do
  if [ "$(stat -c %Y "$f")" -eq 0 ]; then
    echo "no test labelled golden writes $f" >&2
    status=1
  fi
  diff -u "$keep/before/$f" "$f" || { echo "regenerating changes $f" >&2; status=1; }
done
tar -xf "$keep/golden.tar"
[ $status -eq 0 ] && echo "golden files regenerate unchanged (${#golden[@]} files, $((SECONDS - start)) s)"
exit $status
