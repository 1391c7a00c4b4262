#!/usr/bin/env bash
# The systemd units as installed: the service names the installed program,
# the socket unit lies beside it, both pass systemd-analyze verify without a
# word, and the service's sandbox rates an exposure of 2.0 or lower. All of
# it runs offline: no service manager is needed.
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
socket=$work/inst/lib/systemd/system/tarniscsitop-exporter.socket
[ -f "$socket" ] || fail "no socket unit beside the service"
# The socket holds the port that the exporter takes without flags.
default_port=$("$work/inst/bin/tarniscsitop_exporter" --help | sed -n 's/.*(default :\([0-9]*\),.*/\1/p')
[ -n "$default_port" ] && [ "$(sed -n 's/^ListenStream=//p' "$socket")" = "$default_port" ] ||
  fail "the socket unit's ListenStream is not the default port $default_port"

rc=0
# The socket unit's service must be there to be found.
systemd-analyze verify "$unit" "$socket" >"$work/verify" 2>&1 || rc=$?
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
