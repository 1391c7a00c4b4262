#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The refreshing view in a real terminal (tmux): it draws at once, has
# numbers as soon as its second sample is in, fits 40 to 200 columns with
# hostile names and its title's marks, answers its keys, colours what it
# marks, opens the detail view with its graphs, keeps its settings, survives
# a sample that fails, quits on q, Ctrl-C and SIGTERM, gives the terminal
# back on Ctrl-Z, and leaves the terminal as it found it. Golden screens of
# the table and the detail view at 80x24 and 200x50.
set -euo pipefail
work=$1
sock=$work/tmux.sock
T() { "$TMUX_BIN" -S "$sock" "$@"; }
fail() { echo "FAIL: $*" >&2; T capture-pane -p -t view >&2 || true; exit 1; }
screen() { T capture-pane -p -t view; }

# Generous: a loaded 2-core machine may be slow to start either program.
wait_until() {  # description, command...
  local what=$1; shift
  for _ in $(seq 1 300); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  fail "timed out waiting for $what"
}
on_screen() { screen | grep -qF -- "$1"; }
# A line the shell printed, not the command line that asked for it.
printed() { screen | grep -q -- "^$1"; }
not_on_screen() { ! screen | grep -qF -- "$1"; }
type_line() { T send-keys -t view "$1" Enter; }
wide() { [ "$(T display -p -t view '#{pane_width}')" = 220 ]; }

start_view() {  # [tree] [more arguments]
  type_line "'$LUNTOP' --no-config --root '${1:-$SAMPLES/v4-iostat}' --interval 0.3 ${2:-}"
  wait_until "the table" on_screen "q: quit"
}

# After the view has gone: its exit status, and the modes as they were.
# The terminal's own word that the view left the alternate screen: after
# resizes, tmux may have copied some of the view's lines into the shell's
# restored screen.
alternate_off() { [ "$(T display -p -t view '#{alternate_on}')" = 0 ]; }

check_shell_back() {  # tag
  wait_until "the shell's screen back" alternate_off
  on_screen SHELL-READY || fail "the shell's screen was not restored ($1)"
  type_line "echo STATUS-\$?-$1; stty -a > $work/stty.$1"
  wait_until "the exit status" printed "STATUS-"
  printed "STATUS-0-$1" || fail "exit status not 0 ($1)"
  wait_until "stty" test -s "$work/stty.$1"
  diff "$work/stty.before" "$work/stty.$1" || fail "terminal modes not restored ($1)"
}

T new-session -d -x 220 -y 40 -s view "env -i PATH=$PATH TERM=xterm HOME=$work XDG_CONFIG_HOME=$work/cfg LANG=C.UTF-8 bash --norc --noprofile"
trap 'T kill-server 2>/dev/null || true' EXIT
type_line "stty -a > $work/stty.before; echo SHELL-READY"
wait_until "the shell" on_screen SHELL-READY

for key in q C-c; do
  start_view
  on_screen "db-primary" || fail "no LUN rows"
  not_on_screen SHELL-READY || fail "the view is not on the alternate screen"
  # The first screen has no rates yet; a refresh brings them.
  on_screen "READ B/s" || fail "no units in the header"
  wait_until "a refresh" on_screen "  0.0  "
  T send-keys -t view "$key"
  check_shell_back "$key"
  type_line "clear; echo SHELL-READY"
  wait_until "the shell" on_screen SHELL-READY
done

# Ctrl-Z: the shell's terminal and modes while stopped, the table after fg.
start_view
T send-keys -t view C-z
wait_until "the stopped job" on_screen "Stopped"
not_on_screen "q: quit" || fail "the table stayed on the screen while stopped"
type_line "stty -a > $work/stty.stopped"
wait_until "stty" test -s "$work/stty.stopped"
diff "$work/stty.before" "$work/stty.stopped" || fail "terminal modes not restored while stopped"
type_line "fg"
wait_until "the table after fg" on_screen "q: quit"
T send-keys -t view q
check_shell_back stopped-then-q

