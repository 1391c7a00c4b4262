#!/usr/bin/env bash
# The systemd unit as installed: it names the installed program, passes
# systemd-analyze verify without a word, and its sandbox rates an exposure
# of 2.0 or lower. Both run offline: no service manager is needed.
set -euo pipefail
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
command -v systemd-analyze >/dev/null || fail "systemd-analyze is needed (Debian package systemd)"

cmake --install "$BUILD_DIR" --prefix "$work/inst" >/dev/null
unit=$work/inst/lib/systemd/system/tarniscsitop-exporter.service
[ -f "$unit" ] || fail "no unit at lib/systemd/system"
grep -qxF "ExecStart=$work/inst/bin/tarniscsitop_exporter \$ARGS" "$unit" || { grep ExecStart "$unit" >&2; fail "ExecStart"; }
[ -x "$work/inst/bin/tarniscsitop_exporter" ] || fail "the program it names is not installed"
grep -qxF 'EnvironmentFile=-/etc/default/tarniscsitop-exporter' "$unit" || fail "EnvironmentFile"

rc=0
# verify looks up the unit's Documentation= page with man: the installed one.
MANPATH=$work/inst/share/man systemd-analyze verify "$unit" >"$work/verify" 2>&1 || rc=$?
[ "$rc" -eq 0 ] && [ ! -s "$work/verify" ] || { cat "$work/verify" >&2; fail "systemd-analyze verify: exit $rc"; }

systemd-analyze security --offline=yes "$unit" >"$work/security" 2>&1 || true
exposure=$(sed -n 's/^→ Overall exposure level for tarniscsitop-exporter.service: \([0-9.]*\) .*/\1/p' "$work/security")
[ -n "$exposure" ] || { cat "$work/security" >&2; fail "no exposure level"; }
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' || { cat "$work/security" >&2; fail "exposure $exposure > 2.0"; }
echo "exposure $exposure"

# The example of /etc/default: shell syntax, and ARGS set.
default=$SOURCE_DIR/tools/exporter/tarniscsitop-exporter.default
bash -n "$default" || fail "the default file is not shell syntax"
# shellcheck disable=SC1090
(. "$default" && [ "${ARGS+set}" = set ]) || fail "the default file does not set ARGS"
echo "ok: unit"
