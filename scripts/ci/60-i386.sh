#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The library, luntop and their suites on i386, a target without a 128-bit
# integer type: a cross build with Debian's i686 compilers against the
# :i386 development packages, whose tests then run natively on the amd64
# kernel. The exporter stays out: its libraries (GnuTLS, libmicrohttpd,
# yaml-cpp) would be a second set of :i386 packages for code that has no
# word-size arithmetic of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
dir=${TARN_BUILD_ROOT:-build}/i386

sudo=""
[ "$(id -u)" -eq 0 ] || sudo=sudo
want=(crossbuild-essential-i386 libjsoncpp-dev:i386 libgtest-dev:i386 libgmock-dev:i386)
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

cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/i386-linux-gnu.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DTARNISCSITOP_BUILD_EXPORTER=OFF -DTARNISCSITOP_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" >"$dir/build.log" 2>&1 || { tail -40 "$dir/build.log"; exit 1; }
readelf -h "$dir/src/libtarniscsitop.so.1" | grep -q 'Machine: *Intel 80386' ||
  { echo "60-i386: the library is not an i386 one" >&2; exit 1; }
# The one test left out preloads the test bed into the machine's own cat,
# an amd64 program that cannot take a 32-bit library.
ctest --test-dir "$dir" -j "$(nproc)" --no-tests=error --output-on-failure \
  -E '^RedirectTest\.PreloadedShimTakesTheRootFromTheEnvironment$'
echo "i386 build and suite passed ($((SECONDS - start)) s)"