# Keys: help, sort, reverse, filter, scrolling.
type_line "clear; echo SHELL-READY"
wait_until "the shell" on_screen SHELL-READY
start_view
T send-keys -t view '?'
wait_until "the help" on_screen "Columns:"
on_screen "RD-LAT ms      average latency of a read command, in milliseconds" || fail "help explains no column"
T send-keys -t view x
wait_until "the table again" on_screen "q: quit"
# Any key closes the help, q included: it does not quit from there.
T send-keys -t view '?'
wait_until "the help again" on_screen "Columns:"
T send-keys -t view q
wait_until "the table after q" on_screen "q: quit"
T send-keys -t view '>'
wait_until "sort by kind" on_screen "sort kind"
on_screen "KIND▲" || fail "no sort mark on KIND"
# kind, device, uuid, backstore/lun, then read.
T send-keys -t view '>' '>' '>' '>'
wait_until "sort by read" on_screen "READ B/s▼"
T send-keys -t view r
wait_until "reversed" on_screen "sort read reversed"
# The filter: any case, name or UUID; the line starts empty beside the
# filter in use, Ctrl-U clears it, Esc keeps the filter as it was.
T send-keys -t view '/' B a C k Enter
wait_until "the filter" on_screen 'filter "BaCk": 1 of 4'
not_on_screen "db-primary" || fail "the filter kept db-primary"
T send-keys -t view '/'
wait_until "the filter's line" on_screen 'filter by name or UUID (now "BaCk"; Enter applies, Esc cancels): _'
T send-keys -t view x y z C-u 9 F 8 e Enter
wait_until "a filter on the UUID" on_screen 'filter "9F8e": 1 of 4'
on_screen "backup-set" || fail "the UUID filter lost backup-set"
T send-keys -t view '/' q w Escape
wait_until "the line gone" not_on_screen "filter by name"
on_screen 'filter "9F8e": 1 of 4' || fail "Esc changed the filter"
T send-keys -t view '/' Enter
wait_until "no filter" not_on_screen 'filter "'
T send-keys -t view d 0 . 0 9 Enter
wait_until "a delay refused" on_screen "the delay wants seconds from 0.1 to 86400"
T send-keys -t view d 5 Enter
wait_until "the delay" on_screen "every 5s"
T send-keys -t view p
wait_until "pause" on_screen "PAUSED"
T send-keys -t view p
# A window too short for the rows (title, keys, header, totals, one row):
# "+N more", and the arrows scroll.
# The selection follows its LUN through the sorts above: Home takes it
# back to the first row.
T send-keys -t view Home
T resize-window -t view -x 220 -y 6
wait_until "+N more" on_screen "+3 more"
T send-keys -t view Down
wait_until "scrolled" on_screen "+2 more, 1 above"
T send-keys -t view PageDown
wait_until "scrolled a page" on_screen "+1 more, 2 above"
T send-keys -t view End
wait_until "scrolled to the end" on_screen "3 above"
T send-keys -t view PageUp Up Up
wait_until "scrolled up" on_screen "+3 more"
T resize-window -t view -x 220 -y 40
wait_until "the whole window" not_on_screen "more"
T send-keys -t view q
check_shell_back keys

