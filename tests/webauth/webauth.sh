#!/usr/bin/env bash
# The exporter's access control, end to end: the built exporter with a web
# configuration file, certificates made with openssl, a hash made with
# htpasswd, then curl and a real Prometheus server on loopback.
# Usage: webauth.sh CASE (the environment comes from CMake).
set -euo pipefail
case_name=$1
# The exporter tests' helpers: $work, fail, start_exporter, cleanup on exit.
source "$(dirname "$0")/../exporter/lib.sh"

for tool in CURL OPENSSL HTPASSWD JQ; do
  [ -n "${!tool:-}" ] || fail "$tool is needed (scripts/deps.txt lists its Debian package)"
done

bash "$MAKE_CERTS" "$work" || fail "making the certificates"
hash=$("$HTPASSWD" -nbB alice secret | cut -d: -f2)
case $hash in '$2y$'*) ;; *) fail "htpasswd -B gave no bcrypt hash" ;; esac
tree=$SAMPLES/v4-iostat

# web_config FILE CLIENT_AUTH MIN_VERSION: TLS with the CA's server
# certificate, and user alice. Names are relative to the file's folder.
web_config() {
  {
    echo "tls_server_config:"
    echo "  cert_file: server.pem"
    echo "  key_file: server.key"
    echo "  client_auth_type: $2"
    [ "$2" = NoClientCert ] || echo "  client_ca_file: ca.pem"
    echo "  min_version: $3"
    echo "basic_auth_users:"
    echo "  alice: $hash"
  } >"$1"
}

# start CONFIG: the exporter on 127.0.0.1, a free port; sets port and
# exporter_pid, its standard error in $work/exporter.err.
start() {
  start_exporter exporter --root "$tree" --web.config.file="$1"
  port=${url##*:}
}

# outcome ARGS...: one word for what curl got from the exporter:
#   server-rejected  curl refused the server's certificate
#   handshake        the TLS handshake failed, no HTTP at all
#   closed           the connection ended without an HTTP response
#   401              401 with WWW-Authenticate: Basic, and no metrics
#   metrics          200 with the exposition
#   other:...        anything else (a failure of the row)
outcome() {
  local rc=0 code
  rm -f "$work/body" "$work/head"
  code=$("$CURL" -sS --max-time 10 -o "$work/body" -D "$work/head" -w '%{http_code}' "$@" 2>"$work/curl.err") || rc=$?
  if grep -q -e '^tarniscsitop_' -e '^# [A-Z]* tarniscsitop_' "$work/body" 2>/dev/null && [ "$code" != 200 ]; then
    echo "other:metrics-with-$code"
    return
  fi
  case "$rc:$code" in
    60:000) echo server-rejected ;;
    35:000) echo handshake ;;
    52:000 | 55:000 | 56:000) echo closed ;;
    0:401)
      if grep -qi '^WWW-Authenticate: Basic' "$work/head"; then echo 401; else echo "other:401-without-challenge"; fi ;;
    0:200)
      if grep -q '^tarniscsitop_scrape_success 1' "$work/body"; then echo metrics; else echo "other:200-without-metrics"; fi ;;
    *) echo "other:curl-$rc-http-$code($(tr '\n' ' ' <"$work/curl.err"))" ;;
  esac
}

# rows: each line "WANT NAME | CURL ARGS" ($url, $d expand); every row must
# get exactly WANT.
run_rows() {
  local want name args got bad=0
  while IFS='|' read -r want name args; do
    [ -n "$want" ] || continue
    want=${want// /} name=$(echo "$name" | sed 's/^ *//; s/ *$//')
    eval "set -- $args"
    got=$(outcome "$@")
    printf '  %-60s %-16s %s\n' "$name" "$want" "$([ "$got" = "$want" ] && echo ok || echo "GOT $got")"
    [ "$got" = "$want" ] || bad=1
  done
  [ $bad -eq 0 ] || fail "rows above got other outcomes"
}

# Sends SIGHUP and waits for the exporter's line about the reload; the
# messages it logged since, but for the HTTP library's own about refused
# handshakes, go to $work/reload.
reload() {
  local before
  before=$(wc -l <"$work/exporter.err")
  kill -HUP "$exporter_pid"
  for _ in $(seq 100); do
    tail -n +"$((before + 1))" "$work/exporter.err" | log_messages | grep -v '^http: ' >"$work/reload" || true
    if [ -s "$work/reload" ]; then
      sleep 0.1  # a second line would show now
      tail -n +"$((before + 1))" "$work/exporter.err" | log_messages | grep -v '^http: ' >"$work/reload" || true
      return
    fi
    sleep 0.05
  done
  fail "no line about the reload after 5 s"
}

# A reload that takes the new file says so in one line.
reload_ok() {
  reload
  [ "$(cat "$work/reload")" = "web configuration re-read from $work/web.yml" ] ||
    fail "the reload logged: $(cat "$work/reload")"
}

# one_error FILE: FILE is one line, logged at level error.
one_error() { [ "$(wc -l <"$1")" -eq 1 ] && grep -q '^ts=[^ ]* level=error msg=' "$1"; }

# Neither the hash nor a password may appear in what the exporter logs.
no_secrets_logged() {
  local word
  for word in "$hash" "${hash:7}" secret wrong-password; do
    if grep -qF -- "$word" "$work/exporter.err"; then
      fail "the exporter's log shows a secret ($word)"
    fi
  done
}

d=$work
case $case_name in
curl)
  web_config "$work/web.yml" RequireAndVerifyClientCert TLS12
  start "$work/web.yml"
  url="https://127.0.0.1:$port/metrics"
  good="--cacert $d/ca.pem --cert $d/client.pem --key $d/client.key"
  echo "RequireAndVerifyClientCert, min_version TLS12, user alice:"
  run_rows <<ROWS
