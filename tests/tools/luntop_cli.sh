#!/usr/bin/env bash
# Integration cases of luntop: the built tool, the real plug-in, the sample
# trees. Usage: luntop_cli.sh CASE (the environment comes from CMake).
set -euo pipefail
case_name=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/luntop-test.XXXXXX")
# A terminal's processes may still be closing their files.
trap 'rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# expect_rc RC OUT ERR -- ARGS...: runs luntop, keeps its streams in files.
expect_rc() {
  local want=$1 out=$2 err=$3; shift 4
  local rc=0
  "$LUNTOP" "$@" >"$out" 2>"$err" </dev/null || rc=$?
  [ "$rc" -eq "$want" ] || { cat "$err" >&2; fail "luntop $* exited $rc, wanted $want"; }
}

same_as_golden() {  # file golden-name
  diff -u "$GOLDEN/$2" "$1" || fail "output differs from golden/$2"
}

contains() {  # file text
  grep -qF -- "$2" "$1" || { cat "$1" >&2; fail "no \"$2\" in $(basename "$1")"; }
}

# A copy of a sample tree to break or change.
copy_tree() { cp -r "$SAMPLES/$1" "$work/$2"; }

# A later snapshot of the text-log sample: each row adds to a LUN's counters.
later_tree() {
  copy_tree v3-infolog later
  while read -r lun rb wb rc wc; do
    # %.0f: some awks print large sums in exponent form.
    awk -v rb="$rb" -v wb="$wb" -v rc="$rc" -v wc="$wc" -F': ' '
      $1 == "ReadBytes" { printf "%s: %.0f\n", $1, $2 + rb; next }
      $1 == "WriteBytes" { printf "%s: %.0f\n", $1, $2 + wb; next }
      $1 == "ReadCmdCount" { printf "%s: %.0f\n", $1, $2 + rc; next }
      $1 == "WriteCmdCount" { printf "%s: %.0f\n", $1, $2 + wc; next }
      { print }' "$work/later/target/core/$lun/info_log" >"$work/log" && mv "$work/log" "$work/later/target/core/$lun/info_log"
  done <<'ROWS'
epio_0/LUN_0 16777216 4194304 2048 1024
fileio_0/LUN_0 2097152 0 32 0
multifile_0/LUN_0 0 268435456 0 2048
ROWS
}

case $case_name in
json)
  # Both statistics sources of the samples hold the same figures.
  for tree in v4-iostat v3-infolog; do
    expect_rc 0 "$work/out" "$work/err" -- --root "$SAMPLES/$tree" --format json
    same_as_golden "$work/out" report.json
  done
  ;;
records)
  expect_rc 0 "$work/out" "$work/err" -- --root "$SAMPLES/v3-infolog" --format records
  same_as_golden "$work/out" records.txt
  ;;
csv)
  expect_rc 0 "$work/out" "$work/err" -- --root "$SAMPLES/v4-iostat" --format records --csv
  same_as_golden "$work/out" records.csv
  ;;
prometheus)
  expect_rc 0 "$work/out" "$work/err" -- --root "$SAMPLES/v3-infolog" --format prometheus
  same_as_golden "$work/out" metrics.prom
  [ -n "${PROMTOOL:-}" ] || fail "promtool is needed (Debian package prometheus)"
  "$PROMTOOL" check metrics <"$work/out" || fail "promtool rejects the metrics"
  # Label values that need escaping (a name file ends at its first newline).
  copy_tree v3-infolog odd
  printf '%s\n' 'db "primary" \ new' >"$work/odd/target/core/epio_0/LUN_0/attrib/lun_name"
  expect_rc 0 "$work/out" "$work/err" -- --root "$work/odd" --format prometheus
  contains "$work/out" 'tarniscsitop_lun_queued_commands{device="db \"primary\" \\ new",'
  "$PROMTOOL" check metrics <"$work/out" || fail "promtool rejects escaped labels"
  ;;
table)
  later_tree
  # Replay: earlier, later, then earlier again (counters back: no rates).
  mkdir "$work/tmp"
  TMPDIR=$work/tmp LUNTOP_FAKE_CLOCK=1798000000 TZ=UTC expect_rc 0 "$work/out" "$work/err" -- \
    --root "$SAMPLES/v3-infolog" --root "$work/later" --count 2 --sort write
  same_as_golden "$work/out" table.txt
  # Off a terminal and without --count: one sample, then exit.
  LUNTOP_FAKE_CLOCK=0 expect_rc 0 "$work/out" "$work/err" -- --root "$SAMPLES/v4-iostat"
  [ "$(grep -c '^luntop ' "$work/out")" -eq 1 ] || fail "wanted one sample"
  contains "$work/out" "db-primary"
  [ -z "$(ls "$work/tmp")" ] || fail "replay directory left behind"
  ;;
capture)
  for tree in v4-iostat v3-infolog; do
    expect_rc 0 "$work/out" "$work/err" -- capture "$work/cap-$tree" --root "$SAMPLES/$tree"
    [ -s "$work/err" ] && { cat "$work/err"; fail "capture of a clean tree warned"; }
    for f in json records; do
      expect_rc 0 "$work/orig.$f" "$work/err" -- --root "$SAMPLES/$tree" --format $f
      expect_rc 0 "$work/replay.$f" "$work/err" -- --root "$work/cap-$tree" --format $f
      cmp -s "$work/orig.$f" "$work/replay.$f" || fail "$tree: replayed $f report differs"
    done
    # Only what the plug-in reads, byte for byte.
    (cd "$SAMPLES/$tree" && find . -type f ! -name hba_info ! -name hba_mode | sort) >"$work/want"
    (cd "$work/cap-$tree" && find . -type f | sort) >"$work/got"
    diff -u "$work/want" "$work/got" || fail "$tree: captured files"
    while read -r f; do cmp "$SAMPLES/$tree/$f" "$work/cap-$tree/$f" || fail "$tree: $f"; done <"$work/want"
  done
  contains "$work/out" "captured 21 files"
  ;;
