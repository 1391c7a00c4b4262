#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# piuparts on the Debian packages, in clean bookworm chroots: install and
# purge of each binary package alone, then of the whole set. Builds them
# itself (without the suite).
# Not a CI stage: it needs root, the Debian mirror and several minutes.
# usage: sudo scripts/piuparts.sh [BASE_TGZ]
#   BASE_TGZ: a bookworm minbase tarball to start each chroot from; made
#   with debootstrap when it does not exist (default: a temporary one).
set -euo pipefail
cd "$(dirname "$0")/.."
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
[ "$(id -u)" -eq 0 ] || { echo "piuparts.sh: run as root" >&2; exit 1; }
command -v piuparts >/dev/null || { echo "piuparts.sh: needs piuparts and debootstrap" >&2; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
base=${1:-$work/bookworm.tgz}
if [ ! -s "$base" ]; then
  echo "-- debootstrap bookworm"
  debootstrap --variant=minbase bookworm "$work/chroot" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -20 "$work/debootstrap.log"; exit 1; }
  tar -C "$work/chroot" -czf "$base" .
  rm -rf "$work/chroot"
fi

build() {  # DIR: the tree in DIR/src, built there; the .deb files land in DIR
  (cd "$1/src" && DEB_BUILD_OPTIONS="nocheck parallel=4" dpkg-buildpackage -us -uc -b -j4) >"$1/build.log" 2>&1 ||
    { tail -40 "$1/build.log"; exit 1; }
  rm -f "$1"/*-dbgsym_*.deb
}
echo "-- building this tree's packages"
mkdir -p "$work/new/src"
git ls-files -z --cached --others --exclude-standard | tar -c --null -T - | tar -x -C "$work/new/src"
build "$work/new"
# A repository the chroot can install dependencies from.
(cd "$work/new" && dpkg-scanpackages . /dev/null >Packages 2>/dev/null)

run() {  # SET LOG ARGS...: piuparts with SET's repository, the rest as given
  local set=$1 log=$2
  shift 2
  if piuparts -b "$base" -d bookworm -m "$mirror" --bindmount="$work/$set" \
      --extra-repo="deb [trusted=yes] file://$work/$set ./" "$@" >"$log" 2>&1; then
    echo "PASS: $(grep -c "INFO: PASS:" "$log") piuparts checks passed: $(grep -o "INFO: PASS: .*" "$log" | sed "s/INFO: PASS: //" | paste -sd, -)"
  else
    grep -E '^[0-9:]+ (FAIL|ERROR)' "$log" | head -20
    echo "FAIL (log: $log)"
    status=1
  fi
}
status=0
# The logs stay (PIUPARTS_LOGS, by default a new directory in TMPDIR).
: "${PIUPARTS_LOGS:=$(mktemp -d "${TMPDIR:-/tmp}/piuparts-logs.XXXXXX")}"
echo "logs in $PIUPARTS_LOGS"
for deb in "$work"/new/*.deb; do
  name=$(dpkg-deb -f "$deb" Package)
  echo "-- install, purge: $name"
  run new "$PIUPARTS_LOGS/$name.log" "$deb"
done
echo "-- install, purge: every package"
run new "$PIUPARTS_LOGS/all.log" "$work"/new/*.deb
exit $status
