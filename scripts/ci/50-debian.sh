#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian packages: built with dpkg-buildpackage from a copy of the tree
# (it writes the .deb files beside the source; the build runs the suite),
# built again elsewhere and later without the suite, which must give the
# same bytes, checked with lintian, installed with apt, used from the
# installed files (debian/tests through autopkgtest: luntop, the exporter,
# hosts built with pkg-config and with find_package), then purged; nothing
# of them may be left. No package holds or names libtarniscsiep.so.6: on an
# appliance the plug-in opens the maker's copy, elsewhere it does without.
# Installs and purges packages, so it runs as root (or through sudo), and
# refuses to touch packages that were installed before.
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD

packages=(libtarniscsitop1 libtarniscsitop-dev tarniscsitop-tools tarniscsitop-exporter)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=/usr/lib/$multiarch
default_file=/etc/default/tarniscsitop-exporter
# A stand-in for an appliance's library directory (see the appliance check
# below).
appliance_conf=/etc/ld.so.conf.d/00-tarniscsitop-ci-appliance.conf

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "50-debian: needs root or sudo to install packages" >&2; exit 1; }
  sudo=sudo
fi

fail() { echo "FAIL: $*" >&2; exit 1; }
installed() {
  local status
  status=$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null) || return 1
  [ -n "$status" ] && [ "$status" != not-installed ]
}
apt() { $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 -y -q "$@"; }

# dpkg's database is the machine's: one run of this stage at a time.
lockdir=/run/lock
[ -d "$lockdir" ] || lockdir=/tmp
exec 9>"$lockdir/tarniscsitop-debian-stage.lock"
flock 9

for p in "${packages[@]}"; do
  ! installed "$p" || fail "$p is installed already; this stage installs and purges the packages itself"
done

work=$(mktemp -d)
chmod 755 "$work"  # apt reads local .deb files as its unprivileged user
cleanup() {
  if [ -e "$appliance_conf" ]; then $sudo rm -f "$appliance_conf"; $sudo ldconfig; fi
  local left=()
  for p in "${packages[@]}"; do ! installed "$p" || left+=("$p"); done
  [ ! -e "$default_file.dpkg-bak" ] || $sudo rm -f "$default_file.dpkg-bak"
  [ ${#left[@]} -eq 0 ] || apt purge "${left[@]}" >/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The packages' version is the project's: a changelog that disagrees stops
# the build.
sh debian/check-version || fail "debian/check-version rejects the tree"
mkdir -p "$work/skew/debian"
sed 's/^\(project(tarniscsitop VERSION \)[0-9.]*/\199.0.0/' CMakeLists.txt >"$work/skew/CMakeLists.txt"
cp debian/changelog "$work/skew/debian/"
! sh debian/check-version "$work/skew" 2>/dev/null || fail "debian/check-version accepts a version skew"

echo "-- building the packages"
# Both copies of the tree now, so that the two builds compared below are of
# the same source, whatever changes in the checkout meanwhile.
again=$work/rebuilt-in-a-directory-of-another-length
mkdir -p "$work/src" "$again/src"
git ls-files -z --cached --others --exclude-standard | tar -c --null -T - | tar -x -C "$work/src"
(cd "$work/src" && tar -c .) | tar -x -C "$again/src"
t0=$SECONDS
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4  # a shared machine
(cd "$work/src" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b -j"$jobs") >"$work/build.log" 2>&1 ||
  { tail -60 "$work/build.log"; fail "dpkg-buildpackage"; }
grep -E '^[0-9]+% tests passed' "$work/build.log" || fail "the package build ran no tests"
# Warnings stay warnings in the package build (dpkg-buildflags' own
# -Werror=format-security aside).
! grep -qE -- '-Werror( |$)' "$work/build.log" || fail "the package build turns warnings into errors"
echo "built and tested in $((SECONDS - t0)) s"
debs=()
for p in "${packages[@]}"; do
  deb=$(compgen -G "$work/${p}_*.deb") || fail "no package $p built"
  debs+=("$deb")
done

echo "-- the same source built again, elsewhere and later, gives the same packages"
# A longer directory name, another umask and time zone, after the first
# build; without the suite, which must not change what is packaged.
t0=$SECONDS
(cd "$again/src" && umask 002 && TZ=Pacific/Kiritimati DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
  dpkg-buildpackage -us -uc -b -j"$jobs") >"$again/build.log" 2>&1 ||
  { tail -60 "$again/build.log"; fail "dpkg-buildpackage (second build)"; }
! grep -qE '^[0-9]+% tests passed' "$again/build.log" || fail "DEB_BUILD_OPTIONS=nocheck still runs the suite"
differ=0
for deb in "$work"/*.deb; do
  other=$again/${deb##*/}
  [ -f "$other" ] || fail "the second build made no ${deb##*/}"
  cmp -s "$deb" "$other" && continue
  differ=1
  diffoscope --text - "$deb" "$other" | head -200 || true
done
[ "$(ls "$again"/*.deb | wc -l)" -eq "$(ls "$work"/*.deb | wc -l)" ] || fail "the builds made different sets of packages"
[ $differ -eq 0 ] || fail "the two builds differ"
echo "$(ls "$work"/*.deb | wc -l) packages bit-identical ($((SECONDS - t0)) s)"
rm -rf "$again"

echo "-- the symbols file holds the library to its entry points"
# Each change must fail dh_makeshlibs, as it fails the package build.
syms=$work/src/debian/libtarniscsitop1.symbols
cp "$syms" "$work/symbols"
for change in "an exported symbol the file lacks" "a listed symbol the library lacks"; do
  case $change in
    "an exported symbol the file lacks") grep -v '^ _Z8ReadInfoPKcPci@Base ' "$work/symbols" >"$syms" ;;
    "a listed symbol the library lacks") { cat "$work/symbols"; echo ' _Z7Removedv@Base 1.0.0~'; } >"$syms" ;;
  esac
  cmp -s "$syms" "$work/symbols" && fail "the symbols file did not change for: $change"
  if (cd "$work/src" && dh_makeshlibs -plibtarniscsitop1 -- -c4) >/dev/null 2>&1; then
    fail "the build accepts $change"
  fi
