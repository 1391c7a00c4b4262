#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The library's sources compile with warnings as errors on a big-endian
# target: s390x, with Debian's cross compiler. Compile only: the byte-order
# branches are what differs, and their code must build, not merely run.
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS
cxx=s390x-linux-gnu-g++
command -v "$cxx" >/dev/null || { echo "62-s390x: $cxx is missing (g++-s390x-linux-gnu, scripts/deps.txt)" >&2; exit 1; }
[ "$("$cxx" -dM -E -x c++ /dev/null | sed -n 's/^#define __BYTE_ORDER__ //p')" = __ORDER_BIG_ENDIAN__ ] ||
  { echo "62-s390x: $cxx does not target a big-endian machine" >&2; exit 1; }
mapfile -t sources < <(git ls-files 'src/*.cpp')
[ ${#sources[@]} -gt 0 ] || { echo "no library sources" >&2; exit 1; }
# JsonCpp's headers are the same on every architecture; the build's own
# flags for the library's code.
printf '%s\n' "${sources[@]}" |
  xargs -P "$(nproc)" -I{} "$cxx" -std=c++17 -O2 -fPIC -fvisibility=hidden -fvisibility-inlines-hidden \
    -Wall -Wextra -Werror -Iinclude -Isrc -isystem /usr/include/jsoncpp -c {} -o /dev/null
echo "${#sources[@]} library sources compile for s390x with -Werror ($((SECONDS - start)) s)"
