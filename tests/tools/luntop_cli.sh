#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Integration cases of luntop: the built tool, the real plug-in, the sample
# trees. Usage: luntop_cli.sh CASE (the environment comes from CMake).
set -euo pipefail
# shellcheck source=../support/lib.sh
. "$(dirname "$0")/../support/lib.sh"
list_cases_if_asked "${1:-}"
case_name=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/luntop-test.XXXXXX")
# A terminal's processes may still be closing their files.
trap 'rm -rf "$work" 2>/dev/null || { sleep 1; rm -rf "$work"; }' EXIT

# expect_rc RC OUT ERR -- ARGS...: runs luntop, keeps its streams in files.
expect_rc() {
  local want=$1 out=$2 err=$3; shift 4
  local rc=0
  "$LUNTOP" "$@" >"$out" 2>"$err" </dev/null || rc=$?
  [ "$rc" -eq "$want" ] || { cat "$err" >&2; fail "luntop $* exited $rc, wanted $want"; }
}

# With TARN_UPDATE_GOLDEN=1 (scripts/update-golden.sh) the output becomes
# the golden file instead of being compared with it.
same_as_golden() {  # file golden-name
  if [ "${TARN_UPDATE_GOLDEN:-0}" = 1 ]; then
    cp "$1" "$GOLDEN/$2"
    return
  fi
  diff -u "$GOLDEN/$2" "$1" || fail "output differs from golden/$2"
}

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
json)  # golden
  # Both statistics sources of the samples hold the same figures.
  for tree in v4-iostat v3-infolog; do
    expect_rc 0 "$work/out" "$work/err" -- --root "$SAMPLES/$tree" --format json
    same_as_golden "$work/out" report.json
  done
  ;;
records)  # golden
  expect_rc 0 "$work/out" "$work/err" -- --root "$SAMPLES/v3-infolog" --format records
  same_as_golden "$work/out" records.txt
  # Plain bytes on request: the record's own values.
  expect_rc 0 "$work/out" "$work/err" -- --root "$SAMPLES/v3-infolog" --format records -b
  contains "$work/out" "  50331648  "
  ;;
csv)  # golden
  expect_rc 0 "$work/out" "$work/err" -- --root "$SAMPLES/v4-iostat" --format records --csv
  same_as_golden "$work/out" records.csv
  ;;
prometheus)  # golden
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
table)  # golden
  later_tree
  # Replay: earlier (no rates yet), later, then earlier again: counters
  # back, and the table keeps the rates it had rather than blink to dashes.
  mkdir "$work/tmp"
  TMPDIR=$work/tmp LUNTOP_FAKE_CLOCK=1798000000 TZ=UTC expect_rc 0 "$work/out" "$work/err" -- \
    --root "$SAMPLES/v3-infolog" --root "$work/later" --count 3 --sort write --loop
  same_as_golden "$work/out" table.txt
  contains "$work/err" "has no time; rates assume --interval (2s)"
  # Off a terminal and without --count: one sample at once, then exit.
  LUNTOP_FAKE_CLOCK=0 expect_rc 0 "$work/out" "$work/err" -- --root "$SAMPLES/v4-iostat" -b
  [ "$(grep -c '^luntop ' "$work/out")" -eq 1 ] || fail "wanted one sample"
  contains "$work/out" "db-primary"
  contains "$work/out" " 52428800 "
  [ -z "$(ls "$work/tmp")" ] || fail "replay directory left behind"
  ;;
hostile)  # golden
  # Names no terminal should get raw, in every format.
  bash "$(dirname "$0")/hostile_tree.sh" "$SAMPLES/v3-infolog" "$work/h"
  SHORT=1 bash "$(dirname "$0")/hostile_tree.sh" "$SAMPLES/v3-infolog" "$work/h254"
  LUNTOP_FAKE_CLOCK=1798000000 TZ=UTC expect_rc 0 "$work/out" "$work/err" -- --root "$work/h"
  same_as_golden "$work/out" hostile-table.txt
  expect_rc 0 "$work/out" "$work/err" -- --root "$work/h" --format json
  same_as_golden "$work/out" hostile.json
  iconv -f UTF-8 -t UTF-8 "$work/out" >/dev/null || fail "JSON is not UTF-8"
  jq -e 'length == 4 and (.[3].device | length) == 300' "$work/out" >/dev/null || fail "JSON lost a LUN"
  expect_rc 0 "$work/table" "$work/err" -- --root "$work/h254" --format records
  expect_rc 0 "$work/csv" "$work/err" -- --root "$work/h254" --format records --csv
  cat "$work/table" "$work/csv" >"$work/records"
  same_as_golden "$work/records" hostile-records.txt
  # What goes to a terminal holds no control character but the line ends
  # (CSV keeps them, quoted, as its readers expect).
  for out in "$work/table" "$GOLDEN/hostile-table.txt"; do
    if LC_ALL=C grep -q $'[\x01-\x09\x0b-\x1f\x7f]' "$out"; then
      fail "a control character reached $(basename "$out")"
    fi
  done
  # A name of 300 bytes does not fit the record: said so, naming the LUN.
  expect_rc 1 "$work/out" "$work/err" -- --root "$work/h" --format records
  contains "$work/err" "is 300 bytes: the record entry point refuses names of 256 bytes or more"
  # 256 bytes: one more than the field holds with its terminating zero.
  copy_tree v4-iostat n256
  printf '%s\n' "$(printf 'N%.0s' $(seq 1 256))" >"$work/n256/target/core/epio_0/LUN_0/attrib/lun_name"
  expect_rc 1 "$work/out" "$work/err" -- --root "$work/n256" --format records
  contains "$work/err" "is 256 bytes: the record entry point refuses names of 256 bytes or more"
  [ -s "$work/out" ] && fail "records printed despite the failure"
  grep -v '^luntop: ' "$work/err" && fail "a message without luntop:"
  ;;
