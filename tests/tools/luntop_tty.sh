#!/usr/bin/env bash
# The refreshing view in a real terminal (tmux): it draws, refreshes, quits
# on q and on Ctrl-C, and leaves the terminal as it found it.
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
not_on_screen() { ! screen | grep -qF -- "$1"; }

T new-session -d -x 220 -y 40 -s view "env -i PATH=$PATH TERM=xterm HOME=$work bash --norc --noprofile"
trap 'T kill-server 2>/dev/null || true' EXIT
T send-keys -t view "stty -a > $work/stty.before; echo SHELL-READY" Enter
wait_until "the shell" on_screen SHELL-READY

for key in q C-c; do
  rm -f "$work/rc"
  T send-keys -t view "'$LUNTOP' --root '$SAMPLES/v4-iostat' --interval 0.3; echo \$? > $work/rc" Enter
  wait_until "the table" on_screen "q: quit"
  on_screen "db-primary" || fail "no LUN rows"
  not_on_screen SHELL-READY || fail "the view is not on the alternate screen"
  # The first screen has no rates yet; a refresh brings them.
  wait_until "a refresh" on_screen "0B"
  T send-keys -t view "$key"
  wait_until "luntop to exit on $key" test -s "$work/rc"
  [ "$(cat "$work/rc")" = 0 ] || fail "exit status $(cat "$work/rc") on $key"
  wait_until "the shell's screen back" on_screen SHELL-READY
  not_on_screen "q: quit" || fail "the table stayed on the screen after $key"
  T send-keys -t view "stty -a > $work/stty.after; echo STTY-DONE-$key" Enter
  wait_until "stty" on_screen "STTY-DONE-$key"
  diff "$work/stty.before" "$work/stty.after" || fail "terminal modes not restored after $key"
done