done
cp "$work/symbols" "$syms"
(cd "$work/src" && dh_makeshlibs -plibtarniscsitop1 -- -c4) >/dev/null 2>&1 ||
  fail "dh_makeshlibs fails on the unchanged symbols file"

echo "-- lintian"
# Overrides live in debian/*.lintian-overrides, each with its reason, and
# none hides an error. The overridden tags are shown too (O:); with
# --show-overrides lintian's exit status counts them, so the verdict comes
# from a second run.
lintian -I -E --pedantic --show-overrides "$work"/*.deb 2>&1 | grep -v '^running with root privileges' || true
lintian --pedantic --fail-on error,warning "$work"/*.deb >/dev/null 2>&1 || fail "lintian reports errors or warnings"
# The overrides hide nothing worse than pedantic and informational tags.
lintian --pedantic --no-override --fail-on error,warning "$work"/*.deb >/dev/null 2>&1 ||
  { lintian -E --pedantic --no-override "$work"/*.deb | grep -E '^[EW]:' || true; fail "lintian reports errors or warnings without the overrides"; }
for f in debian/*.lintian-overrides; do
  awk -v f="$f" '/^#/ { said = 1; next } /^[[:space:]]*$/ { next }
    { if (!said) { print f ": no reason given for: " $0; bad = 1 } said = 0 } END { exit bad }' "$f" ||
    fail "an override without its reason"
  sed -n 's/^\([a-z0-9][a-z0-9-]*\).*/\1/p' "$f" | while read -r tag; do
    ! lintian-explain-tags "$tag" 2>/dev/null | grep -q 'Visibility: error' || fail "$f overrides the error $tag"
  done
done
# Nothing is added to the loader's configuration.
for deb in "${debs[@]}"; do
  ! dpkg-deb -c "$deb" | grep -F ' ./etc/ld.so.conf' || fail "${deb##*/} configures the loader"
done
# luntop alone pulls in none of the exporter's libraries.
tools_deps=$(dpkg-deb -f "$work"/tarniscsitop-tools_*.deb Depends)
! grep -E 'gnutls|microhttpd|yaml-cpp|zlib' <<<"$tools_deps" || fail "tarniscsitop-tools depends on $tools_deps"
# Nothing of the maker's library is shipped or depended on.
for deb in "${debs[@]}"; do
  ! dpkg-deb -c "$deb" | grep -F libtarniscsiep || fail "${deb##*/} holds a libtarniscsiep"
  ! dpkg-deb -f "$deb" Depends Pre-Depends Recommends Provides | grep -F libtarniscsiep ||
    fail "${deb##*/} names libtarniscsiep in its relations"
