#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every tracked source file starts with the licence's SPDX line (after a
# "#!" line). Source: code, scripts, CMake, build and unit files. Not:
# documents, manual pages, data (sample trees, fuzz seeds, golden files,
# JSON, lists) and Debian's control files, whose formats allow no header.
# usage: scripts/spdx.sh          list the files without the line; fails if any
#        scripts/spdx.sh --fix    insert the line where it is missing
set -euo pipefail
cd "$(dirname "$0")/.."
tag="SPDX-License-Identifier: Apache-2.0"

# The comment syntax of a source file; nothing for every other file.
syntax() {
  case $1 in
  CMakeLists.txt | */CMakeLists.txt) echo "#" ;;  # before the lists of *.txt
  examples/* | tests/fuzz/corpus/* | */golden/*) ;;
  *.md | *.json | *.txt | *.supp | *.cfg | man/* | .gitignore | .clang-tidy) ;;
  debian/changelog | debian/control | debian/copyright | debian/source/* | debian/tests/control) ;;
  debian/*.install | debian/*.symbols | debian/*.lintian-overrides | debian/*.maintscript) ;;
  *.c | *.cpp | *.h) echo "//" ;;
  *.map) echo "/*" ;;
  *.sh | *.cmake | *.cmake.in | *.pc.in | *.service.in | *.socket.in | *.service | *.socket | *.default | \
    debian/rules | debian/check-version | \
    debian/*.preinst | debian/*.postinst | debian/*.prerm | debian/*.postrm | debian/tests/* | .ci/*)
    echo "#" ;;
  *) [ "$(head -c 2 "$1")" != "#!" ] || echo "#" ;;  # any other script
  esac
}

has_tag() { head -n 3 "$1" | grep -qF "$tag"; }

fix=false
case ${1:-} in
"") ;;
--fix) fix=true ;;
*) echo "usage: scripts/spdx.sh [--fix]" >&2; exit 2 ;;
esac

lacking=()
while IFS= read -r -d '' f; do
  [ -f "$f" ] && [ ! -L "$f" ] || continue
  s=$(syntax "$f")
  [ -n "$s" ] || continue
  has_tag "$f" && continue
  if ! $fix; then
    lacking+=("$f")
    continue
  fi
  case $s in
  "/*") line="/* $tag */" ;;
  *) line="$s $tag" ;;
  esac
  tmp=$(mktemp)
  if [ "$(head -c 2 "$f")" = "#!" ]; then
    { head -n 1 "$f"; echo "$line"; tail -n +2 "$f"; } >"$tmp"
  else
    { echo "$line"; cat "$f"; } >"$tmp"
  fi
  cat "$tmp" >"$f"  # keeps the file's mode
  rm -f "$tmp"
  echo "added: $f"
done < <(git ls-files -z)

if [ ${#lacking[@]} -gt 0 ]; then
  printf '%s\n' "${lacking[@]}"
  echo "spdx.sh: ${#lacking[@]} source files lack \"$tag\" (scripts/spdx.sh --fix adds it)" >&2
  exit 1
fi
