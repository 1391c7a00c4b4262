#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Prints the commit of the previous release's tree: the parent of the first
# commit whose debian/changelog names the current version. Fails in a clone
# without that history (a shallow one).
set -euo pipefail
cd "$(dirname "$0")/.."
head_version() { sed -n '1s/^[^ ]* (\([^)]*\)).*/\1/p'; }
newest=$(head_version <debian/changelog)
for commit in $(git log --reverse --format=%H -- debian/changelog); do
  if [ "$(git show "$commit:debian/changelog" | head_version)" = "$newest" ]; then
    git rev-parse --verify -q "$commit^" || { echo "previous-release.sh: $commit has no parent" >&2; exit 1; }
    exit 0
  fi
done
echo "previous-release.sh: no commit brings version $newest into debian/changelog" >&2
exit 1