# Hostile names at 60 and 200 columns, and a sample that fails and then
# recovers while the view runs.
bash "$(dirname "$0")/hostile_tree.sh" "$SAMPLES/v3-infolog" "$work/h"
uuid=$work/h/target/core/iblock_0/LUN_0/attrib/uuid
type_line "clear; echo SHELL-READY"
wait_until "the shell" on_screen SHELL-READY
T resize-window -t view -x 60 -y 20
start_view "$work/h"
wait_until "a refresh" on_screen "  0B  "
screen >"$work/screen-60"
T send-keys -t view Right Right
wait_until "columns scrolled" on_screen "← 2 columns"
T send-keys -t view Left Left
# A help taller than the window scrolls.
T send-keys -t view '?'
wait_until "the help, cut" on_screen "more (↑ ↓)"
not_on_screen "Q/E/W cmds     commands" || fail "the whole help fitted 20 rows"
T send-keys -t view PageDown PageDown
wait_until "the help's end" on_screen "Q/E/W cmds     commands"
T send-keys -t view x
wait_until "the table again" on_screen "READ B/s"
[ "$(T display -p -t view '#{pane_title}')" != owned ] || fail "an escape sequence set the title"
grep -qF 'UUID' "$work/screen-60" && fail "the UUID stayed at 60 columns"
grep -qF '\x1B[31' "$work/screen-60" || fail "the escape sequence was not shown escaped"
grep -qF 'columns →' "$work/screen-60" || fail "no sign of the columns to the right"
grep -qF 'READ B/s  WRITE B/s' "$work/screen-60" || fail "numbers gave way before the name"
[ "$(LC_ALL=C.UTF-8 wc -L <"$work/screen-60")" -le 60 ] || fail "a line wider than 60 columns"
# 80 columns: the columns line up whatever the names hold, and the names take
# the room the row has.
T resize-window -t view -x 80 -y 20
wait_until "80 columns" on_screen "7 columns →"
screen >"$work/screen-80"
widths=$(sed -n '3,7p' "$work/screen-80" | while IFS= read -r line; do printf '%s\n' "$line" | LC_ALL=C.UTF-8 wc -L; done | sort -u)
[ "$widths" = 80 ] || { cat "$work/screen-80" >&2; fail "the table's lines are not all 80 cells: $widths"; }
# 120: what the width left out is scrolled to.
T resize-window -t view -x 120 -y 20
wait_until "120 columns" on_screen "3 columns →"
T send-keys -t view Right Right Right Right Right Right Right Right Right Right Right Right
wait_until "scrolled to the kind and the UUID" on_screen "KIND"
on_screen "UUID" || fail "the UUID cannot be scrolled to"
on_screen "\xFE\xFF-\x1B[2J" || fail "no escaped UUID"
T send-keys -t view Home
# 40: the title gives up whole parts, the least needed first, not half a
# word ("every 2s  4 LU").
T resize-window -t view -x 40 -y 20
T send-keys -t view d 2 Enter
wait_until "40 columns" on_screen "columns →"
wait_until "the delay" on_screen "every 2s"
screen | head -1 | grep -qE 'every 2s  4 LUNs$' || fail "the title cut mid-word: $(screen | head -1)"
T send-keys -t view d 0 . 3 Enter
T resize-window -t view -x 200 -y 20
wait_until "200 columns" on_screen "UUID"
mv "$uuid" "$uuid.away"
wait_until "the failed LUN" on_screen "1 unreadable"
on_screen "unreadable: LUN LUN_0 of backstore iblock_0" || fail "the failed LUN has no row"
on_screen "漢字ディスク-caf" || fail "the other LUNs are gone"
screen >"$work/screen-200"
T resize-window -t view -x 60 -y 20
wait_until "60 columns" not_on_screen "UUID"
screen >"$work/screen-60-failed"
mv "$uuid.away" "$uuid"
# At 220 columns the title is whole: the recovery shows there.
T resize-window -t view -x 220 -y 20
wait_until "the whole window" on_screen "UUID"
wait_until "the recovery" not_on_screen "unreadable"
on_screen "LLLL" || fail "the LUN that came back is not shown"
T send-keys -t view q
wait_until "the shell's screen back" alternate_off
T resize-window -t view -x 220 -y 40
# tmux sets the terminal's size in its own time: the modes are compared at
# the size they were taken at.
pty_is() { [ "$(stty -F "$(T display -p -t view '#{pane_tty}')" size)" = "$1" ]; }
wait_until "the terminal's size" pty_is "40 220"
check_shell_back hostile
if [ -n "${SCREENS_DIR:-}" ]; then cp "$work"/screen-* "$SCREENS_DIR/"; fi

# A report that fails once is run again before the view draws: one
# sample only (a long delay), and it is the whole one.
type_line "clear; echo SHELL-READY"
wait_until "the shell" on_screen SHELL-READY
# The plug-in reads /config: the test bed stands the sample tree in for it.
type_line "ASAN_OPTIONS=\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}verify_asan_link_order=0 LD_PRELOAD='$TESTBED' TARN_TESTBED_ROOT='$SAMPLES/v4-iostat' FLAKY_FAILS=1 '$LUNTOP' --no-config --plugin '$FLAKY_PLUGIN' --interval 600"
wait_until "the table" on_screen "READ B/s"
wait_until "the LUN after the failure" on_screen "flaky"
not_on_screen "incomplete sample" || fail "a report retried at once still shows as incomplete"
T send-keys -t view q
check_shell_back retry

