#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages of the lists named (build: scripts/deps-build.txt,
# what building and running the sample needs; test: scripts/deps.txt,
# everything else that building all and testing need); both when none is
# named. Does nothing when all of it is present. On a fresh machine the
# package lists are empty, so they are updated before installing.
# usage: scripts/install-deps.sh [build] [test]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("$@")
[ ${#lists[@]} -gt 0 ] || lists=(build test)
files=()
for l in "${lists[@]}"; do
  case $l in
  build) files+=("$here/deps-build.txt") ;;
  test) files+=("$here/deps.txt") ;;
  *) echo "install-deps.sh: unknown list $l (build, test)" >&2; exit 2 ;;
  esac
done
mapfile -t pkgs < <(sed 's/#.*//' "${files[@]}" | tr -s ' \t' '\n' | grep -v '^$')
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "missing packages and not root: ${missing[*]}" >&2; exit 1; }
    sudo="sudo"
  fi
  $sudo apt-get update
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
