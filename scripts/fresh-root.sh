#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The README's two commands in a fresh minimal Debian bookworm root, as root
# with a plain environment and no terminal: scripts/run-sample.sh, then
# scripts/test.sh (--quick: the loop for a change). They pass there only if
# they install all they need themselves and assume nothing of the machine
# (a locale, a git identity, Python packages, users, files in /etc).
# DIR gets a bookworm minbase (debootstrap, or BASE_TGZ unpacked) and a
# clone of this repository's HEAD in srv/tarniscsitop under it. The root is entered in its
# own mount and PID namespaces: its mounts exist only there and are
# unmounted on the way out, and nothing it starts outlives it. The
# commands get a new login's soft limit of 1024 open files, where this
# machine may allow more. DIR is removed at the end unless
# --keep (a DIR that existed is emptied). Each command's time is printed.
# Not a CI stage: it needs root, the Debian mirror and several minutes.
# usage: sudo scripts/fresh-root.sh [--quick] [--keep] [--fds] [--cpus LIST] DIR [BASE_TGZ]
#   DIR: a new or empty directory, never /
#   BASE_TGZ: a bookworm minbase tarball; made with debootstrap when it
#     does not exist, to start the next run from
#   --fds: the commands inherit two open descriptors (7 and 8) beside the
#     standard three, as from a shell or a CI runner that leaves its own
#     open; without it they get the standard three alone
#   --cpus LIST: the CPUs the commands run on (taskset -c), e.g. 0,1 for
#     two cores as in CI; the commands' nproc counts only these
set -euo pipefail
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}
usage="usage: scripts/fresh-root.sh [--quick] [--keep] [--fds] [--cpus LIST] DIR [BASE_TGZ]"

clone_dir=srv/tarniscsitop  # the clone, relative to the root

if [ "${1:-}" = --inside ]; then
  # In the new namespaces: mount what a root needs, run, unmount.
  root=$2 test_args=$3 fds=$4
  mounted=()
  unmount() {
    local i
    # Whatever the commands left running holds the mounts: as the
    # namespace's first process, this signals only what the run started.
    [ $$ -ne 1 ] || kill -KILL -1 2>/dev/null || true
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
      umount "${mounted[i]}" || umount -l "${mounted[i]}" ||
        echo "fresh-root.sh: could not unmount ${mounted[i]}" >&2
    done
  }
  trap unmount EXIT
  on() {  # MOUNTPOINT mount-arguments...
    local at=$root$1
    shift
    mount "$@" "$at"
    mounted+=("$at")
  }
  # Mounts made here must not reach the host's namespace.
  mount --make-rprivate /
  on /proc -t proc proc
  on /sys -t sysfs -o ro,nosuid,nodev,noexec sysfs
  # A /dev of its own: the plain device nodes, a private pty instance.
  on /dev -t tmpfs -o mode=755,nosuid tmpfs
  for node in null zero full random urandom tty; do
    touch "$root/dev/$node"
    on "/dev/$node" --bind "/dev/$node"
  done
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  mkdir "$root/dev/pts" "$root/dev/shm"
  on /dev/pts -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts
  ln -s pts/ptmx "$root/dev/ptmx"
  on /dev/shm -t tmpfs -o mode=1777,nosuid,nodev tmpfs
  on /run -t tmpfs -o mode=755,nosuid,nodev tmpfs
  # systemd's default for a login's open files; the hard limit stays.
  ulimit -S -n 1024
  # Only the standard descriptors reach the commands, whatever the caller
  # holds open (255 is the script's own, closed on exec).
  for fd in /proc/self/fd/*; do
    fd=${fd##*/}
    [ "$fd" -le 2 ] || [ "$fd" -eq 255 ] || eval "exec $fd>&-"
  done
  [ "$fds" -eq 0 ] || exec 7>/dev/null 8>/dev/null
  status=0
  for cmd in "scripts/run-sample.sh" "scripts/test.sh $test_args"; do
    echo "==== fresh root: bash $cmd"
    t0=$SECONDS
    # No terminal on any descriptor and not the caller's session; the
    # same plain environment a new root login would have.
    rc=0
    setsid env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
      chroot "$root" bash -c "cd /$clone_dir && exec bash $cmd" </dev/null 2>&1 | cat || rc=$?
    echo "==== fresh root: bash $cmd: $([ $rc -eq 0 ] && echo passed || echo "FAILED (status $rc)") in $((SECONDS - t0)) s"
    [ $rc -eq 0 ] || { status=1; break; }
  done
  exit $status
