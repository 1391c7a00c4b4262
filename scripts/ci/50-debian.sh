#!/usr/bin/env bash
# The Debian packages: built with dpkg-buildpackage from a copy of the tree
# (it writes the .deb files beside the source), checked with lintian,
# installed with apt, used from the installed files (luntop, the exporter,
# hosts built with pkg-config and with find_package), then purged; nothing
# of them may be left. Installs and purges packages, so it runs as root (or
# through sudo), and refuses to touch packages that were installed before.
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD

packages=(libtarniscsitop1 libtarniscsitop-dev tarniscsitop-tools libtarniscsiep6-standin)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=/usr/lib/$multiarch
standin_conf=/etc/ld.so.conf.d/zz-tarniscsiep-standin.conf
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

for p in "${packages[@]}"; do
  ! installed "$p" || fail "$p is installed already; this stage installs and purges the packages itself"
done

work=$(mktemp -d)
chmod 755 "$work"  # apt reads local .deb files as its unprivileged user
exporter_pid=""
cleanup() {
  [ -z "$exporter_pid" ] || kill "$exporter_pid" 2>/dev/null || true
  if [ -e "$appliance_conf" ]; then $sudo rm -f "$appliance_conf"; $sudo ldconfig; fi
  local left=()
  for p in "${packages[@]}"; do ! installed "$p" || left+=("$p"); done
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
(cd "$work/src" && dpkg-buildpackage -us -uc -b -j"$jobs") >"$work/build.log" 2>&1 ||
  { tail -60 "$work/build.log"; fail "dpkg-buildpackage"; }
echo "built in $((SECONDS - t0)) s"
debs=()
for p in "${packages[@]}"; do
  deb=$(compgen -G "$work/${p}_*.deb") || fail "no package $p built"
  debs+=("$deb")
done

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
# Overrides live in debian/*.lintian-overrides, each with its reason.
# The overridden tags are shown too (O:); with --show-overrides lintian's
# exit status counts them, so the verdict comes from a second run.
lintian --show-overrides "$work"/*.deb 2>&1 | grep -v '^running with root privileges' || true
lintian --fail-on error,warning "$work"/*.deb >/dev/null 2>&1 || fail "lintian reports errors or warnings"

# Whatever the packages hold and the machine did not have before must be
# gone after the purge.
for deb in "${debs[@]}"; do dpkg-deb --fsys-tarfile "$deb" | tar -t; done |
  sed 's|^\./|/|; s|/$||' | grep -v '^/\?$' | sort -u >"$work/contents"
while read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || echo "$path"
done <"$work/contents" >"$work/new-paths"
echo "$(wc -l <"$work/new-paths") paths of the packages are new to this machine"
leftovers() {  # paths under the system's directories whose names are ours
  $sudo find /etc /usr /var /opt /lib \( -name '*tarniscsi*' -o -name 'luntop*' \) -print 2>/dev/null | sort
}
leftovers >"$work/before"

echo "-- installing"
apt install "${debs[@]}" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "apt-get install"; }
for p in "${packages[@]}"; do installed "$p" || fail "$p not installed"; done
[ "$(cat "$standin_conf")" = "$libdir/tarniscsiep-standin" ] || fail "$standin_conf: $(cat "$standin_conf")"

echo "-- the exporter's unit and its defaults"
unit=/lib/systemd/system/tarniscsitop-exporter.service
systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"
# Installing opens no port: the unit is left for an operator to enable.
! compgen -G "/etc/systemd/system/*.wants/tarniscsitop-exporter.service" || fail "the unit was enabled on install"
dpkg-query -W -f='${Conffiles}\n' tarniscsitop-tools | grep -F ' /etc/default/tarniscsitop-exporter ' >/dev/null ||
  fail "/etc/default/tarniscsitop-exporter is not a conffile"

echo "-- luntop from the package"
# The plug-in must come from the package and find the stand-in through the
# loader's cache: it has no RUNPATH.
readelf -d "$libdir/libtarniscsitop.so.1" | grep -E 'RPATH|RUNPATH' && fail "the plug-in carries a search path"
LD_DEBUG=libs luntop --root "$src/examples/v3-infolog" --format json >"$work/luntop.json" 2>"$work/luntop.debug" ||
  { cat "$work/luntop.json"; grep -v 'LD_DEBUG\|^ *[0-9]*:	*$' "$work/luntop.debug" | tail; fail "luntop --root"; }
sed -n 's/.*calling init: //p' "$work/luntop.debug" | xargs -r realpath | sort -u >"$work/loaded"
for want in "$libdir/libtarniscsitop.so.1" "$libdir/tarniscsiep-standin/libtarniscsiep.so.6"; do
  grep -qxF "$(realpath "$want")" "$work/loaded" || fail "luntop did not load $want"
done
luns=$(jq 'length' "$work/luntop.json")
[ "$luns" -gt 0 ] || fail "luntop reported no LUN of the sample tree"
jq -e 'all(.[]; .device != "" and .uuid != "")' "$work/luntop.json" >/dev/null ||
  fail "luntop's LUNs lack names or UUIDs"
luntop --root "$src/examples/v3-infolog" --count 1 | head -5
echo "$luns LUNs"

echo "-- one scrape of the exporter from the package"
# Port 0: the exporter binds a free port and names it on standard error.
tarniscsitop_exporter --web.listen-address=127.0.0.1:0 --root "$src/examples/v3-infolog" \
  2>"$work/exporter.log" &
exporter_pid=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^ts=[^ ]* level=info msg="listening on 127\.0\.0\.1:\([0-9]*\)"$/\1/p' "$work/exporter.log" 2>/dev/null)
  [ -n "$port" ] && break
  kill -0 "$exporter_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/exporter.log"; fail "the exporter did not say where it listens"; }
curl -sf --max-time 10 -o "$work/metrics" "http://127.0.0.1:$port/metrics" ||
  { cat "$work/exporter.log"; fail "no scrape from the exporter"; }
grep -qx 'tarniscsitop_scrape_success 1' "$work/metrics" || fail "the scrape did not succeed"
grep -q '^tarniscsitop_exporter_build_info{version="' "$work/metrics" || fail "no build_info in the scrape"
# The same LUNs as luntop's.
jq -r '.[].device' "$work/luntop.json" | while read -r name; do
  grep -qF "\"$name\"" "$work/metrics" || fail "LUN $name missing from the scrape"
done
kill -TERM "$exporter_pid"
wait "$exporter_pid" || fail "the exporter did not exit cleanly on SIGTERM"
exporter_pid=""
echo "$(grep -vc '^#' "$work/metrics") samples scraped"
echo "-- hosts built against the packages"
host_step() {  # STEP WORKDIR: one step of tests/package against /usr
  TARN_INSTALLED_PREFIX=/usr TARN_WORK="$2" TARN_SRC="$src/tests/package" \
    TARN_LIBDIR="lib/$multiarch" TARN_INCLUDEDIR=include \
    TARN_VERSION="$(dpkg-query -W -f='${Version}' libtarniscsitop1)" TARN_SOVERSION=1 \
    TARN_TESTBED="$libdir/tarniscsitop/libtarniscsitop_replay.so" \
    bash tests/package/PackageTest.sh "$1" || fail "host step $1 ($2)"
}
for step in pkgconfig cmake dlopen c11; do host_step "$step" "$work/host-$step"; done

echo "-- the stand-in gives way to an appliance's library"
# An appliance's libtarniscsiep.so.6 in a directory configured ahead of the
# stand-in's: the loader must pick it, and the stand-in must refuse to be
# installed beside it.
mkdir "$work/appliance"
echo 'int TARNiSCSIGetLioVersion(void) { return 4; }' >"$work/appliance/lio.c"
cc -shared -fPIC -Wl,-soname,libtarniscsiep.so.6 "$work/appliance/lio.c" -o "$work/appliance/libtarniscsiep.so.6"
echo "$work/appliance" | $sudo tee "$appliance_conf" >/dev/null
$sudo ldconfig
resolved=$(ldd "$libdir/libtarniscsitop.so.1" | sed -n 's/^[[:space:]]*libtarniscsiep\.so\.6 => \(.*\) (0x.*/\1/p')
[ "$resolved" = "$work/appliance/libtarniscsiep.so.6" ] || fail "libtarniscsiep.so.6 resolves to $resolved, not the appliance's"
apt purge libtarniscsiep6-standin >/dev/null 2>&1 || fail "purging the stand-in"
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