# A glance: numbers as soon as the second sample is in (not after the
# interval of 600 s), the totals, the busiest first, colour, and a lone
# Esc taken at once rather than at the next refresh.
type_line "clear; echo SHELL-READY"
wait_until "the shell" on_screen SHELL-READY
type_line "'$LUNTOP' --no-config --root '$SAMPLES/v4-iostat' --interval 600 --sort read"
wait_until "the table" on_screen "q: quit"
total_rates() { screen | grep -qE 'TOTAL +0B +0B'; }
wait_until "numbers before the interval is over" total_rates
on_screen "every 600s" || fail "no interval in the title"
T capture-pane -e -p -t view >"$work/colour"
grep -qF $'\e[36mREAD B/s▼' "$work/colour" || { cat -v "$work/colour" >&2; fail "the sorted column is not in colour"; }
T send-keys -t view '/' x
wait_until "the filter's line" on_screen "filter by name or UUID"
T send-keys -t view Escape
wait_until "Esc without waiting for a refresh" not_on_screen "filter by name"
# z hides the LUNs without I/O: here all of them, and the title says so.
T send-keys -t view z
wait_until "idle LUNs hidden" on_screen "4 idle hidden"
not_on_screen "db-primary" || fail "z kept an idle LUN"
T send-keys -t view z
wait_until "idle LUNs back" on_screen "db-primary"
T send-keys -t view q
check_shell_back glance
# NO_COLOR: the same marks, no colour.
type_line "clear; echo SHELL-READY"
wait_until "the shell" on_screen SHELL-READY
type_line "NO_COLOR=1 '$LUNTOP' --no-config --root '$SAMPLES/v4-iostat' --interval 600 --sort read"
wait_until "the table" on_screen "READ B/s▼"
T capture-pane -e -p -t view >"$work/plain"
grep -qF $'\e[36m' "$work/plain" && fail "NO_COLOR: colour all the same"
T send-keys -t view q
check_shell_back no-color

# A scan slower than the interval: the title says the interval was not
# kept, and the next sample starts at once.
type_line "clear; echo SHELL-READY"
wait_until "the shell" on_screen SHELL-READY
type_line "ASAN_OPTIONS=\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}verify_asan_link_order=0 LD_PRELOAD='$TESTBED' TARN_TESTBED_ROOT='$SAMPLES/v4-iostat' FLAKY_FAILS=0 FLAKY_SLOW_MS=400 '$LUNTOP' --no-config --plugin '$FLAKY_PLUGIN' --interval 0.1"
wait_until "the late mark" on_screen "interval not kept: the scan took 0."
T send-keys -t view q
check_shell_back late

# 80 and 40 columns: the filter and PAUSED stay in the title, the prompt
# stays in sight while typing, and the sorted column is scrolled into view.
for width in 80 40; do
  type_line "clear; echo SHELL-READY"
  wait_until "the shell" on_screen SHELL-READY
  T resize-window -t view -x $width -y 20
  type_line "'$LUNTOP' --no-config --root '$SAMPLES/v4-iostat' --interval 0.3 --sort coreiops"
  wait_until "the table at $width" on_screen "q: quit"
  on_screen "CORE IO/s▼" || fail "$width: the sorted column is not in view"
  T send-keys -t view '/' d b - p r i m a r y - a n d - m o r e - t e x t
  wait_until "$width: the end of what is typed" on_screen "more-text_"
  T send-keys -t view C-u p r i m Enter
  wait_until "$width: the filter" on_screen "prim"
  T send-keys -t view p
  wait_until "$width: paused" on_screen "PAUSED"
  title=$(screen | head -1)
  grep -qE '(filter "prim": 1 of 4|/"prim" 1/4)' <<<"$title" || fail "$width: no filter in the title: $title"
  grep -qF 'PAUSED' <<<"$title" || fail "$width: no PAUSED in the title: $title"
  [ "$(LC_ALL=C.UTF-8 wc -L <<<"$title")" -le "$width" ] || fail "$width: the title is too wide: $title"
  T send-keys -t view q
  # The modes were compared above; a screen resized meanwhile may keep
  # some of the view's lines in the shell's, so clear it first.
  type_line "rc=\$?; clear; echo STATUS-\$rc-narrow"
  wait_until "the exit status" printed "STATUS-"
  printed "STATUS-0-narrow" || fail "$width: exit status not 0"
done
T resize-window -t view -x 220 -y 40
wait_until "the wide window" wide