partial)  # golden
  # One LUN cannot be read: every other LUN is shown, in every format, and
  # the failed one by its backstore and directory with the cause; the exit
  # status says a LUN failed.
  copy_tree v3-infolog broken
  rm "$work/broken/target/core/fileio_0/LUN_0/attrib/uuid"
  reason="luntop: unreadable: LUN LUN_0 of backstore fileio_0 (name \"vm-images\"): \"$work/broken/target/core/fileio_0/LUN_0/attrib/uuid\" cannot be opened: No such file or directory"
  expect_rc 1 "$work/out" "$work/err" -- --root "$work/broken" --format json
  jq -e 'length == 4 and .[1].backstore == "fileio_0" and .[1].lun == "LUN_0" and (.[1].failed | test("cannot be opened"))
    and (.[1] | has("ReadBytes") | not) and .[3].device == "sdb-raw" and .[3].ReadBytes != null' "$work/out" >/dev/null ||
    { cat "$work/out"; fail "partial JSON report"; }
  contains "$work/err" "$reason"
  expect_rc 1 "$work/out" "$work/err" -- --root "$work/broken" --format prometheus
  contains "$work/out" "tarniscsitop_luns 4"
  contains "$work/out" "tarniscsitop_luns_failed 1"
  contains "$work/out" 'tarniscsitop_lun_read_success{device="vm-images",uuid="",type="File LUN",backstore="fileio_0",lun="LUN_0"} 0'
  # The scan as a whole succeeded: the LUN's own series says it failed.
  tail -3 "$work/out" | grep -qx "tarniscsitop_scrape_success 1" || fail "no success at the end of the metrics"
  contains "$work/err" "$reason"
  "$PROMTOOL" check metrics <"$work/out" || fail "promtool rejects the partial metrics"
  expect_rc 1 "$work/out" "$work/err" -- --root "$work/broken" --format jsonl --count 1
  jq -e '.complete == true and (.luns | length) == 4 and (.luns[1].failed | test("uuid"))' \
    "$work/out" >/dev/null || fail "partial jsonl sample"
  LUNTOP_FAKE_CLOCK=1798000000 TZ=UTC expect_rc 1 "$work/out" "$work/err" -- --root "$work/broken"
  sed -E -e "s|$work/|WORK/|g" "$work/out" >"$work/masked"
  same_as_golden "$work/masked" partial-table.txt
  contains "$work/out" "4 LUNs  1 unreadable"
  contains "$work/err" "$reason"
  # The record entry point gives nothing when a LUN fails; it says which.
  expect_rc 1 "$work/out" "$work/err" -- --root "$work/broken" --format records
  contains "$work/err" "$reason"
  contains "$work/err" "the record report would fail"
  grep -v '^luntop: ' "$work/err" && fail "a message without luntop:"
  # A LUN directory whose name holds a line feed: the messages name it,
  # and no line of the tree's making reaches standard error.
  copy_tree v3-infolog newline
  mkdir "$work/newline/target/core/iblock_0/LUN_9"$'\n''luntop: forged'
  for f in json prometheus; do
    expect_rc 1 "$work/out" "$work/err" -- --root "$work/newline" --format $f
    contains "$work/err" 'LUN_9\x0Aluntop: forged'
    grep -F 'forged' "$work/err" | grep -vqF 'LUN_9\x0Aluntop: forged' && fail "$f: a line made by a name"
  done
  # A short statistics report: said so, not "err=Success".
  copy_tree v4-iostat short
  truncate -s 100 "$work/short/target/core/fileio_0/LUN_0/statistics/scsi_lu/iostat"
  expect_rc 1 "$work/out" "$work/err" -- --root "$work/short" --format json
  contains "$work/err" "luntop: unreadable: LUN LUN_0 of backstore fileio_0 (name \"vm-images\"): \"$work/short/target/core/fileio_0/LUN_0/statistics/scsi_lu/iostat\" is short: the file ended before a whole statistics report"
  grep -qF 'err=' "$work/err" && fail "luntop's own line speaks of err="
  ;;
retry)
  # A plug-in's report that fails is run once more at once; only a second
  # failure makes the sample incomplete. Each command starts the plug-in
  # afresh, on the test bed's /config.
  # fails | luntop arguments | exit status | what the output holds
  while IFS='|' read -r fails args rc want; do
    read -r -a extra <<<"$args"
    FLAKY_FAILS=$fails on_testbed "$SAMPLES/v4-iostat" expect_rc "$rc" "$work/out" "$work/err" -- \
      --plugin "$FLAKY_PLUGIN" "${extra[@]}"
    grep -qE -- "$want" "$work/out" || { cat "$work/out" "$work/err"; fail "$fails failure(s), $args: no /$want/"; }
  done <<'ROWS'
