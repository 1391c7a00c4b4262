#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the library (its install component) from the current build tree
# into a prefix of this test's own and checks the installed copy as hosts
# meet it. One step per ctest test:
#   layout    files, SONAME links, SONAME, no search path, no platform library
#   symbols   the dynamic symbol table holds exactly the entry points
#   pkgconfig a C++ host built with pkg-config flags
#   cmake     a C++ host built through find_package(tarniscsitop)
#   dlopen    a host that dlopen()s the library and dlsym()s the entry points
#   c11       a strict C11 host of the record entry point
# Hosts run against a small tree through the preloaded test bed.
# With TARN_INSTALLED_PREFIX set, the steps check the library already
# installed there (the Debian packages in /usr) instead, and hosts are linked
# without an rpath, as they are against a system library.
set -euo pipefail
# shellcheck source=../support/lib.sh
. "$(dirname "$0")/../support/lib.sh"
list_cases_if_asked "${1:-}" step_
# No grep -q in pipelines: its early exit can fail a pipefail pipeline with
# SIGPIPE in the writer.

step=$1
: "${TARN_INSTALLED_PREFIX:=}"
[ -n "$TARN_INSTALLED_PREFIX" ] || : "${TARN_BUILD_DIR:?}"
: "${TARN_WORK:?}" "${TARN_SRC:?}" "${TARN_LIBDIR:?}"
: "${TARN_INCLUDEDIR:?}" "${TARN_VERSION:?}" "${TARN_SOVERSION:?}" "${TARN_TESTBED:?}"
: "${TARN_CMAKE:=cmake}" "${TARN_CC:=cc}" "${TARN_CXX:=c++}"
: "${TARN_CFLAGS:=}" "${TARN_CXXFLAGS:=}" "${TARN_LDFLAGS:=}"

work=$TARN_WORK
prefix=${TARN_INSTALLED_PREFIX:-$work/prefix}
libdir=$prefix/$TARN_LIBDIR
lib=$libdir/libtarniscsitop.so.$TARN_SOVERSION
read -r -a cflags <<<"$TARN_CFLAGS"
read -r -a cxxflags <<<"$TARN_CXXFLAGS"
read -r -a ldflags <<<"$TARN_LDFLAGS"
rpath=()
[ -n "$TARN_INSTALLED_PREFIX" ] || rpath=(-Wl,-rpath,"$libdir")

# Nothing may help the loader: hosts find the library where they were told,
# and the library finds the maker's libtarniscsiep.so.6 where the system's
# loader does, or reads the target core's version itself.
unset LD_LIBRARY_PATH LD_PRELOAD

dyn() {  # readelf -d entries of one tag: dyn FILE TAG
  readelf -d "$1" | sed -n "s/.*(${2}) *[^[]*\[\(.*\)\]$/\1/p"
}

# One LUN reported (iblock_0), one skipped (fileio_0). The iostat file is 56
# host-order words; the named ones get values that HostChecks.h expects to
# see again, derived or copied.
make_tree() {
  local core=$work/config/target/core
  local lun=$core/iblock_0/LUN_disk1 skipped=$core/fileio_0/LUN_quiet
  mkdir -p "$lun/attrib" "$lun/statistics/scsi_lu" "$skipped/attrib"
  echo "Target Engine Core ConfigFS Infrastructure v4.1.0 on Linux/x86_64 on 6.1.0" \
    >"$work/config/target/version"
  printf '0\n' >"$lun/attrib/is_skip_resource_monitor"
  printf 'disk1\n' >"$lun/attrib/lun_name"
  printf '6001405a5e1f0b2c\n' >"$lun/attrib/uuid"
  printf '1\n' >"$skipped/attrib/is_skip_resource_monitor"
  # word=value: QueueQUE, ReadCmdCount, ReadBytes, ReadAvgLatency,
  # WriteCmdCount, WriteBytes, WriteAvgLatency, TotalCmdCount,
  # TotalThroughput, TotalIOPS, RxAvgLatency, TxAvgLatency.
  perl -e 'my @w = (0) x 56;
           for (@ARGV) { my ($i, $v) = split /=/; $w[$i] = $v; }
           print pack("Q*", @w);' \
    0=7 3=1 4=100 8=21 11=3 12=300 16=22 25=5 31=800 32=10 39=24 46=23 \
    >"$lun/statistics/scsi_lu/iostat"
}

run_host() {
  make_tree
  # The hosts carry the sanitizer runtime when the library does; the
  # preloaded test bed then comes first in the list, which is harmless here.
  # TARN_TESTBED is the test bed, built with the tree or, against installed
  # packages, from the source (build-testbed.sh).
  env TARN_TESTBED_ROOT="$work/config" LD_PRELOAD="$TARN_TESTBED" \
    ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" "$@"
}

# A host linked against the library must load the installed copy.
expect_linked_from_prefix() {
  local where
  where=$(ldd "$1" | sed -n 's/^[[:space:]]*libtarniscsitop\.so\.[0-9]* => \(.*\) (0x.*/\1/p')
  [ "$(readlink -f "$where")" = "$(readlink -f "$lib")" ] ||
    fail "$1 loads libtarniscsitop from '$where', not from $libdir"
}

pc() { PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config "$@" tarniscsitop; }

