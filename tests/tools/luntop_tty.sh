#!/usr/bin/env bash
# The refreshing view in a real terminal (tmux): it draws, refreshes, quits
# on q and on Ctrl-C, gives the terminal back on Ctrl-Z, and leaves the
# terminal as it found it.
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

start_view() {
  type_line "'$LUNTOP' --root '$SAMPLES/v4-iostat' --interval 0.3"
  wait_until "the table" on_screen "q: quit"
}

# After the view has gone: its exit status, and the modes as they were.
check_shell_back() {  # tag
  wait_until "the shell's screen back" not_on_screen "q: quit"
  on_screen SHELL-READY || fail "the shell's screen was not restored ($1)"
  type_line "echo STATUS-\$?-$1; stty -a > $work/stty.$1"
  wait_until "the exit status" printed "STATUS-"
  printed "STATUS-0-$1" || fail "exit status not 0 ($1)"
  wait_until "stty" test -s "$work/stty.$1"
  diff "$work/stty.before" "$work/stty.$1" || fail "terminal modes not restored ($1)"
}

T new-session -d -x 220 -y 40 -s view "env -i PATH=$PATH TERM=xterm HOME=$work bash --norc --noprofile"
trap 'T kill-server 2>/dev/null || true' EXIT
type_line "stty -a > $work/stty.before; echo SHELL-READY"
wait_until "the shell" on_screen SHELL-READY

for key in q C-c; do
  start_view
  on_screen "db-primary" || fail "no LUN rows"
  not_on_screen SHELL-READY || fail "the view is not on the alternate screen"
  # The first screen has no rates yet; a refresh brings them.
  wait_until "a refresh" on_screen "0B"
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