# The detail view: Enter on the selected row, its counters and graphs. A
# replay of two captures is a step in throughput, 0 then 80M/s, which the
# graph draws as a step: the last cell's left half empty, its right half
# full, whatever the sort and filter did meanwhile.
later_tree() {
  cp -r "$SAMPLES/v3-infolog" "$work/later"
  for lun in epio_0/LUN_0 fileio_0/LUN_0; do
    f=$work/later/target/core/$lun/info_log
    awk -F': ' '$1 == "ReadBytes" { printf "%s: %.0f\n", $1, $2 + 16777216; next } { print }' "$f" >"$f.new"
    mv "$f.new" "$f"
  done
}
later_tree
type_line "clear; echo SHELL-READY"
wait_until "the shell" on_screen SHELL-READY
type_line "'$LUNTOP' --no-config --root '$SAMPLES/v3-infolog' --root '$work/later' --interval 0.2"
wait_until "the end of the replay" on_screen "the replay ends at its last capture"
T send-keys -t view '>' '<' '/' p r i m Enter
wait_until "the filter" on_screen 'filter "prim"'
T send-keys -t view Enter
wait_until "the detail view" on_screen "read B/s: now 80M/s, peak 80M/s over 2 samples"
on_screen "name   db-primary" || fail "the detail view is not of the selected LUN"
on_screen "ReadBytes" || fail "no counters in the detail view"
screen | grep -F "80M/s│" | grep -qF $'\u2800\u28b8' || fail "the step is not drawn as a step"
T send-keys -t view Escape
wait_until "the table again" on_screen "READ B/s"
T send-keys -t view g
wait_until "the history column" on_screen "B/s HISTORY"
T send-keys -t view q
check_shell_back detail