1|--format prometheus|0|^tarniscsitop_luns 2$
1|--format prometheus|0|^tarniscsitop_scrape_success 1$
2|--format prometheus|1|^tarniscsitop_scrape_success 0$
1|--format json|0|"flaky"
1|--format jsonl --count 1|0|"complete":true.*"flaky"
2|--format jsonl --count 2 --interval 0.1|1|"complete":false
2|--format jsonl --count 2 --interval 0.1|1|"complete":true.*"flaky"
1|--count 1|0|flaky
ROWS
  # --plugin reads the live /config: a tree beside it is refused.
  expect_rc 2 "$work/out" "$work/err" -- --plugin "$FLAKY_PLUGIN" --root "$SAMPLES/v4-iostat"
  contains "$work/err" "does not go with --root"
  ;;
no_config)
  # No target tree at all: said so, exit 1, capture included.
  mkdir -p "$work/empty" "$work/bare/target/core"
  expect_rc 1 "$work/out" "$work/err" -- --root "$work/empty" --format json
  contains "$work/err" "has no target/"
  expect_rc 1 "$work/out" "$work/err" -- capture "$work/cap" --root "$work/empty"
  contains "$work/err" "luntop: no target core: $work/empty/target does not exist"
  [ -e "$work/cap" ] && fail "an empty capture was left behind"
  expect_rc 1 "$work/out" "$work/err" -- capture "$work/cap" --root "$work/bare"
  contains "$work/err" "luntop: nothing to capture: no LUN"
  [ -e "$work/cap" ] && fail "an empty capture was left behind"
  if [ ! -e /config/target ]; then
    expect_rc 1 "$work/out" "$work/err" -- --format json
    contains "$work/err" "luntop: no /config/target: is configfs mounted"
    # The Prometheus text carries the failure for a collector that ignores
    # the exit status.
    expect_rc 1 "$work/out" "$work/err" -- --format prometheus
    contains "$work/out" "tarniscsitop_luns 0"
    contains "$work/out" "tarniscsitop_scrape_success 0"
    contains "$work/err" "luntop: no target core: /config/target does not exist"
  fi
  ;;
series)
  # A series of captures replays with the rates that the captured times
  # imply: 4 seconds apart here, whatever --interval says.
  expect_rc 0 "$work/out" "$work/err" -- capture "$work/cap" --count 2 --interval 0.1 --root "$SAMPLES/v3-infolog"
  [ -d "$work/cap/0001/target" ] && [ -d "$work/cap/0002/target" ] || fail "no DIR/0001, DIR/0002"
  grep -qE '^time [0-9]+\.[0-9]+$' "$work/cap/0001/luntop-capture" || fail "no time in the capture"
  grep -qE '^version [0-9]+\.[0-9]+\.[0-9]+$' "$work/cap/0001/luntop-capture" || fail "no version in the capture"
  later_tree
  rm -r "$work/cap/0002/target" && cp -r "$work/later/target" "$work/cap/0002/"
  printf 'time 1798000000.5\nversion 0\n' >"$work/cap/0001/luntop-capture"
  printf 'time 1798000004.5\nversion 0\n' >"$work/cap/0002/luntop-capture"
  expect_rc 0 "$work/out" "$work/err" -- --root "$work/cap" --format jsonl --interval 0.1
  [ "$(wc -l <"$work/out")" -eq 2 ] || fail "wanted one line per capture"
  jq -e -s '.[0].luns[0].rates == null and .[1].seconds == 4 and .[1].epoch == 1798000004.5
            and .[1].luns[0].rates.read_bytes_per_second == 4194304
            and .[1].luns[0].rates.write_iops == 256
            and .[1].luns[2].rates.write_bytes_per_second == 67108864' "$work/out" >/dev/null \
    || { cat "$work/out"; fail "rates are not those of the captured times"; }
  [ -s "$work/err" ] && { cat "$work/err"; fail "a note despite the captured times"; }
  # The replay ends with its last capture, and says so.
  for fmt in jsonl table; do
    expect_rc 0 "$work/out" "$work/err" -- --root "$work/cap" --format $fmt --interval 0.1 --count 4
    [ "$(grep -c '"epoch"\|^luntop ' "$work/out")" -eq 2 ] || fail "$fmt: samples after the last capture"
    contains "$work/err" "luntop: the replay ends at its last capture (2 of them); --loop starts it over"
  done
  # The title has the captures' own interval, the first one's too.
  head -1 "$work/out" | grep -qF "every 4s" || fail "the first replayed title: $(head -1 "$work/out")"
  # Round again with --loop: from the last capture back to the first is no rate.
  expect_rc 0 "$work/out" "$work/err" -- --root "$work/cap" --format jsonl --interval 0.1 --count 4 --loop
  jq -e -s 'length == 4 and .[2].luns[0].rates == null and .[3].luns[0].rates.read_bytes_per_second == 4194304' \
    "$work/out" >/dev/null || fail "a rate across the jump back to the first capture"
  [ -s "$work/err" ] && { cat "$work/err"; fail "--loop: a note"; }
  # Times that go backwards (a clock set back): no rates, and a note why.
  printf 'time 1797999999.5\nversion 0\n' >"$work/cap/0002/luntop-capture"
  expect_rc 0 "$work/out" "$work/err" -- --root "$work/cap" --format jsonl --interval 0.1
  jq -e -s '.[1].luns[0].rates == null' "$work/out" >/dev/null || fail "a rate across a clock set back"
  expect_rc 0 "$work/out" "$work/err" -- --root "$work/cap" --interval 0.1
  contains "$work/err" "luntop: note: the capture in $work/cap/0002 was taken no later than the one before it"
  # Two captures of one time: no rate either, and the same note.
  printf 'time 1798000000.5\nversion 0\n' >"$work/cap/0002/luntop-capture"
  expect_rc 0 "$work/out" "$work/err" -- --root "$work/cap" --interval 0.1
  contains "$work/err" "luntop: note: the capture in $work/cap/0002 was taken no later than the one before it"
  # A time with junk after it is no time.
  printf 'time 1798000004x\nversion 0\n' >"$work/cap/0002/luntop-capture"
  expect_rc 0 "$work/out" "$work/err" -- --root "$work/cap" --interval 0.1
  contains "$work/err" "the capture in $work/cap/0002 has no time; rates assume --interval"
  # A series may hold 9999 captures: the last one is read too (here the
  # only one without a time, which the note names).
  mkdir "$work/big"
  copy_tree v4-iostat timed
  printf 'time 1798000000.5\nversion 0\n' >"$work/timed/luntop-capture"
  (cd "$work/big" && seq -f %04g 1 9998 | xargs -I{} ln -s "$work/timed" {} && ln -s "$SAMPLES/v4-iostat" 9999)
  expect_rc 0 "$work/out" "$work/err" -- --root "$work/big" --count 1
  contains "$work/err" "the capture in $work/big/9999 has no time"
  # Without a time: --interval, and a note saying so.
  rm "$work/cap/0002/luntop-capture"
  LUNTOP_FAKE_CLOCK=0 expect_rc 0 "$work/out" "$work/err" -- --root "$work/cap" --format jsonl --interval 2
  jq -e -s '.[1].luns[0].rates.read_bytes_per_second == 8388608' "$work/out" >/dev/null || fail "rates by --interval"
  LUNTOP_FAKE_CLOCK=0 expect_rc 0 "$work/out" "$work/err" -- --root "$work/cap" --interval 2
  contains "$work/err" "luntop: note: the capture in $work/cap/0002 has no time; rates assume --interval (2s)"
  [ "$(grep -c '^luntop ' "$work/out")" -eq 2 ] || fail "the table replays the whole series"
  ;;
