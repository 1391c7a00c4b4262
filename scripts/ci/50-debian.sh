#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian packages: built with dpkg-buildpackage from a copy of the tree
# (it writes the .deb files beside the source; the build runs the suite),
# built again elsewhere and later without the suite, which must give the
# same bytes, checked with lintian, installed with apt, used from the
# installed files (debian/tests through autopkgtest: luntop, the exporter,
# hosts built with pkg-config and with find_package), then purged; nothing
# of them may be left. Then an upgrade from the packages of the previous
# release keeps an operator's change of the exporter's default file.
# Installs and purges packages, so it runs as root (or through sudo), and
# refuses to touch packages that were installed before.
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD

packages=(libtarniscsitop1 libtarniscsitop-dev tarniscsitop-tools tarniscsitop-exporter libtarniscsiep6-standin)
# What an appliance installs to declare its own library (see README.md).
appliance_pkg=libtarniscsiep6-appliance
# The previous release's packages, for the upgrade.
old_packages=(libtarniscsitop1 libtarniscsitop-dev tarniscsitop-tools libtarniscsiep6-standin)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=/usr/lib/$multiarch
default_file=/etc/default/tarniscsitop-exporter
# A stand-in for an appliance's library path, configured ahead of the
# stand-in's (see the appliance check below).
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

for p in "${packages[@]}" "$appliance_pkg"; do
  ! installed "$p" || fail "$p is installed already; this stage installs and purges the packages itself"
done

work=$(mktemp -d)
chmod 755 "$work"  # apt reads local .deb files as its unprivileged user
cleanup() {
  if [ -e "$appliance_conf" ]; then $sudo rm -f "$appliance_conf"; $sudo ldconfig; fi
  local left=()
  for p in "${packages[@]}" "$appliance_pkg"; do ! installed "$p" || left+=("$p"); done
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
mkdir "$work/src"
git ls-files -z --cached --others --exclude-standard | tar -c --null -T - | tar -x -C "$work/src"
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
again=$work/rebuilt-in-a-directory-of-another-length
mkdir -p "$again/src"
git ls-files -z --cached --others --exclude-standard | tar -c --null -T - | tar -x -C "$again/src"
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
# The packages linked with the platform library depend on its virtual package.
grep -qE '(^|, )libtarniscsiep6(,|$)' <<<"$(dpkg-deb -f "$work"/libtarniscsitop1_*.deb Depends)" ||
  fail "libtarniscsitop1 does not depend on libtarniscsiep6"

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

echo "-- luntop reads a tree with its own scan: no plug-in, nothing preloaded"
examples=/usr/share/doc/tarniscsitop-tools/examples
LD_DEBUG=libs luntop --root "$examples/v3-infolog" --format json >"$work/luntop.json" 2>"$work/luntop.debug" ||
  { cat "$work/luntop.json"; grep -v 'LD_DEBUG\|^ *[0-9]*:	*$' "$work/luntop.debug" | tail; fail "luntop --root"; }
grep -q '"backstore" : "epio_0"' "$work/luntop.json" || { cat "$work/luntop.json"; fail "luntop --root: no LUN"; }
! grep -E 'calling init: .*(libtarniscsitop|libtarniscsiep|replay)' "$work/luntop.debug" ||
  fail "luntop loaded a plug-in or a replay library for --root"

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

echo "-- the stand-in gives way to an appliance's library"
# An appliance's libtarniscsiep.so.6 in a directory configured ahead of the
# multiarch directories, declared by the equivs package of README.md: the
# loader must pick it, the stand-in must give way without taking the
# packages along, and refuse to be installed beside it.
mkdir "$work/appliance"
(cd "$work/appliance" && equivs-build "$src/tests/package/libtarniscsiep6-appliance.equivs") >"$work/equivs.log" 2>&1 ||
  { cat "$work/equivs.log"; fail "equivs-build"; }
apt install "$(compgen -G "$work/appliance/${appliance_pkg}_*.deb")" >/dev/null 2>&1 || fail "installing $appliance_pkg"
echo 'int TARNiSCSIGetLioVersion(void) { return 4; }' >"$work/appliance/lio.c"
cc -shared -fPIC -Wl,-soname,libtarniscsiep.so.6 "$work/appliance/lio.c" -o "$work/appliance/libtarniscsiep.so.6"
echo "$work/appliance" | $sudo tee "$appliance_conf" >/dev/null
$sudo ldconfig
resolved=$(ldd "$libdir/libtarniscsitop.so.1" | sed -n 's/^[[:space:]]*libtarniscsiep\.so\.6 => \(.*\) (0x.*/\1/p')
[ "$resolved" = "$work/appliance/libtarniscsiep.so.6" ] || fail "libtarniscsiep.so.6 resolves to $resolved, not the appliance's"
apt purge libtarniscsiep6-standin >"$work/purge-standin.log" 2>&1 || fail "purging the stand-in"
for p in libtarniscsitop1 libtarniscsitop-dev tarniscsitop-tools tarniscsitop-exporter; do
  installed "$p" || { cat "$work/purge-standin.log"; fail "$p went with the stand-in"; }
done
if apt install "$(compgen -G "$work/libtarniscsiep6-standin_*.deb")" >"$work/refused.log" 2>&1; then
  fail "the stand-in installed beside the appliance's library"
fi
grep -q "the platform's own libtarniscsiep.so.6 is present" "$work/refused.log" ||
  { cat "$work/refused.log"; fail "the stand-in failed to install for another reason"; }
! installed libtarniscsiep6-standin || fail "the refused stand-in is left installed"
# Hosts build there as well, with the appliance's library and no stand-in:
# the development files do not name it.
for step in pkgconfig cmake; do host_step "$step" "$work/appliance-host-$step"; done
for host in "$work/appliance-host-pkgconfig/pkgconfig_host" "$work/appliance-host-cmake/build/cmake_host"; do
  resolved=$(ldd "$host" | sed -n 's/^[[:space:]]*libtarniscsiep\.so\.6 => \(.*\) (0x.*/\1/p')
  [ "$resolved" = "$work/appliance/libtarniscsiep.so.6" ] || fail "$host loads libtarniscsiep.so.6 from $resolved"
done
$sudo rm -f "$appliance_conf"
$sudo ldconfig

echo "-- purging"
apt purge "${packages[@]}" "$appliance_pkg" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "apt-get purge"; }
for p in "${packages[@]}" "$appliance_pkg"; do ! installed "$p" || fail "$p still installed"; done
while read -r path; do
  [ ! -e "$path" ] && [ ! -L "$path" ] || echo "left: $path"