closed          | plain HTTP to the TLS port               | http://127.0.0.1:$port/metrics
server-rejected | server checked against the wrong CA      | --cacert $d/other-ca.pem --cert $d/client.pem --key $d/client.key -u alice:secret $url
closed          | no client certificate (TLS 1.3)          | --cacert $d/ca.pem -u alice:secret $url
handshake       | no client certificate (TLS 1.2)          | --tls-max 1.2 --cacert $d/ca.pem -u alice:secret $url
closed          | client certificate of another CA (TLS 1.3) | --cacert $d/ca.pem --cert $d/other-client.pem --key $d/other-client.key -u alice:secret $url
handshake       | client certificate of another CA (TLS 1.2) | --tls-max 1.2 --cacert $d/ca.pem --cert $d/other-client.pem --key $d/other-client.key -u alice:secret $url
handshake       | expired client certificate of the CA (TLS 1.2) | --tls-max 1.2 --cacert $d/ca.pem --cert $d/expired-client.pem --key $d/expired-client.key -u alice:secret $url
401             | no credentials                           | $good $url
401             | wrong password                           | $good -u alice:wrong-password $url
401             | unknown user                             | $good -u mallory:secret $url
401             | right password, other case of the name   | $good -u Alice:secret $url
401             | landing page without credentials         | $good https://127.0.0.1:$port/
401             | unknown path without credentials         | $good https://127.0.0.1:$port/nowhere
401             | HEAD without credentials                 | $good -I $url
metrics         | right credentials (TLS 1.2)              | --tls-max 1.2 $good -u alice:secret $url
metrics         | right credentials                        | $good -u alice:secret $url
ROWS

  # SIGHUP: the minimum version and the client policy change on the
  # running listener.
  web_config "$work/web.yml" RequireAndVerifyClientCert TLS13
  reload_ok
  echo "after SIGHUP: min_version TLS13:"
  run_rows <<ROWS
handshake       | TLS 1.2 when min_version is TLS13        | --tls-max 1.2 $good -u alice:secret $url
metrics         | right credentials over TLS 1.3           | $good -u alice:secret $url
ROWS
  web_config "$work/web.yml" VerifyClientCertIfGiven TLS12
  reload_ok
  echo "after SIGHUP: VerifyClientCertIfGiven:"
  run_rows <<ROWS
handshake       | client certificate of another CA (TLS 1.2) | --tls-max 1.2 --cacert $d/ca.pem --cert $d/other-client.pem --key $d/other-client.key -u alice:secret $url
401             | no client certificate, no credentials    | --cacert $d/ca.pem $url
metrics         | no client certificate, right credentials | --cacert $d/ca.pem -u alice:secret $url
ROWS
  web_config "$work/web.yml" RequireAnyClientCert TLS12
  reload_ok
  echo "after SIGHUP: RequireAnyClientCert:"
  run_rows <<ROWS
