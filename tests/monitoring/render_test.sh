#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The checked-in rules.yml, alerts.yml and dashboard.json are what the
# mixin renders to now: an edit of the mixin not rendered, or an edit of a
# rendered file by hand, fails here (run monitoring/render.sh).
set -euo pipefail
monitoring=$1
out=$(mktemp -d "${TMPDIR:-/tmp}/render-test.XXXXXX")
trap 'rm -rf "$out"' EXIT
bash "$monitoring/render.sh" "$out"
rc=0
for f in rules.yml alerts.yml dashboard.json; do
  diff -u "$monitoring/$f" "$out/$f" || { echo "FAIL: monitoring/$f differs from its rendering" >&2; rc=1; }
done
[ "$rc" -eq 0 ] && echo "ok: the rendered files are the checked-in ones"
exit "$rc"