# Golden screens: the table and the detail view at 80x24 and 200x50, on
# the fake clock, once the replay of two captures has ended (with
# TARN_UPDATE_GOLDEN=1 they become the golden files).
same_screen() {  # golden-name
  screen >"$work/$1"
  if [ "${TARN_UPDATE_GOLDEN:-0}" = 1 ]; then
    cp "$work/$1" "$GOLDEN/$1"
    return
  fi
  diff -u "$GOLDEN/$1" "$work/$1" || fail "the screen differs from golden/$1"
}
for size in 80x24 200x50; do
  w=${size%x*} h=${size#*x}
  type_line "clear; echo SHELL-READY"
  wait_until "the shell" on_screen SHELL-READY
  T resize-window -t view -x "$w" -y "$h"
  sized() { [ "$(T display -p -t view '#{pane_width}x#{pane_height}')" = "$size" ]; }
  wait_until "the window at $size" sized
  type_line "LUNTOP_FAKE_CLOCK=1798000000 '$LUNTOP' --no-config --root '$SAMPLES/v3-infolog' --root '$work/later' --interval 600"
  wait_until "the end of the replay at $size" on_screen "the replay ends at its last capture"
  same_screen "screen-table-$size.txt"
  T send-keys -t view Enter
  wait_until "the detail view at $size" on_screen "read B/s: now"
  same_screen "screen-detail-$size.txt"
  T send-keys -t view q
  type_line "rc=\$?; clear; echo STATUS-\$rc-golden"
  wait_until "the exit status" printed "STATUS-"
  printed "STATUS-0-golden" || fail "$size: exit status not 0"
done
T resize-window -t view -x 220 -y 40
wait_until "the wide window" wide

# The settings file: read at start, a bad line named with its default
# kept, the view's sort, columns and hide-idle saved on quit and read back;
# --no-config leaves it alone.
rc=$work/cfg/luntop/luntoprc
mkdir -p "$(dirname "$rc")"
printf '%s\n' '# mine' 'sort=size' 'bogus=1' 'hide_idle=1' 'columns=device,read,queue' >"$rc"
type_line "clear; echo SHELL-READY"
wait_until "the shell" on_screen SHELL-READY
type_line "'$LUNTOP' --root '$SAMPLES/v4-iostat' --interval 600"
wait_until "the table" on_screen "READ B/s"
wait_until "a word of the bad line" \
  on_screen "luntoprc line 2: not a sort key (sort=size); its default stays (and 1 more: ? shows them)"
on_screen "sort total" || fail "the bad sort did not keep its default"
not_on_screen "WRITE B/s" || fail "the columns of the file were not taken"
wait_until "hide-idle from the file" on_screen "4 idle hidden"
T send-keys -t view '?' PageDown PageDown
wait_until "the messages in the help" on_screen "luntoprc line 3: unknown setting (bogus=1)"
T send-keys -t view x
T send-keys -t view '>' o C-u d e v i c e , w r i t e Enter
wait_until "the columns chosen in the view" on_screen "WRITE B/s"
not_on_screen "READ B/s" || fail "the column left out is still there"
on_screen "sort kind" || fail "no sort kind"
T send-keys -t view q
check_shell_back settings
for line in sort=kind columns=device,write hide_idle=1 interval=600; do
  grep -qx "$line" "$rc" || { cat "$rc" >&2; fail "the settings were not saved: no $line"; }
done
cp "$rc" "$work/rc.saved"
type_line "clear; echo SHELL-READY"
wait_until "the shell" on_screen SHELL-READY
type_line "'$LUNTOP' --root '$SAMPLES/v4-iostat' --interval 0.3"
wait_until "the saved settings" on_screen "WRITE B/s"
on_screen "sort kind" || fail "the saved sort was not read back"
not_on_screen "luntoprc" || fail "a message for a good file"
T send-keys -t view q
check_shell_back settings-read
type_line "clear; echo SHELL-READY"
wait_until "the shell" on_screen SHELL-READY
type_line "'$LUNTOP' --no-config --root '$SAMPLES/v4-iostat' --interval 0.3 --sort read"
wait_until "no settings" on_screen "READ B/s▼"
on_screen "WRITE B/s" || fail "--no-config read the file's columns"
on_screen "KIND" || fail "--no-config read the file's columns"
T send-keys -t view q
check_shell_back no-config
# The file is what the last run without --no-config saved: its interval.
sed -i 's/^interval=.*/interval=0.3/' "$work/rc.saved"
diff "$work/rc.saved" "$rc" || fail "--no-config changed the file, or the run before it saved nothing"

# SIGTERM ends the view with its status.
type_line "clear; echo SHELL-READY"
wait_until "the shell" on_screen SHELL-READY
T resize-window -t view -x 220 -y 40
type_line "'$LUNTOP' --no-config --root '$SAMPLES/v4-iostat' --root '$SAMPLES/v3-infolog' --interval 0.3 --loop"
wait_until "the table" on_screen "rates assume --interval"
pkill -TERM -x luntop -P "$(T display -p -t view '#{pane_pid}')"
wait_until "the shell's screen back" not_on_screen "rates assume"
type_line "echo STATUS-\$?-term"
wait_until "the exit status" printed "STATUS-"
printed "STATUS-143-term" || fail "SIGTERM: exit status not 143"

# A read that never returns (preloaded): the view keeps answering keys,
# says where the scan is stuck, and q ends it at once.
type_line "clear; echo SHELL-READY"
wait_until "the shell" on_screen SHELL-READY
type_line "ASAN_OPTIONS=\${ASAN_OPTIONS:+\$ASAN_OPTIONS:}verify_asan_link_order=0 LD_PRELOAD='$HANG_READ' TARN_HANG_READ_SUFFIX=iblock_0/LUN_0/attrib/uuid '$LUNTOP' --no-config --root '$SAMPLES/v4-iostat' --interval 0.3 --timeout 1"
wait_until "the stuck scan" on_screen "scan stuck for"
on_screen "at $SAMPLES/v4-iostat/target/core/iblock_0/LUN_0/attrib/uuid" || fail "the stuck path is not shown"
screen | head -1 | grep -qF "scan stuck for" || fail "no stuck mark in the title"
T send-keys -t view '?'
wait_until "the help while stuck" on_screen "q Ctrl-C"
T send-keys -t view x q
for _ in $(seq 1 30); do alternate_off && break; sleep 0.1; done
alternate_off || fail "q did not end a view whose scan is stuck"
check_shell_back stuck

# A replay ends with its last capture: the view stays, saying so.
type_line "clear; echo SHELL-READY"
wait_until "the shell" on_screen SHELL-READY
type_line "'$LUNTOP' --no-config --root '$SAMPLES/v4-iostat' --root '$SAMPLES/v3-infolog' --interval 0.2"
wait_until "the end of the replay" on_screen "the replay ends at its last capture (2 of them); --loop starts it over"
on_screen "db-primary" || fail "the last capture left the screen"
T send-keys -t view '>'
wait_until "a key" on_screen "sort kind"
on_screen "the replay ends at its last capture" || fail "a key took the end of the replay off the screen"
T send-keys -t view q
check_shell_back replay-end