samples)
  # The built series of each sample tree: 5 s apart, rates at the core's
  # own throughputs, the same from either statistics source.
  # (The fake clock only spares the waits: a replay's times are its captures'.)
  export LUNTOP_FAKE_CLOCK=0
  for tree in v4-iostat v3-infolog; do
    expect_rc 0 "$work/$tree" "$work/err" -- --root "$SAMPLES/$tree-series" --format jsonl
    jq -e -s 'length == 2 and .[1].seconds == 5 and
              all(.[1].luns[]; .rates.read_bytes_per_second == .counters.ReadThroughput
                              and .rates.write_bytes_per_second == .counters.WriteThroughput)' \
      "$work/$tree" >/dev/null || { cat "$work/$tree"; fail "$tree-series: rates are not the core's"; }
    jq -c '.luns[] | .rates' "$work/$tree" >"$work/$tree.rates"
  done
  cmp "$work/v4-iostat.rates" "$work/v3-infolog.rates" || fail "the two series differ"
  expect_rc 0 "$work/out" "$work/err" -- --root "$SAMPLES/v4-iostat-series"
  contains "$work/out" "every 5s"
  contains "$work/out" "db-primary  6a3f2c1e-8b7d-4e59-a1c0-3d2e9f8b7a61  epio_0/LUN_0            50M        10M"
  # The source of the binary tree is not the tree: said so.
  expect_rc 1 "$work/out" "$work/err" -- --root "$MAN_DIR/../examples/v4-iostat"
  contains "$work/err" "is the source of a sample tree: its iostat reports are text (iostat.txt)"
  grep -q "fail" "$work/err" && fail "the plug-in's failures instead of the reason"
  expect_rc 0 "$work/out" "$work/err" -- --root "$MAN_DIR/../examples/v3-infolog" --format json
  ;;
stream)
  # Off a terminal, --interval streams samples until a signal, as iostat
  # does; --count bounds it, with no upper limit.
  for fmt in table jsonl; do
    : >"$work/out"
    "${dies_with_test[@]}" "$LUNTOP" --root "$SAMPLES/v4-iostat" --format $fmt --interval 0.1 >"$work/out" 2>"$work/err" </dev/null &
    pid=$!
    for _ in $(seq 1 100); do [ "$(grep -c '"epoch"\|^luntop ' "$work/out")" -ge 3 ] && break; sleep 0.1; done
    [ "$(grep -c '"epoch"\|^luntop ' "$work/out")" -ge 3 ] || { kill $pid; fail "$fmt: no stream of samples"; }
    kill -0 $pid || fail "$fmt: stopped by itself"
    kill -s TERM $pid
    wait $pid || true
    expect_rc 0 "$work/out" "$work/err" -- --root "$SAMPLES/v4-iostat" --format $fmt -i 0.1 -n 3
    [ "$(grep -c '"epoch"\|^luntop ' "$work/out")" -eq 3 ] || fail "$fmt: --count 3"
    # Neither: one sample, and done.
    timeout 10 "$LUNTOP" --root "$SAMPLES/v4-iostat" --format $fmt >"$work/out" 2>"$work/err" </dev/null ||
      fail "$fmt: without --interval it did not end with one sample"
    [ "$(grep -c '"epoch"\|^luntop ' "$work/out")" -eq 1 ] || fail "$fmt: one sample without --interval"
  done
  # Rates in the stream: the second sample on has them.
  LUNTOP_FAKE_CLOCK=0 expect_rc 0 "$work/out" "$work/err" -- --root "$SAMPLES/v4-iostat" -i 0.1 -n 2
  [ "$(grep -c '  0B  ' "$work/out")" -ge 4 ] || { cat "$work/out"; fail "no rates in the second sample"; }
  ;;
