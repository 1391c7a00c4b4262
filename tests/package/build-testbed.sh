#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the test bed (tests/support: the redirection of /config to a
# fixture tree) from the source alone, for tests of installed packages,
# which ship no such library.
# usage: tests/package/build-testbed.sh OUT_DIR   (prints the library's path)
set -euo pipefail
src=$(cd "$(dirname "$0")/../support" && pwd)
out=$1
mkdir -p "$out"
"${CXX:-c++}" -std=c++17 -O2 -shared -fPIC -fvisibility=hidden -U_FORTIFY_SOURCE -I"$src" \
  "$src/Testbed.cpp" "$src/Redirect.cpp" -o "$out/libtarn_testbed.so" -ldl -lpthread
echo "$out/libtarn_testbed.so"