fi

quick=0 keep=0 fds=0 cpus=""
while [ $# -gt 0 ]; do
  case $1 in
    --quick) quick=1 ;;
    --keep) keep=1 ;;
    --fds) fds=1 ;;
    --cpus) cpus=${2:?$usage}; shift ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) break ;;
  esac
  shift
done
[ $# -ge 1 ] && [ $# -le 2 ] || { echo "$usage" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "fresh-root.sh: run as root" >&2; exit 1; }
for tool in debootstrap unshare chroot git; do
  command -v "$tool" >/dev/null || { echo "fresh-root.sh: needs $tool" >&2; exit 1; }
done
root=$(realpath -m "$1")
base=${2:-}
[ -z "$base" ] || base=$(realpath -m "$base")
# Only a directory this run owns becomes the root: never /, never one in use.
[ "$root" != / ] || { echo "fresh-root.sh: DIR must not be /" >&2; exit 1; }
if [ -e "$root" ]; then
  [ -d "$root" ] && [ -z "$(ls -A "$root")" ] ||
    { echo "fresh-root.sh: $root is not a new or empty directory" >&2; exit 1; }
fi
repo=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
head=$(git -C "$repo" rev-parse HEAD)
branch=$(git -C "$repo" symbolic-ref --short -q HEAD || echo fresh-root)

cleanup() {
  [ $keep -eq 0 ] || { echo "fresh-root.sh: kept $root"; return; }
  # The mounts were private to the run's namespace; refuse to remove a
  # tree that still has one, whatever the reason.
  if grep -qF " $root/" /proc/self/mountinfo; then
    echo "fresh-root.sh: $root still has mounts, not removed" >&2
    return
  fi
  if [ $created -eq 1 ]; then
    rm -rf --one-file-system "$root"
  else
    find "$root" -mindepth 1 -maxdepth 1 -exec rm -rf --one-file-system {} +
  fi
}
created=0
[ -d "$root" ] || { mkdir -p "$root"; created=1; }
trap cleanup EXIT

if [ -n "$base" ] && [ -s "$base" ]; then
  echo "-- unpacking $base"
  tar -C "$root" -xzf "$base"
else
  echo "-- debootstrap bookworm into $root"
  log=$(mktemp)
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$log" 2>&1 || { tail -20 "$log"; rm -f "$log"; exit 1; }
  rm -f "$log"
  [ -z "$base" ] || tar -C "$root" -czf "$base" .
fi
# A daemon that a package installs (Prometheus, Alertmanager,
# VictoriaMetrics) must not start: the root shares the host's network and
# would hold its ports. Build roots do the same (policy-rc.d, exit 101).
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

echo "-- cloning $head ($branch) into $clone_dir in the root"
mkdir -p "$root/$(dirname "$clone_dir")"
git clone --quiet --no-checkout "$repo" "$root/$clone_dir"
git -C "$root/$clone_dir" checkout --quiet -B "$branch" "$head"

test_args=""
[ $quick -eq 0 ] || test_args=--quick
pin=()
[ -z "$cpus" ] || pin=(taskset -c "$cpus")
# Interrupted, the run ends at once: unshare ignores INT and TERM, so it
# is killed, which kills the namespace's first process (--kill-child) and
# with it everything the commands started; their mounts go with the
# namespace.
"${pin[@]}" unshare --mount --pid --fork --kill-child bash "$0" --inside "$root" "$test_args" "$fds" &
run_pid=$!
trap 'kill -KILL "$run_pid" 2>/dev/null || true' INT TERM
rc=0
wait "$run_pid" || rc=$?
# A signal ends the first wait early; the second sees unshare go.
while kill -0 "$run_pid" 2>/dev/null; do wait "$run_pid" || rc=$?; done
exit $rc
