#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds a copy of a sample tree whose LUN names and UUIDs are hostile:
# escape sequences, control characters, invalid UTF-8, wide and combining
# characters, and a name of 300 bytes (SHORT=1: 254, which the records
# still take). Usage: hostile_tree.sh SAMPLE_TREE DEST
set -euo pipefail
src=$1 dest=$2
cp -r "$src" "$dest"
core=$dest/target/core
name() { printf '%s\n' "$2" >"$core/$1/attrib/lun_name"; }
name epio_0/LUN_0 $'\e[31mred\e[0m\e]0;owned\a'
name fileio_0/LUN_0 $'ctl\x01\x7f\tbad\xc3(\xff'
printf '%s\n' $'\xfe\xff-\e[2J' >"$core/fileio_0/LUN_0/attrib/uuid"
name multifile_0/LUN_0 $'\xe6\xbc\xa2\xe5\xad\x97\xe3\x83\x87\xe3\x82\xa3\xe3\x82\xb9\xe3\x82\xaf-cafe\xcc\x81'
if [ "${SHORT:-0}" = 1 ]; then long=254; else long=300; fi
name iblock_0/LUN_0 "$(printf 'L%.0s' $(seq 1 $long))"