identity)
  # LUNs of one kind, name and UUID (a fileio and a multifile LUN) each
  # get their own rates, as the exporter gives each its own series.
  later_tree
  copy_tree v3-infolog early
  for t in early later; do
    core=$work/$t/target/core
    cp "$core/fileio_0/LUN_0/attrib/lun_name" "$core/fileio_0/LUN_0/attrib/uuid" "$core/multifile_0/LUN_0/attrib/"
  done
  LUNTOP_FAKE_CLOCK=0 expect_rc 0 "$work/out" "$work/err" -- --root "$work/early" --root "$work/later" \
    --format jsonl --interval 2
  jq -e -s '[.[1].luns[] | select(.device == "vm-images")] | length == 2
            and .[0].rates.read_bytes_per_second == 1048576 and .[1].rates.write_bytes_per_second == 134217728' \
    "$work/out" >/dev/null || { cat "$work/out"; fail "LUNs of one identity without their own rates"; }
  ;;
locale)
  # Outside a UTF-8 locale the marks luntop draws are ASCII.
  copy_tree v4-iostat long
  printf '%s\n' "$(printf 'L%.0s' $(seq 1 40))" >"$work/long/target/core/epio_0/LUN_0/attrib/lun_name"
  for env in "LC_ALL=C" "LC_ALL= LC_CTYPE= LANG=C" "LC_ALL=POSIX"; do
    # shellcheck disable=SC2086
    env $env "$LUNTOP" --root "$work/long" --root "$work/long" --sort read >"$work/out" 2>"$work/err" || fail "$env: failed"
    if LC_ALL=C grep -q $'[\x80-\xff]' "$work/out"; then cat "$work/out"; fail "$env: a mark beyond ASCII"; fi
    contains "$work/out" "READ B/sv"
    contains "$work/out" "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL~"
    grep -qE '  -  ' "$work/out" || fail "$env: no ASCII dash for a missing rate"
  done
  LC_ALL=C.UTF-8 "$LUNTOP" --root "$work/long" --sort read >"$work/out"
  contains "$work/out" "READ B/s▼"
  ;;
signals)
  # A signal ends a replay at once, whatever the format, and luntop is
  # the process the operator started.
  later_tree
  for sig in INT TERM HUP; do
    for fmt in table jsonl; do
      # Emptied here: the job's own redirection may come after the wait below.
      : >"$work/out"
      "${dies_with_test[@]}" "$LUNTOP" --root "$SAMPLES/v3-infolog" --root "$work/later" --format $fmt \
        --count 100 --interval 5 >"$work/out" 2>"$work/err" </dev/null &
      pid=$!
      for _ in $(seq 1 100); do [ -s "$work/out" ] && break; sleep 0.1; done
      [ -s "$work/out" ] || fail "no first sample at once ($fmt)"
      [ "$(cat /proc/$pid/comm)" = luntop ] || fail "the process is called $(cat /proc/$pid/comm)"
      pgrep -x luntop | grep -qx "$pid" || fail "pgrep -x luntop misses it"
      kill -s $sig $pid
      wait $pid || true
    done
  done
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
    (cd "$work/cap-$tree" && find . -type f ! -name luntop-capture | sort) >"$work/got"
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
  contains "$work/err" "skipped $work/tree/target/core/epio_0/LUN_0/attrib/uuid"
  contains "$work/err" "skipped $work/tree/target/core/fileio_0/LUN_0/attrib/lun_name"
  [ -e "$work/cap/target/core/iblock_0/LUN_9" ] && fail "captured a linked LUN directory"
  [ -f "$work/cap/target/core/epio_0/LUN_0/attrib/lun_name" ] || fail "files beside a link were not captured"

  # A version file is no LUN: nothing to capture, and nothing left.
  mkdir -p "$work/versioned/target/core/fileio_0"
  cp "$SAMPLES/v4-iostat/target/version" "$work/versioned/target/"
  expect_rc 1 "$work/out" "$work/err" -- capture "$work/cap2" --root "$work/versioned"
  contains "$work/err" "luntop: nothing to capture: no LUN"
  [ -e "$work/cap2" ] && fail "a capture without a LUN was left behind"

  # A file that is there but cannot be read fails the capture, once the
  # rest is copied: a file too big to be the target core's, and every file
  # when no descriptor is left for them.
  copy_tree v3-infolog big
  truncate -s 65M "$work/big/target/core/fileio_0/LUN_0/info_log"
  expect_rc 1 "$work/out" "$work/err" -- capture "$work/cap4" --root "$work/big"
  contains "$work/err" "skipped $work/big/target/core/fileio_0/LUN_0/info_log: File too large"
  [ -f "$work/cap4/target/core/epio_0/LUN_0/info_log" ] || fail "files beside the unreadable one were not captured"
  (close_inherited_descriptors && ulimit -n 5 && "$LUNTOP" capture "$work/cap5" --root "$SAMPLES/v4-iostat" >"$work/out" 2>"$work/err") &&
    fail "a capture without descriptors succeeded"
  contains "$work/err" "Too many open files"
  grep -q "nothing to capture" "$work/err" && fail "unreadable LUNs taken for no LUN"

  # Every directory opened is closed again: 70 LUNs under a low limit.
  copy_tree v4-iostat many
  for i in $(seq 1 69); do cp -r "$work/many/target/core/iblock_0/LUN_0" "$work/many/target/core/iblock_0/LUN_$i"; done
  (close_inherited_descriptors && ulimit -n 48 && "$LUNTOP" capture "$work/cap3" --root "$work/many" >"$work/out" 2>"$work/err") ||
    { cat "$work/err"; fail "capture of 70 LUNs ran out of descriptors"; }
  [ -s "$work/err" ] && { cat "$work/err"; fail "capture of 70 LUNs warned"; }
  [ "$(find "$work/cap3/target/core/iblock_0" -mindepth 1 -maxdepth 1 | wc -l)" -eq 70 ] || fail "LUNs missing"
  ;;