done <"$work/new-paths" | tee "$work/left"
[ ! -s "$work/left" ] || fail "the purge left files of the packages"
leftovers >"$work/after"
comm -13 "$work/before" "$work/after" | sed 's/^/left: /' | tee "$work/left"
[ ! -s "$work/left" ] || fail "the purge left files named after the packages"
! ldconfig -p | grep libtarniscsiep || fail "the loader's cache still knows libtarniscsiep.so.6"
! getent passwd | grep -i tarniscsi || fail "a user of the packages is left"

echo "-- upgrade from the previous release"
# Its packages, built from the history: the tree before the changelog's
# newest entry. An operator's change of the exporter's default file, a
# conffile of tarniscsitop-tools then and of tarniscsitop-exporter now,
# must survive the upgrade, and the stand-in's old loader entry must go.
t0=$SECONDS
previous=$(bash scripts/previous-release.sh) || fail "no previous release in the history"
mkdir -p "$work/old/src"
git archive "$previous" | tar -x -C "$work/old/src"
(cd "$work/old/src" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -us -uc -b -j"$jobs") \
  >"$work/old/build.log" 2>&1 || { tail -40 "$work/old/build.log"; fail "building the previous release"; }
old_debs=()
for p in "${old_packages[@]}"; do old_debs+=("$(compgen -G "$work/old/${p}_*.deb")") || fail "no old $p"; done
apt install "${old_debs[@]}" >"$work/old/install.log" 2>&1 || { cat "$work/old/install.log"; fail "installing the previous release"; }
echo 'ARGS="--web.listen-address=127.0.0.1:19999"  # changed by the operator' | $sudo tee -a "$default_file" >/dev/null
cp "$default_file" "$work/old/default"
# The new default file differs from the old one too, so dpkg would ask: an
# unattended upgrade keeps the operator's version.
apt -o Dpkg::Options::=--force-confold install "${debs[@]}" >"$work/upgrade.log" 2>&1 ||
  { cat "$work/upgrade.log"; fail "the upgrade"; }
cmp -s "$default_file" "$work/old/default" || { diff "$work/old/default" "$default_file" || true; fail "the upgrade lost the operator's change"; }
[ "$(dpkg-query -S "$default_file" 2>/dev/null)" = "tarniscsitop-exporter: $default_file" ] ||
  fail "$default_file belongs to $(dpkg-query -S "$default_file" 2>&1)"
dpkg-query -W -f='${Conffiles}\n' tarniscsitop-exporter | grep -F " $default_file " >/dev/null ||
  fail "$default_file is not a conffile of tarniscsitop-exporter after the upgrade"
# dpkg keeps the old owner's entry, marked obsolete, when another package
# has taken a conffile over; it must be no more than that.
! dpkg-query -W -f='${Conffiles}\n' tarniscsitop-tools | grep -F " $default_file " | grep -v ' obsolete$' ||
  fail "tarniscsitop-tools still claims $default_file"
[ ! -e /etc/ld.so.conf.d/zz-tarniscsiep-standin.conf ] || fail "the stand-in's old loader entry is left"
resolved=$(ldd "$libdir/libtarniscsitop.so.1" | sed -n 's/^[[:space:]]*libtarniscsiep\.so\.6 => \(.*\) (0x.*/\1/p')
[ -n "$resolved" ] && [ "$(realpath "$resolved")" = "$(realpath "$libdir/libtarniscsiep.so.6")" ] ||
  fail "after the upgrade libtarniscsiep.so.6 resolves to $resolved"
apt purge "${packages[@]}" >"$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "apt-get purge after the upgrade"; }
for p in "${packages[@]}"; do ! installed "$p" || fail "$p still installed after the upgrade's purge"; done
leftovers >"$work/after-upgrade"
comm -13 "$work/before" "$work/after-upgrade" | sed 's/^/left: /' | tee "$work/left"
[ ! -s "$work/left" ] || fail "the purge after the upgrade left files named after the packages"
echo "upgrade checked in $((SECONDS - t0)) s"