done
# Files of /usr/share are the same on every architecture: the binary
# sample reports are not among them.
! dpkg-deb -c "$work"/tarniscsitop-tools_*.deb | grep -E '\./usr/share/.*/iostat$' ||
  fail "binary reports under /usr/share"

# Whatever the packages hold and the machine did not have before must be
# gone after the purge.
for deb in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done |
  sed 's|^\./|/|; s|/$||' | grep -v '^/\?$' | sort -u >"$work/contents"
while read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || echo "$path"
done <"$work/contents" >"$work/new-paths"
echo "$(wc -l <"$work/new-paths") paths of the packages are new to this machine"
# Left out: man-db's cache of formatted pages (systemd-analyze verify reads
# the unit's Documentation= page through man), which man-db expires itself.
leftovers() {  # paths under the system's directories whose names are ours
  $sudo find /etc /usr /var /opt /lib -path /var/cache/man -prune -o \
    \( -name '*tarniscsi*' -o -name 'luntop*' \) -print 2>/dev/null | sort
}
leftovers >"$work/before"

echo "-- installing"
apt install "${debs[@]}" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "apt-get install"; }
for p in "${packages[@]}"; do installed "$p" || fail "$p not installed"; done

echo "-- the exporter's unit and its defaults"
unit=/lib/systemd/system/tarniscsitop-exporter.service
systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"
# Installing opens no port: the unit is left for an operator to enable.
! compgen -G "/etc/systemd/system/*.wants/tarniscsitop-exporter.service" || fail "the unit was enabled on install"
dpkg-query -W -f='${Conffiles}\n' tarniscsitop-exporter | grep -F ' /etc/default/tarniscsitop-exporter ' >/dev/null ||
  fail "/etc/default/tarniscsitop-exporter is not a conffile of tarniscsitop-exporter"
# Reloading needs no program outside the packages and the essential set
# (procps' /bin/kill is neither).
reload=$(sed -n 's/^ExecReload=[-@:+!]*\([^ ]*\).*/\1/p' "$unit")
[ -n "$reload" ] || fail "the unit has no ExecReload"
case $reload in /*) ;; *) fail "ExecReload runs $reload through the search path" ;; esac
owner=""
for path in "$reload" "$(realpath "$reload")"; do  # dpkg knows either name under a merged /usr
  [ -n "$owner" ] || owner=$(dpkg-query -S "$path" 2>/dev/null | grep -v '^diversion ' | sed -n '1s/:.*//p') || true
done
[ "$(dpkg-query -W -f='${Essential}' "$owner" 2>/dev/null)" = yes ] || printf '%s\n' "${packages[@]}" | grep -qx "$owner" ||
  fail "ExecReload runs $reload of ${owner:-no package}, which the packages do not depend on"

echo "-- luntop reads a tree with its own scan: no plug-in, no maker's library, nothing preloaded"
# The plug-in has no RUNPATH: it is found where the loader's configuration
# says; off the appliance it reads the target core's version itself.
readelf -d "$libdir/libtarniscsitop.so.1" | grep -E 'RPATH|RUNPATH' && fail "the plug-in carries a search path"
readelf -d "$libdir/libtarniscsitop.so.1" | grep -F libtarniscsiep && fail "the plug-in links libtarniscsiep"
examples=/usr/share/doc/tarniscsitop-tools/examples
v4_examples=$libdir/tarniscsitop/examples
for tree in "$examples/v3-infolog" "$v4_examples/v4-iostat"; do
  LD_DEBUG=libs luntop --root "$tree" --format json >"$work/luntop.json" 2>"$work/luntop.debug" ||
    { cat "$work/luntop.json"; grep -v 'LD_DEBUG\|^ *[0-9]*:	*$' "$work/luntop.debug" | tail; fail "luntop --root $tree"; }
  [ "$(jq '[.[] | select(.backstore != null)] | length' "$work/luntop.json")" -gt 0 ] || fail "luntop found no LUN in $tree"
  sed -n 's/.*calling init: //p' "$work/luntop.debug" | xargs -r realpath | sort -u >"$work/loaded"
  ! grep -E 'libtarniscsitop|libtarniscsiep|replay' "$work/loaded" ||
    fail "luntop loaded a plug-in, a maker's library or a replay library for --root"
