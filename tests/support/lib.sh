# SPDX-License-Identifier: Apache-2.0
# What every test script shares: failing with a message, looking for a text
# in a file, a copy of a sample tree, and the list of the script's cases.
# Sourcing it starts nothing and needs no environment.

fail() { echo "FAIL: $*" >&2; exit 1; }

# Put in front of a program started in the background: it gets SIGTERM when
# the script dies, also when ctest kills the script at its timeout, where no
# EXIT trap runs. The program must be the background job itself (no
# subshell between), so that the script is its parent.
dies_with_test=(setpriv --pdeathsig TERM)

contains() {  # file text
  grep -qF -- "$2" "$1" || { cat "$1" >&2; fail "no \"$2\" in $(basename "$1")"; }
}

# on_testbed TREE COMMAND...: COMMAND with the test bed (its library in
# $TESTBED) standing TREE in for /config, for a plug-in loaded with
# --plugin, which reads /config as the host does.
on_testbed() {
  local tree=$1; shift
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 LD_PRELOAD=$TESTBED \
    TARN_TESTBED_ROOT=$tree "$@"
}

# In a subshell, before a descriptor limit: closes every descriptor but the
# standard three (and bash's own copy of the script, 255, which no program
# it starts inherits), so that a limit counts the program's descriptors
# alone, whatever the test was started with.
close_inherited_descriptors() {
  local fd
  for fd in $(ls "/proc/$BASHPID/fd"); do
    case $fd in 0 | 1 | 2 | 255) ;; *) eval "exec $fd>&-" ;; esac
  done
}

# A copy of a sample tree to break or change: copy_tree SAMPLE NAME makes
# $work/NAME.
copy_tree() { cp -r "$SAMPLES/$1" "$work/$2"; }

# CMake makes one test of each case a script names when run with --list,
# one a line, each with the test's labels after it: the arms of its case
# statement, `name)` or `name | name)` at column 0, with the labels in a
# comment after it (`json)  # golden`), or with a PREFIX the functions
# `PREFIXname() {`. The script then does nothing else:
# list_cases_if_asked "${1:-}" [PREFIX].
list_cases_if_asked() {
  [ "$1" = --list ] || return 0
  if [ $# -ge 2 ]; then
    sed -n "s/^$2\([a-z0-9_-]*\)() {\$/\1/p" "$0"
  else
    awk '/^[a-z0-9_-]+( \| [a-z0-9_-]+)*\)( +# [a-z ]+)?$/ {
      split($0, arm, ")"); labels = arm[2]; sub(/^ *# */, " ", labels)
      n = split(arm[1], names, / \| /)
      for (i = 1; i <= n; i++) print names[i] labels
    }' "$0"
  fi
  exit 0
}