step_layout() {
  cmp "$prefix/$TARN_INCLUDEDIR/tarniscsitop.h" "$TARN_SRC/../../include/tarniscsitop.h" ||
    fail "installed header differs"
  [ "$(readlink "$libdir/libtarniscsitop.so")" = "libtarniscsitop.so.$TARN_SOVERSION" ] ||
    fail "libtarniscsitop.so does not link to the SONAME"
  [ "$(readlink "$lib")" = "libtarniscsitop.so.$TARN_VERSION" ] ||
    fail "$lib does not link to the versioned file"
  [ -f "$libdir/libtarniscsitop.so.$TARN_VERSION" ] && [ ! -L "$libdir/libtarniscsitop.so.$TARN_VERSION" ] ||
    fail "libtarniscsitop.so.$TARN_VERSION is not a file"
  [ "$(dyn "$lib" SONAME)" = "libtarniscsitop.so.$TARN_SOVERSION" ] || fail "SONAME: $(dyn "$lib" SONAME)"
  [ -z "$(dyn "$lib" RUNPATH)" ] || fail "RUNPATH set: $(dyn "$lib" RUNPATH)"
  [ -z "$(dyn "$lib" RPATH)" ] || fail "RPATH set: $(dyn "$lib" RPATH)"
  # The maker's library is opened at run time, never linked, and nothing
  # under its name is installed.
  ! dyn "$lib" NEEDED | grep -F libtarniscsiep >/dev/null || fail "libtarniscsiep is NEEDED"
  ! compgen -G "$libdir/libtarniscsiep*" >/dev/null || fail "a libtarniscsiep was installed"
}

step_symbols() {
  # Exactly the entry points, under their C++ names (C for the record array);
  # a changed signature changes the name and fails here as it would in a host.
  expected='GetTarniscsitopInfoStructs
_Z13LunInfoParserPKcRN4Json5ValueE
_Z16GetLunIostatInfoPKcP21_tag_io_stat_report_t
_Z8ReadInfoPKcPci
_ZN12TARNiSCSITOP19GetTarniscsitopInfoERN4Json5ValueE'
  actual=$(nm -D --defined-only --format=posix "$lib" | cut -d' ' -f1 | LC_ALL=C sort)
  [ "$actual" = "$expected" ] ||
    fail "exported symbols differ:$(diff <(echo "$expected") <(echo "$actual") | sed 's/^/ /')"
}

step_pkgconfig() {
  [ "$(pc --modversion)" = "$TARN_VERSION" ] || fail "pkg-config version $(pc --modversion)"
  # Hosts include <json/value.h> through our header: JsonCpp's flags come along.
  for flag in $(pkg-config --cflags --libs jsoncpp); do
    [[ " $(pc --cflags --libs) " == *" $flag "* ]] || fail "pkg-config lacks JsonCpp's $flag"
  done
  read -r -a flags <<<"$(pc --cflags --libs)"
  "$TARN_CXX" -std=c++17 -Wall -Wextra -Werror "${cxxflags[@]}" "$TARN_SRC/Host.cpp" \
    "${flags[@]}" "${rpath[@]}" "${ldflags[@]}" -o "$work/pkgconfig_host"
  expect_linked_from_prefix "$work/pkgconfig_host"
  run_host "$work/pkgconfig_host"
}

step_cmake() {
  "$TARN_CMAKE" -S "$TARN_SRC/host" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$TARN_CXX" \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror $TARN_CXXFLAGS" \
    -DCMAKE_EXE_LINKER_FLAGS="$TARN_LDFLAGS" >"$work/configure.log" ||
    { cat "$work/configure.log"; fail "host configure"; }
  found=$(sed -n 's/^tarniscsitop_DIR:[A-Z]*=//p' "$work/build/CMakeCache.txt")
  [ "$(readlink -f "$found")" = "$(readlink -f "$libdir/cmake/tarniscsitop")" ] ||
    fail "find_package found '$found'"
  "$TARN_CMAKE" --build "$work/build" >"$work/build.log" || { cat "$work/build.log"; fail "host build"; }
  expect_linked_from_prefix "$work/build/cmake_host"
  run_host "$work/build/cmake_host"
}

step_dlopen() {
  read -r -a json <<<"$(pkg-config --cflags --libs jsoncpp)"
  "$TARN_CXX" -std=c++17 -Wall -Wextra -Werror "${cxxflags[@]}" -I"$prefix/$TARN_INCLUDEDIR" \
    "$TARN_SRC/DlopenHost.cpp" "${json[@]}" -ldl "${ldflags[@]}" -o "$work/dlopen_host"
  ! ldd "$work/dlopen_host" | grep libtarniscsitop >/dev/null || fail "dlopen host links the library"
  run_host "$work/dlopen_host" "$lib"
}

step_c11() {
  read -r -a flags <<<"$(pc --cflags --libs)"
  "$TARN_CC" -std=c11 -pedantic -Werror -Wall -Wextra "${cflags[@]}" "$TARN_SRC/CHost.c" \
    "${flags[@]}" "${rpath[@]}" "${ldflags[@]}" -o "$work/c_host"
  expect_linked_from_prefix "$work/c_host"
  run_host "$work/c_host"
}

declare -F "step_$step" >/dev/null || fail "unknown step $step"
rm -rf "$work"
mkdir -p "$work"
if [ -z "$TARN_INSTALLED_PREFIX" ]; then
  "$TARN_CMAKE" --install "$TARN_BUILD_DIR" --component tarniscsitop --prefix "$prefix" \
    >"$work/install.log" ||
    { cat "$work/install.log"; fail "cmake --install"; }
fi
"step_$step"
