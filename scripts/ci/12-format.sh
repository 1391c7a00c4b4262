#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The C and C++ sources are formatted as .clang-format says; fix with
#   git ls-files '*.c' '*.cpp' '*.h' | xargs clang-format -i
set -euo pipefail
cd "$(dirname "$0")/../.."
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
[ ${#files[@]} -gt 0 ] || { echo "no C or C++ source found" >&2; exit 1; }
clang-format --dry-run --Werror "${files[@]}"
echo "${#files[@]} sources formatted as .clang-format says"
