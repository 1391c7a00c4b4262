#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The library, luntop, the exporter and their suites on i386, a target
# without a 128-bit integer type: a cross build with Debian's i686 compilers
# against the :i386 development packages, whose tests then run natively on
# the amd64 kernel. yaml-cpp's development package cannot stand beside the
# amd64 one (it is not Multi-Arch), so its i386 files are unpacked into the
# build directory instead of installed.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
dir=${TARN_BUILD_ROOT:-build}/i386

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
want=(crossbuild-essential-i386 libjsoncpp-dev:i386 libgtest-dev:i386 libgmock-dev:i386
  pkgconf:i386 libmicrohttpd-dev:i386 libgnutls28-dev:i386 libcrypt-dev:i386 zlib1g-dev:i386 libsystemd-dev:i386)
missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  dpkg --print-foreign-architectures | grep -qx i386 || $sudo dpkg --add-architecture i386
  $sudo apt-get -o DPkg::Lock::Timeout=300 update -q
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -q \
    --no-install-recommends "${missing[@]}"
fi

mkdir -p "$dir"
yaml=$(cd "$dir" && pwd)/yaml-cpp
if [ ! -f "$yaml/usr/lib/i386-linux-gnu/cmake/yaml-cpp/yaml-cpp-config.cmake" ]; then
  rm -rf "$yaml" && mkdir -p "$yaml/debs"
  # apt's own user writes the files; the directory may be root's own.
  chmod 777 "$yaml/debs"
  (cd "$yaml/debs" && apt-get download -q libyaml-cpp-dev:i386 libyaml-cpp0.7:i386 >/dev/null)
  for deb in "$yaml"/debs/*.deb; do dpkg-deb -x "$deb" "$yaml"; done
fi
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i386-linux-gnu.cmake" -DCMAKE_BUILD_TYPE=Release \
  -Dyaml-cpp_DIR="$yaml/usr/lib/i386-linux-gnu/cmake/yaml-cpp" -DTARNISCSITOP_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" >"$dir/build.log" 2>&1 || { tail -40 "$dir/build.log"; exit 1; }
for f in src/libtarniscsitop.so.1 tools/luntop tools/exporter/tarniscsitop_exporter; do
  readelf -h "$dir/$f" | grep -q 'Machine: *Intel 80386' || { echo "60-i386: $f is not an i386 one" >&2; exit 1; }
done
# Left out: the one test that preloads the test bed into the machine's own
# cat, an amd64 program that cannot take a 32-bit library, and the fleet,
# whose two minutes test the monitoring content, not the exporter's word
# size. The installed exporter of the install test has no build RPATH: the
# unpacked yaml-cpp is on the loader's path (amd64 programs pass over it).
LD_LIBRARY_PATH=$yaml/usr/lib/i386-linux-gnu${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
  ctest --test-dir "$dir" -j "$(nproc)" --no-tests=error --output-on-failure \
  -E '^(RedirectTest\.PreloadedShimTakesTheRootFromTheEnvironment|monitoring_fleet|monitoring_fleet_trap)$'
echo "i386 build and suite passed ($((SECONDS - start)) s)"