fifo)
  # A FIFO in place of a LUN's file holds no open and no read: that LUN is
  # unreadable, the others are read, in every output and in a capture.
  copy_tree v4-iostat fifo
  f=$work/fifo/target/core/fileio_0/LUN_0/statistics/scsi_lu/iostat
  rm "$f" && mkfifo "$f"
  timeout 20 "$LUNTOP" --root "$work/fifo" --format json >"$work/out" 2>"$work/err" && fail "a FIFO read as a LUN"
  jq -e 'length == 4 and (.[1].failed | test("iostat\" is short")) and .[3].device == "sdb-raw"' "$work/out" >/dev/null ||
    { cat "$work/out" "$work/err"; fail "the FIFO's LUN and the others"; }
  timeout 20 "$LUNTOP" capture "$work/cap" --root "$work/fifo" >"$work/out" 2>"$work/err" || true
  contains "$work/err" "skipped $f: not a regular file"
  [ -f "$work/cap/target/core/iblock_0/LUN_0/statistics/scsi_lu/iostat" ] || fail "the capture stopped at the FIFO"
  ;;
deadline)
  # A read that never returns (preloaded): every output gives up after
  # --timeout, exits 1 and names the file the scan was reading.
  hang=fileio_0/LUN_0/attrib/lun_name
  for args in "--format json" "--format prometheus" "--format records" "--count 1" "--format jsonl --count 1"; do
    rc=0
    # shellcheck disable=SC2086
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 LD_PRELOAD=$HANG_READ \
      TARN_HANG_READ_SUFFIX=$hang timeout 20 "$LUNTOP" --root "$SAMPLES/v4-iostat" --timeout 0.5 $args \
      >"$work/out" 2>"$work/err" || rc=$?
    [ "$rc" -eq 1 ] || { cat "$work/err"; fail "$args: exit $rc, wanted 1 (124: it hung)"; }
    contains "$work/err" "stuck"
    contains "$work/err" "$SAMPLES/v4-iostat/target/core/$hang"
  done
  contains "$work/out" '"complete":false'
  rc=0
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 LD_PRELOAD=$HANG_READ \
    TARN_HANG_READ_SUFFIX=$hang timeout 20 "$LUNTOP" capture "$work/cap" --root "$SAMPLES/v4-iostat" --timeout 0.5 \
    >"$work/out" 2>"$work/err" || rc=$?
  [ "$rc" -eq 1 ] || { cat "$work/err"; fail "capture: exit $rc, wanted 1 (124: it hung)"; }
  contains "$work/err" "the capture is stuck"
  contains "$work/err" "$SAMPLES/v4-iostat/target/core/$hang"
  ;;
missing_entry)
  # A tree on the test bed, so that only the plug-in is missing something.
  json_entry=_ZN12TARNiSCSITOP19GetTarniscsitopInfoERN4Json5ValueE
  while read -r plugin entry args; do
    # shellcheck disable=SC2086
    on_testbed "$SAMPLES/v4-iostat" expect_rc 1 "$work/out" "$work/err" -- --plugin "${!plugin}" $args
    contains "$work/err" "has no entry point $entry"
  done <<ROWS
NO_JSON_PLUGIN $json_entry --format json
NO_JSON_PLUGIN $json_entry --count 1 --interval 0.1
NO_JSON_PLUGIN $json_entry --format prometheus
NO_STRUCTS_PLUGIN GetTarniscsitopInfoStructs --format records
ROWS
  # Each format needs only its own entry point.
  on_testbed "$SAMPLES/v4-iostat" expect_rc 0 "$work/out" "$work/err" -- --plugin "$NO_JSON_PLUGIN" --format records
  on_testbed "$SAMPLES/v4-iostat" expect_rc 0 "$work/out" "$work/err" -- --plugin "$NO_STRUCTS_PLUGIN" --format json
  expect_rc 1 "$work/out" "$work/err" -- --plugin "$work/none.so" --format json
  contains "$work/err" "cannot load plug-in $work/none.so"
  # A symbol that does not resolve: refused when loading, not a loader's
  # death (exit 127) at the first report.
  expect_rc 1 "$work/out" "$work/err" -- --plugin "$UNRESOLVED_PLUGIN" --format json
  contains "$work/err" "cannot load plug-in $UNRESOLVED_PLUGIN"
  contains "$work/err" "TarnFixtureDefinedNowhere"
  ;;