handshake       | no client certificate (TLS 1.2)          | --tls-max 1.2 --cacert $d/ca.pem -u alice:secret $url
metrics         | client certificate of another CA         | --cacert $d/ca.pem --cert $d/other-client.pem --key $d/other-client.key -u alice:secret $url
ROWS

  # A connection made under RequireAnyClientCert with the other CA's
  # certificate: after a reload to RequireAndVerifyClientCert its next
  # request on the same connection gets no answer at all.
  mkfifo "$work/to-server"
  "$OPENSSL" s_client -quiet -connect "127.0.0.1:$port" -CAfile "$d/ca.pem" -cert "$d/other-client.pem" \
    -key "$d/other-client.key" <"$work/to-server" >"$work/from-server" 2>/dev/null &
  client_pid=$!
  pids+=("$client_pid")
  exec 5>"$work/to-server"
  request=$'GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic YWxpY2U6c2VjcmV0\r\n\r\n'
  printf '%s' "$request" >&5
  for _ in $(seq 100); do
    grep -q '^tarniscsitop_scrape_success 1' "$work/from-server" && break
    sleep 0.05
  done
  grep -q '^HTTP/1.1 200' "$work/from-server" || fail "no first answer on the kept connection"
  web_config "$work/web.yml" RequireAndVerifyClientCert TLS12
  reload_ok
  printf '%s' "$request" >&5 || true
  for _ in $(seq 100); do
    kill -0 "$client_pid" 2>/dev/null || break
    sleep 0.05
  done
  exec 5>&-
  answers=$(grep -c '^HTTP/1.1 ' "$work/from-server" || true)
  echo "  kept connection, other CA, after reload to RequireAndVerifyClientCert: $answers answer(s) to 2 requests"
  [ "$answers" -eq 1 ] || fail "the kept connection was answered $answers times"

  # A bad new file: one line, and the running configuration stays.
  web_config "$work/web.yml" RequireAndVerifyClientCert TLS13
  reload_ok
  printf 'tls_server_config:\n  cert_file: server.pem\n  key_file: stray.key\n' >"$work/web.yml"
  reload
  [ "$(wc -l <"$work/reload")" -eq 1 ] || fail "a bad reload logged not one line: $(cat "$work/reload")"
  new=$(cat "$work/reload")
  case $new in
    "$work/web.yml: tls_server_config.key_file: \"$work/stray.key\": the key does not match the certificate of cert_file; keeping the running web configuration") ;;
    *) fail "the bad reload's line: $new" ;;
  esac
  echo "after SIGHUP with a bad file (kept RequireAndVerifyClientCert, TLS13):"
  run_rows <<ROWS
handshake       | TLS 1.2 still refused                    | --tls-max 1.2 $good -u alice:secret $url
closed          | no client certificate still refused      | --cacert $d/ca.pem -u alice:secret $url
401             | wrong password still refused             | $good -u alice:wrong-password $url
metrics         | right credentials still served           | $good -u alice:secret $url
ROWS
  kill -0 "$exporter_pid" || fail "the exporter stopped"
  no_secrets_logged
  ;;

sources)
  # A reload says "re-read" when the configuration or a file it names holds
  # other bytes, and "unchanged" when none does, whatever their times say.
  web_config "$work/web.yml" RequireAndVerifyClientCert TLS12
  start "$work/web.yml"
  unchanged="web configuration unchanged: $work/web.yml and the files it names hold what they held"
  reread="web configuration re-read from $work/web.yml"
  bad=0
  while IFS='|' read -r name action want; do
    eval "$action"
    reload
    got=$(cat "$work/reload")
    printf '  %-40s %s\n' "$name" "$([ "$got" = "${!want}" ] && echo ok || echo "GOT $got")"
    [ "$got" = "${!want}" ] || bad=1
  done <<'ROWS'
nothing changed|:|unchanged
files touched, the same bytes|touch "$work/web.yml" "$work/server.pem" "$work/ca.pem"|unchanged
the certificate file alone changed|echo >>"$work/server.pem"|reread
again, nothing changed|:|unchanged
the client CA file alone changed|echo >>"$work/ca.pem"|reread
the configuration changed|web_config "$work/web.yml" VerifyClientCertIfGiven TLS12|reread
written again with the same bytes|web_config "$work/web.yml" VerifyClientCertIfGiven TLS12|unchanged
ROWS
  [ $bad -eq 0 ] || fail "rows above"
  stop_exporter "$exporter_pid" TERM
  ;;

bad-files)
  # Refused at start: exit 1 and exactly the one line, an error, nothing on
  # standard output.
  cat >"$work/rows" <<ROWS