capture_guards)
  mkdir "$work/full" && echo keep >"$work/full/note"
  expect_rc 1 "$work/out" "$work/err" -- capture "$work/full" --root "$SAMPLES/v4-iostat"
  contains "$work/err" "not empty"
  [ "$(ls "$work/full")" = note ] || fail "capture wrote into a non-empty directory"

  # Links out of the tree, at a file, a directory on the way and a LUN.
  copy_tree v3-infolog tree
  mkdir -p "$work/outside/attrib"
  echo SECRET >"$work/outside/secret"
  echo SECRET >"$work/outside/attrib/lun_name"
  lun=$work/tree/target/core
  ln -sf "$work/outside/secret" "$lun/epio_0/LUN_0/attrib/uuid"
  rm -r "$lun/fileio_0/LUN_0/attrib" && ln -s "$work/outside/attrib" "$lun/fileio_0/LUN_0/attrib"
  ln -s "$work/outside" "$lun/iblock_0/LUN_9"
  expect_rc 0 "$work/out" "$work/err" -- capture "$work/cap" --root "$work/tree"
  grep -rq SECRET "$work/cap" && fail "capture followed a link out of the tree"
  contains "$work/err" "skipped /config/target/core/epio_0/LUN_0/attrib/uuid"
  contains "$work/err" "skipped /config/target/core/fileio_0/LUN_0/attrib/lun_name"
  [ -e "$work/cap/target/core/iblock_0/LUN_9" ] && fail "captured a linked LUN directory"
  [ -f "$work/cap/target/core/epio_0/LUN_0/attrib/lun_name" ] || fail "files beside a link were not captured"
  ;;
missing_entry)
  json_entry=_ZN12TARNiSCSITOP19GetTarniscsitopInfoERN4Json5ValueE
  while read -r plugin entry args; do
    # shellcheck disable=SC2086
    expect_rc 1 "$work/out" "$work/err" -- --plugin "${!plugin}" $args
    contains "$work/err" "has no entry point $entry"
  done <<ROWS
NO_JSON_PLUGIN $json_entry --format json
NO_JSON_PLUGIN $json_entry --count 1 --interval 0.1
NO_JSON_PLUGIN $json_entry --format prometheus
NO_STRUCTS_PLUGIN GetTarniscsitopInfoStructs --format records
ROWS
  # Each format needs only its own entry point.
  expect_rc 0 "$work/out" "$work/err" -- --plugin "$NO_JSON_PLUGIN" --format records
  expect_rc 0 "$work/out" "$work/err" -- --plugin "$NO_STRUCTS_PLUGIN" --format json
  expect_rc 1 "$work/out" "$work/err" -- --plugin "$work/none.so" --format json
  contains "$work/err" "cannot load plug-in $work/none.so"
  ;;
failing_report)
  copy_tree v3-infolog broken
  rm "$work/broken/target/core/iblock_0/LUN_0/attrib/uuid"
  for args in "--format json" "--format records" "--format prometheus" "--count 1 --interval 0.1"; do
    # shellcheck disable=SC2086
    expect_rc 1 "$work/out" "$work/err" -- --root "$work/broken" $args
    contains "$work/err" "report failed"
    contains "$work/err" "system log"
    [ -s "$work/out" ] && fail "$args: output despite the failure"
  done
  ;;
usage)
  while read -r line; do
    # shellcheck disable=SC2086
    expect_rc 2 "$work/out" "$work/err" -- $line
    contains "$work/err" "usage: luntop"
  done <<'ROWS'
--format xml
--interval 0
--count 0
--sort size
--csv
--count 2 --format json
--root /nonexistent/tree
--plugin
stray
capture
capture a b
ROWS
  expect_rc 0 "$work/out" "$work/err" -- --help
  contains "$work/out" "usage: luntop"
  expect_rc 0 "$work/out" "$work/err" -- --version
  grep -qE '^luntop [0-9]+\.[0-9]+\.[0-9]+$' "$work/out" || fail "version line"
  ;;
installed)
  # Installed, luntop finds the plug-in and the shim from where it lies.
  cmake --install "$BUILD_DIR" --prefix "$work/inst" >/dev/null
  LUNTOP=$work/inst/bin/luntop expect_rc 0 "$work/out" "$work/err" -- --root "$SAMPLES/v4-iostat" --format json
  same_as_golden "$work/out" report.json
  # What ships redirects only: the test bed stays in the build tree.
  [ -z "$(find "$work/inst" -name 'libtarn_testbed*')" ] || fail "the test bed was installed"
  ;;
redirection)
  # Without the shim in place the machine's own tree would be read.
  LD_PRELOAD=/nonexistent/shim.so LUNTOP_REDIRECTED=1 TARNISCSITOP_REPLAY_ROOT=$SAMPLES/v4-iostat \
    expect_rc 1 "$work/out" "$work/err" -- --root "$SAMPLES/v4-iostat" --format json
  contains "$work/err" "redirection of /config did not take effect"
  # A tree given one level too deep is read, with a hint.
  expect_rc 0 "$work/out" "$work/err" -- --root "$SAMPLES/v4-iostat/target" --format json
  contains "$work/err" "has no target/core"
  ;;
terminal)
  [ -n "${TMUX_BIN:-}" ] || { echo "tmux missing: skipped"; exit 77; }
  bash "$(dirname "$0")/luntop_tty.sh" "$work"
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
echo "ok: $case_name"