usage)
  # One line naming the problem, and a hint.
  while read -r line; do
    # shellcheck disable=SC2086
    expect_rc 2 "$work/out" "$work/err" -- $line
    [ "$(wc -l <"$work/err")" -eq 1 ] || { cat "$work/err"; fail "$line: more than one line"; }
    grep -qE "^luntop: .*\(try 'luntop --help'\)$" "$work/err" || { cat "$work/err"; fail "$line: no hint"; }
  done <<ROWS
--format xml
--interval 0
--interval 0.099
-f jsonl -i 0.05
capture $work/c -n 2 -i 0.09
--loop
--count 0
--sort size
--csv
-x
--count 2 --format json
--interval 1 --format records
--sort read --format jsonl
-b --format json
--root /nonexistent/tree
--root $SAMPLES/v4-iostat/target/version
--plugin
stray
capture
capture a b
capture $work/c --interval 1
ROWS
  expect_rc 2 "$work/out" "$work/err" -- --root "$SAMPLES/v4-iostat/target/version"
  contains "$work/err" "not a directory"
  for opt in --help -h; do
    expect_rc 0 "$work/out" "$work/err" -- $opt
    contains "$work/out" "usage: luntop"
  done
  for opt in --version -V; do
    expect_rc 0 "$work/out" "$work/err" -- $opt
    grep -qE '^luntop [0-9]+\.[0-9]+\.[0-9]+$' "$work/out" || fail "version line"
  done
  # Short options, values attached or apart.
  expect_rc 0 "$work/out" "$work/err" -- --root "$SAMPLES/v4-iostat" -ftable -n 2 -i 0.1 -s read
  [ "$(grep -c '^luntop .* sort read$' "$work/out")" -eq 2 ] || fail "short options"
  ;;
installed)  # golden
  # Installed, luntop reads a tree with its own scan: it needs no plug-in,
  # and finds none in a build tree.
  cmake --install "$BUILD_DIR" --prefix "$work/inst" >/dev/null
  LUNTOP=$work/inst/bin/luntop expect_rc 0 "$work/out" "$work/err" -- --root "$SAMPLES/v4-iostat" --format json
  same_as_golden "$work/out" report.json
  ! strings "$work/inst/bin/luntop" | grep -q 'libtarniscsitop\.so' || fail "luntop names the plug-in's file"
  # What ships is the tools and the library: no test bed, no replay library.
  [ -z "$(find "$work/inst" -name 'libtarn_testbed*' -o -name '*replay*')" ] || fail "a test library was installed"
  ;;
redirection)
  # --root is read in place: one process, its environment as it was given.
  strace_bin=$(command -v strace || true)
  if [ -n "$strace_bin" ]; then
    ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "$strace_bin" -f -e trace=execve -o "$work/trace" "$LUNTOP" --root "$SAMPLES/v4-iostat" --format json >"$work/out"
    [ "$(grep -c 'execve(' "$work/trace")" -eq 1 ] || { cat "$work/trace" >&2; fail "luntop ran more than itself"; }
  fi
  env -u LD_PRELOAD "$LUNTOP" --root "$SAMPLES/v4-iostat" --format json >"$work/out"
  contains "$work/out" '"backstore" : "epio_0"'
  # A tree given one level too deep is refused, with a hint.
  expect_rc 1 "$work/out" "$work/err" -- --root "$SAMPLES/v4-iostat/target" --format json
  contains "$work/err" "luntop: --root $SAMPLES/v4-iostat/target has no target/; it looks like target/ itself"
  ;;
manual)
  [ -n "${MANDOC:-}" ] || fail "mandoc is needed (Debian package mandoc)"
  for page in luntop tarniscsitop_exporter; do
    "$MANDOC" -T lint "$MAN_DIR/$page.1" >"$work/lint" 2>&1 || { cat "$work/lint"; fail "$page.1 does not lint"; }
    [ -s "$work/lint" ] && { cat "$work/lint"; fail "$page.1: mandoc has remarks"; }
  done
  # Every option that a program's --help names is in its page.
  check_options() {  # page help-file
    "$MANDOC" -T ascii "$MAN_DIR/$1.1" | sed 's/.\x08//g' >"$work/page"
    grep -oE -- '--[a-z][a-z.-]+' "$2" | sort -u | while read -r opt; do
      grep -qF -- "$opt" "$work/page" || fail "$1.1 does not explain $opt"
    done
  }
  "$LUNTOP" --help >"$work/help"
  check_options luntop "$work/help"
  if [ -n "${EXPORTER:-}" ]; then
    "$EXPORTER" --help >"$work/help" 2>&1 || true
    check_options tarniscsitop_exporter "$work/help"
  fi
  # Installed where man finds them.
  cmake --install "$BUILD_DIR" --prefix "$work/inst" >/dev/null
  for page in luntop tarniscsitop_exporter; do
    [ -f "$work/inst/share/man/man1/$page.1" ] || fail "$page.1 not installed under share/man/man1"
  done
  ;;
