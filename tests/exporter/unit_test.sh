#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The systemd units as installed: the service names the installed program,
# the socket unit lies beside it, both pass systemd-analyze verify without a
# word, the service's sandbox rates an exposure of 2.0 or lower, and its
# credentials layout works as its comments say. All of it runs offline: no
# service manager is needed.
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
# The socket unit's service must be there to be found; verify looks up the
# unit's Documentation= page with man: the installed one.
MANPATH=$work/inst/share/man systemd-analyze verify "$unit" "$socket" >"$work/verify" 2>&1 || rc=$?
[ "$rc" -eq 0 ] && [ ! -s "$work/verify" ] || { cat "$work/verify" >&2; fail "systemd-analyze verify: exit $rc"; }

systemd-analyze security --offline=yes "$unit" >"$work/security" 2>&1 || true
exposure=$(sed -n 's/^→ Overall exposure level for tarniscsitop-exporter.service: \([0-9.]*\) .*/\1/p' "$work/security")
[ -n "$exposure" ] || { cat "$work/security" >&2; fail "no exposure level"; }
awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' || { cat "$work/security" >&2; fail "exposure $exposure > 2.0"; }
echo "exposure $exposure"

# The unit's credentials as systemd sets them up: each LoadCredential= file
# copied, at the service's start, into the credentials directory, and the
# web configuration named as the unit's example of ARGS names it. The
# relative names find the copies; a reload after the source in /etc changed
# reads the old copy and says so; a restart (a new copy) takes the change.
for tool in openssl htpasswd; do command -v "$tool" >/dev/null || fail "$tool is needed (scripts/deps.txt)"; done
etc=$work/etc/tarniscsitop-exporter creds=$work/run/credentials/tarniscsitop-exporter.service
bash "$SOURCE_DIR/tests/webauth/make-certs.sh" "$work/certs" || fail "making the certificates"
mkdir -p "$etc"
cp "$work/certs/server.pem" "$etc/exporter.pem"
cp "$work/certs/server.key" "$etc/exporter.key"
cp "$work/certs/ca.pem" "$etc/scrapers-ca.pem"
web_yml() {  # PASSWORD
  printf 'tls_server_config:\n  cert_file: exporter.pem\n  key_file: exporter.key\n'
  printf '  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: scrapers-ca.pem\n'
  printf 'basic_auth_users:\n  prometheus: %s\n' "$(htpasswd -nbB prometheus "$1" | cut -d: -f2)"
}
web_yml first >"$etc/web.yml"
sed -n 's/^#\{0,1\}LoadCredential=\([^:]*\):\(.*\)$/\1 \2/p' "$unit" >"$work/credentials"
[ "$(wc -l <"$work/credentials")" -eq 4 ] || { cat "$work/credentials" >&2; fail "not four LoadCredential= lines"; }
copy_credentials() {
  rm -rf "$creds" && mkdir -p "$creds"
  while read -r name source; do cp "$work$source" "$creds/$name" || fail "credential $name"; done <"$work/credentials"
}
arg=$(sed -n 's|^#   ARGS="--web.config.file=\(/run/credentials/tarniscsitop-exporter.service/web.yml\)"$|\1|p' "$unit")
[ -n "$arg" ] || fail "no example of ARGS naming the web configuration among the credentials"
scrape() {  # PASSWORD: the HTTP status
  "$CURL" -s --max-time 10 -o /dev/null -w '%{http_code}' --cacert "$work/certs/ca.pem" \
    --cert "$work/certs/client.pem" --key "$work/certs/client.key" -u "prometheus:$1" "https://127.0.0.1:${url##*:}/metrics" || true
}
copy_credentials
CREDENTIALS_DIRECTORY=$creds start_exporter creds --root "$SAMPLES/v4-iostat" --web.config.file="$work$arg"
[ "$(scrape first)" = 200 ] || fail "no scrape with the credentials' certificates and user"
web_yml second >"$etc/web.yml"
lines=$(wc -l <"$work/creds.err")
kill -HUP "$exporter_pid"
for _ in $(seq 100); do [ "$(wc -l <"$work/creds.err")" -gt "$lines" ] && break; sleep 0.05; done
tail -n +"$((lines + 1))" "$work/creds.err" | log_messages >"$work/reload"
[ "$(cat "$work/reload")" = "web configuration unchanged: $work$arg and the files it names hold what they held; they are systemd's copies of the unit's credentials, made at its start: restart the service to take changed ones" ] ||
  fail "the reload logged: $(cat "$work/reload")"
[ "$(scrape first)" = 200 ] && [ "$(scrape second)" = 401 ] || fail "a reload took the changed source"
stop_exporter "$exporter_pid" TERM
copy_credentials
CREDENTIALS_DIRECTORY=$creds start_exporter restarted --root "$SAMPLES/v4-iostat" --web.config.file="$work$arg"
[ "$(scrape second)" = 200 ] && [ "$(scrape first)" = 401 ] || fail "the restart did not take the changed source"
stop_exporter "$exporter_pid" TERM

# The example of /etc/default: shell syntax, and ARGS set.
default=$SOURCE_DIR/tools/exporter/tarniscsitop-exporter.default
bash -n "$default" || fail "the default file is not shell syntax"
# shellcheck disable=SC1090
(. "$default" && [ "${ARGS+set}" = set ]) || fail "the default file does not set ARGS"
echo "ok: unit"