done

echo "-- autopkgtest on the installed packages"
t0=$SECONDS
autopkgtest -B "$work/src" -- null >"$work/autopkgtest.log" 2>&1 || { cat "$work/autopkgtest.log"; fail "autopkgtest"; }
sed -n '/@@@@ summary/,$p' "$work/autopkgtest.log"
echo "autopkgtest took $((SECONDS - t0)) s"
testbed=$(bash "$src/tests/package/build-testbed.sh" "$work/testbed")
host_step() {  # STEP WORKDIR: one step of tests/package against /usr
  TARN_INSTALLED_PREFIX=/usr TARN_WORK="$2" TARN_SRC="$src/tests/package" \
    TARN_LIBDIR="lib/$multiarch" TARN_INCLUDEDIR=include \
    TARN_VERSION="$(dpkg-query -W -f='${Version}' libtarniscsitop1)" TARN_SOVERSION=1 \
    TARN_TESTBED="$testbed" \
    bash tests/package/PackageTest.sh "$1" || fail "host step $1 ($2)"
}

echo "-- on an appliance the maker's function is the one called"
# A maker's libtarniscsiep.so.6 in a directory of the loader's
# configuration, which says 4 whatever the version file says: the installed
# plug-in, loaded by luntop --plugin as the host loads it, on the binary
# sample whose version file says 3 (the test bed stands it in for /config)
# must show what the sample shows, which the text path could not (the tree
# has no info_log).
mkdir "$work/appliance"
echo 'int TARNiSCSIGetLioVersion(void) { return 4; }' >"$work/appliance/lio.c"
cc -shared -fPIC -Wl,-soname,libtarniscsiep.so.6 "$work/appliance/lio.c" -o "$work/appliance/libtarniscsiep.so.6"
echo "$work/appliance" | $sudo tee "$appliance_conf" >/dev/null
$sudo ldconfig
cp -r "$v4_examples/v4-iostat" "$work/appliance/tree"
echo "Target Engine Core ConfigFS Infrastructure v3.0.0 on Linux" >"$work/appliance/tree/target/version"
plugin=$libdir/libtarniscsitop.so.1
LD_PRELOAD=$testbed TARN_TESTBED_ROOT=$v4_examples/v4-iostat luntop --plugin "$plugin" --format json \
  >"$work/appliance/want.json" || fail "luntop on the v4 sample"
LD_PRELOAD=$testbed TARN_TESTBED_ROOT=$work/appliance/tree LD_DEBUG=libs luntop --plugin "$plugin" --format json \
  >"$work/appliance/got.json" 2>"$work/appliance/debug" || fail "luntop beside the maker's library"
cmp -s "$work/appliance/want.json" "$work/appliance/got.json" ||
  { diff "$work/appliance/want.json" "$work/appliance/got.json" | head -20; fail "luntop did not take the maker's version"; }
sed -n 's/.*calling init: //p' "$work/appliance/debug" | xargs -r realpath | grep -qxF "$work/appliance/libtarniscsiep.so.6" ||
  fail "luntop did not load the maker's library"
# Hosts built against the packages run there as well.
for step in pkgconfig cmake; do host_step "$step" "$work/appliance-host-$step"; done
$sudo rm -f "$appliance_conf"
$sudo ldconfig

echo "-- purging"
apt purge "${packages[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "apt-get purge"; }
for p in "${packages[@]}"; do ! installed "$p" || fail "$p still installed"; done
while read -r path; do
  [ ! -e "$path" ] && [ ! -L "$path" ] || echo "left: $path"
done <"$work/new-paths" | tee "$work/left"
[ ! -s "$work/left" ] || fail "the purge left files of the packages"
leftovers >"$work/after"
comm -13 "$work/before" "$work/after" | sed 's/^/left: /' | tee "$work/left"
[ ! -s "$work/left" ] || fail "the purge left files named after the packages"
! ldconfig -p | grep libtarniscsiep || fail "the loader's cache still knows libtarniscsiep.so.6"
! getent passwd | grep -i tarniscsi || fail "a user of the packages is left"
echo "debian stage passed"