glance)
  # A scan longer than the interval: the next starts at once, and the
  # output says the interval was not kept (a scan of at least 0.3 s
  # cannot fit 0.1 s, however fast the machine).
  FLAKY_FAILS=0 FLAKY_SLOW_MS=300 on_testbed "$SAMPLES/v4-iostat" expect_rc 0 "$work/out" "$work/err" -- \
    --plugin "$FLAKY_PLUGIN" -i 0.1 -n 2
  contains "$work/err" "more than the interval of 0.1s; the next starts at once"
  contains "$work/out" "interval not kept: the scan took 0."
  FLAKY_FAILS=0 FLAKY_SLOW_MS=300 on_testbed "$SAMPLES/v4-iostat" expect_rc 0 "$work/out" "$work/err" -- \
    --plugin "$FLAKY_PLUGIN" -i 2 -n 1
  grep -q "interval not kept" "$work/out" "$work/err" && fail "a scan of 0.3 s did not keep 2 s"
  # A report off a terminal has numbers: rates over a short first interval.
  LUNTOP_FAKE_CLOCK=1798000000 TZ=UTC expect_rc 0 "$work/out" "$work/err" -- --root "$SAMPLES/v4-iostat"
  [ "$(grep -c '^luntop ' "$work/out")" -eq 1 ] || fail "wanted one sample"
  grep -q '–' "$work/out" && { cat "$work/out"; fail "a rate without a number in the first report"; }
  contains "$work/out" "every 0.5s"
  LUNTOP_FAKE_CLOCK=1798000000 TZ=UTC expect_rc 0 "$work/out" "$work/err" -- --root "$SAMPLES/v4-iostat" -i 3 -n 1
  contains "$work/out" "luntop  2026-12-23 04:26:43Z  every 3s"
  # The totals are the sum of the rows, the busiest first, and -z leaves
  # out the LUNs without I/O.
  later_tree
  LUNTOP_FAKE_CLOCK=1798000000 TZ=UTC expect_rc 0 "$work/out" "$work/err" -- \
    --root "$SAMPLES/v3-infolog" --root "$work/later" --count 2 -b
  tail -6 "$work/out" >"$work/last"
  awk 'NR > 2 { r += $(NF-9); w += $(NF-8) } NR == 2 { tr = $(NF-9); tw = $(NF-8) }
       END { if (r != tr || w != tw) { print "sum " r "/" w ", total " tr "/" tw; exit 1 } }' "$work/last" \
    || { cat "$work/last"; fail "the totals are not the sum of the rows"; }
  awk 'NR > 2 { print $(NF-9) + $(NF-8) }' "$work/last" | sort -c -n -r || fail "not the busiest first"
  LUNTOP_FAKE_CLOCK=1798000000 TZ=UTC expect_rc 0 "$work/out" "$work/err" -- \
    --root "$SAMPLES/v3-infolog" --root "$work/later" --count 2 -z
  awk -v RS= 'END { print }' "$work/out" >"$work/last"
  contains "$work/last" "4 LUNs  1 idle hidden"
  grep -q sdb-raw "$work/last" && fail "-z kept the idle LUN"
  contains "$work/last" "backup-set"
  # csv: the table's rates, one line per LUN and sample, under one header.
  LUNTOP_FAKE_CLOCK=1798000000 expect_rc 0 "$work/out" "$work/err" -- \
    --root "$SAMPLES/v3-infolog" --root "$work/later" --count 2 -f csv
  [ "$(grep -c '^time,seconds,' "$work/out")" -eq 1 ] || fail "csv: not one header"
  [ "$(wc -l <"$work/out")" -eq 9 ] || fail "csv: wanted 8 LUN lines"
  grep -q $'\r$' "$work/out" || fail "csv: no CRLF line ends"
  tr -d '\r' <"$work/out" | awk -F, '$6 == "db-primary" && $2 == "2.000" { print $9, $12 }' >"$work/db"
  [ "$(cat "$work/db")" = "8388608.0 512.0" ] || fail "csv: db-primary's rates: $(cat "$work/db")"
  # Text-direction and invisible characters: kept in the machine formats
  # (valid UTF-8), escaped where a terminal shows them, as the README says.
  copy_tree v4-iostat bidi
  printf '%s\n' $'a\u202eb\u200fc' >"$work/bidi/target/core/epio_0/LUN_0/attrib/lun_name"
  for fmt in json prometheus jsonl csv; do
    expect_rc 0 "$work/out" "$work/err" -- --root "$work/bidi" -f $fmt
    contains "$work/out" $'a\u202eb\u200fc'
  done
  expect_rc 0 "$work/out" "$work/err" -- --root "$work/bidi"
  contains "$work/out" 'a\xE2\x80\xAEb\xE2\x80\x8Fc'
  # Colour off a terminal only when asked for, NO_COLOR or not.
  for colour in "" "--color=auto" "--color=never"; do
    # shellcheck disable=SC2086
    expect_rc 0 "$work/out" "$work/err" -- --root "$SAMPLES/v4-iostat" -s read $colour
    grep -q $'\x1b' "$work/out" && fail "colour in plain output ($colour)"
  done
  NO_COLOR=1 expect_rc 0 "$work/out" "$work/err" -- --root "$SAMPLES/v4-iostat" -s read --color=always
  grep -qF $'\e[1;36mREAD B/s▼\e[22;39m' "$work/out" || fail "--color=always: no colour"
  grep -qF $'\e[1mTOTAL' "$work/out" || grep -qF $'\e[1m              TOTAL' "$work/out" || fail "no bold totals"
  ;;
terminal)  # golden
  [ -n "${TMUX_BIN:-}" ] || { echo "tmux missing: skipped"; exit 77; }
  bash "$(dirname "$0")/luntop_tty.sh" "$work"
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
echo "ok: $case_name"