unknown key|http_server_config:\n  http2: false\n|$d/bad.yml: http_server_config: unknown key (supported: tls_server_config, basic_auth_users)
wrong type|tls_server_config:\n  cert_file: [server.pem]\n  key_file: server.key\n|$d/bad.yml: tls_server_config.cert_file: expected a string, got a list
unreadable certificate|tls_server_config:\n  cert_file: none.pem\n  key_file: server.key\n|$d/bad.yml: tls_server_config.cert_file: cannot read "$d/none.pem": No such file or directory
mismatched key|tls_server_config:\n  cert_file: server.pem\n  key_file: client.key\n|$d/bad.yml: tls_server_config.key_file: "$d/client.key": the key does not match the certificate of cert_file
not bcrypt|basic_auth_users:\n  alice: secret\n|$d/bad.yml: basic_auth_users.alice: not a bcrypt hash (one beginning \$2a\$, \$2b\$ or \$2y\$)
verification without a CA|tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n  client_auth_type: RequireAndVerifyClientCert\n|$d/bad.yml: tls_server_config.client_ca_file: missing; client_auth_type RequireAndVerifyClientCert checks client certificates against it
unknown policy|tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n  client_auth_type: RequireClientCert\n  client_ca_file: ca.pem\n|$d/bad.yml: tls_server_config.client_auth_type: "RequireClientCert" is not one of NoClientCert, RequireAnyClientCert, VerifyClientCertIfGiven, RequireAndVerifyClientCert
old protocol|tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n  min_version: TLS10\n|$d/bad.yml: tls_server_config.min_version: "TLS10" is not one of TLS12, TLS13
not YAML|basic_auth_users: [\n|$d/bad.yml: line 2, column 1: not valid YAML: end of sequence flow not found
ROWS
  bad=0
  while IFS='|' read -r name yaml want; do
    printf "$yaml" >"$work/bad.yml"
    rc=0
    timeout 10 "$EXPORTER" --web.listen-address=127.0.0.1:0 --root "$tree" \
      --web.config.file="$work/bad.yml" >"$work/out" 2>"$work/err" </dev/null || rc=$?
    got=$(log_messages "$work/err")
    if [ "$rc" -eq 1 ] && [ "$got" = "$want" ] && one_error "$work/err" && [ ! -s "$work/out" ]; then
      printf '  %-28s refused: %s\n' "$name" "$got"
    else
      printf '  %-28s GOT rc=%s: %s\n' "$name" "$rc" "$got"
      bad=1
    fi
    if grep -qF -- secret "$work/err"; then
      echo "  the line shows the password"
      bad=1
    fi
  done <"$work/rows"
  # The flag's own file missing.
  rc=0
  timeout 10 "$EXPORTER" --web.listen-address=127.0.0.1:0 --root "$tree" \
    --web.config.file="$work/none.yml" >/dev/null 2>"$work/err" </dev/null || rc=$?
  printf '  %-28s rc=%s: %s\n' "missing file" "$rc" "$(log_messages "$work/err")"
  [ "$rc" -eq 1 ] && [ "$(log_messages "$work/err")" = "$work/none.yml: cannot read: No such file or directory" ] &&
    one_error "$work/err" || bad=1
  [ $bad -eq 0 ] || fail "rows above"
  ;;

prometheus)
  [ -n "${PROMETHEUS:-}" ] || fail "prometheus is needed (Debian package prometheus)"
  web_config "$work/web.yml" RequireAndVerifyClientCert TLS12
  start "$work/web.yml"
  target=127.0.0.1:$port
  job() {  # name password
    cat <<JOB
  - job_name: $1
    scheme: https
    tls_config:
      ca_file: ca.pem
      cert_file: client.pem
      key_file: client.key
    basic_auth:
      username: alice
      password: $2
    static_configs:
      - targets: ['$target']
JOB
  }
  {
    printf 'global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\nscrape_configs:\n'
    job right secret
    job wrong wrong-password
  } >"$work/prometheus.yml"
  start_prometheus "$work/prometheus.yml"
  right="" wrong=""
  for _ in $(seq 60); do
    right=$(prom_query 'up{job="right"}') wrong=$(prom_query 'up{job="wrong"}')
    [ "$right" = 1 ] && [ -n "$wrong" ] && break
    sleep 0.5
  done
  echo "up{job=\"right\"}=$right up{job=\"wrong\"}=$wrong"
  [ "$right" = 1 ] || { tail -20 "$work/prometheus.log" >&2; fail "Prometheus does not scrape with the right password"; }
  [ "$wrong" = 0 ] || fail "Prometheus scrapes with a wrong password"
  success=$(prom_query 'tarniscsitop_scrape_success{job="right"}')
  [ "$success" = 1 ] || fail "scraped metrics lack tarniscsitop_scrape_success 1"
  no_secrets_logged
  ;;
*)
  fail "unknown case $case_name"
  ;;
esac
