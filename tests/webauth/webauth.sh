#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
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
#   429              429 with Retry-After: the address waits out its pause
#                    after a failed password check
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
    0:429)
      if grep -qi '^Retry-After: [1-9]' "$work/head"; then echo 429; else echo "other:429-without-retry-after"; fi ;;
    *) echo "other:curl-$rc-http-$code($(tr '\n' ' ' <"$work/curl.err"))" ;;
  esac
}

# outcome_after_pause ARGS...: the outcome, once the pause that a failed
# check of an earlier row left (at most 3.2 s) is over, as a client that
# honours Retry-After sees it.
outcome_after_pause() {
  local got tries
  for tries in 1 2 3 4 5 6; do
    got=$(outcome "$@")
    [ "$got" = 429 ] || break
    sleep "$(sed -n 's/^Retry-After: \([0-9]*\).*/\1/Ip' "$work/head")"
  done
  echo "$got"
}

# rows: each line "WANT NAME | CURL ARGS" ($url, $d expand); every row must
# get exactly WANT.
run_rows() {
  local want name args got bad=0
  while IFS='|' read -r want name args; do
    [ -n "$want" ] || continue
    want=${want// /} name=$(echo "$name" | sed 's/^ *//; s/ *$//')
    eval "set -- $args"
    got=$(outcome_after_pause "$@")
    printf '  %-60s %-16s %s\n' "$name" "$want" "$([ "$got" = "$want" ] && echo ok || echo "GOT $got")"
    [ "$got" = "$want" ] || bad=1
  done
  [ $bad -eq 0 ] || fail "rows above got other outcomes"
}

# Sends SIGHUP and waits for the exporter's line about the reload; the
# messages it logged since, but for those about clients (the HTTP
# library's own about refused handshakes, failed password checks), go to
# $work/reload.
reload() {
  local before
  before=$(wc -l <"$work/exporter.err")
  kill -HUP "$exporter_pid"
  for _ in $(seq 100); do
    tail -n +"$((before + 1))" "$work/exporter.err" | log_messages | grep -v -e '^http: ' -e '^basic auth failed' -e ' more failed basic-auth checks' >"$work/reload" || true
    if [ -s "$work/reload" ]; then
      sleep 0.1  # a second line would show now
      tail -n +"$((before + 1))" "$work/exporter.err" | log_messages | grep -v -e '^http: ' -e '^basic auth failed' -e ' more failed basic-auth checks' >"$work/reload" || true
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
handshake       | the CA's server-only certificate as client's (TLS 1.2) | --tls-max 1.2 --cacert $d/ca.pem --cert $d/server.pem --key $d/server.key -u alice:secret $url
closed          | the CA's server-only certificate as client's (TLS 1.3) | --cacert $d/ca.pem --cert $d/server.pem --key $d/server.key -u alice:secret $url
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

  # SIGHUP: a higher minimum version applies on the running listener.
  web_config "$work/web.yml" RequireAndVerifyClientCert TLS13
  reload_ok
  echo "after SIGHUP: min_version TLS13:"
  run_rows <<ROWS
handshake       | TLS 1.2 when min_version is TLS13        | --tls-max 1.2 $good -u alice:secret $url
metrics         | right credentials over TLS 1.3           | $good -u alice:secret $url
ROWS
  # The looser policies only from a start: a reload never loosens.
  stop_exporter "$exporter_pid" TERM
  web_config "$work/web.yml" VerifyClientCertIfGiven TLS12
  start "$work/web.yml"
  url="https://127.0.0.1:$port/metrics"
  echo "VerifyClientCertIfGiven:"
  run_rows <<ROWS
handshake       | client certificate of another CA (TLS 1.2) | --tls-max 1.2 --cacert $d/ca.pem --cert $d/other-client.pem --key $d/other-client.key -u alice:secret $url
401             | no client certificate, no credentials    | --cacert $d/ca.pem $url
metrics         | no client certificate, right credentials | --cacert $d/ca.pem -u alice:secret $url
ROWS
  stop_exporter "$exporter_pid" TERM
  web_config "$work/web.yml" RequireAnyClientCert TLS12
  start "$work/web.yml"
  url="https://127.0.0.1:$port/metrics"
  echo "RequireAnyClientCert:"
  run_rows <<ROWS
handshake       | no client certificate (TLS 1.2)          | --tls-max 1.2 --cacert $d/ca.pem -u alice:secret $url
metrics         | client certificate of another CA         | --cacert $d/ca.pem --cert $d/other-client.pem --key $d/other-client.key -u alice:secret $url
ROWS

  # A connection made under RequireAnyClientCert with the other CA's
  # certificate: after a reload to RequireAndVerifyClientCert its next
  # request on the same connection gets no answer at all.
  mkfifo "$work/to-server"
  "${dies_with_test[@]}" "$OPENSSL" s_client -quiet -connect "127.0.0.1:$port" -CAfile "$d/ca.pem" -cert "$d/other-client.pem" \
    -key "$d/other-client.key" <"$work/to-server" >"$work/from-server" 2>/dev/null &
  client_pid=$!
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
  web_config "$work/web.yml" VerifyClientCertIfGiven TLS12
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
the configuration changed|web_config "$work/web.yml" RequireAndVerifyClientCert TLS12|reread
written again with the same bytes|web_config "$work/web.yml" RequireAndVerifyClientCert TLS12|unchanged
ROWS
  [ $bad -eq 0 ] || fail "rows above"
  stop_exporter "$exporter_pid" TERM
  ;;

bad-files)
  # Refused at start: exit 1 and exactly the one line, an error, nothing on
  # standard output.
  cat >"$work/rows" <<ROWS
unknown key|http_server_config:\n  http3: true\n|$d/bad.yml: http_server_config.http3: unknown key (supported: headers, http2)
wrong type|tls_server_config:\n  cert_file: [server.pem]\n  key_file: server.key\n|$d/bad.yml: tls_server_config.cert_file: expected a string, got a list
unreadable certificate|tls_server_config:\n  cert_file: none.pem\n  key_file: server.key\n|$d/bad.yml: tls_server_config.cert_file: cannot read "$d/none.pem": No such file or directory
mismatched key|tls_server_config:\n  cert_file: server.pem\n  key_file: client.key\n|$d/bad.yml: tls_server_config.key_file: "$d/client.key": the key does not match the certificate of cert_file
not bcrypt|basic_auth_users:\n  alice: secret\n|$d/bad.yml: basic_auth_users.alice: not a bcrypt hash (one beginning \$2a\$, \$2b\$ or \$2y\$)
verification without a CA|tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n  client_auth_type: RequireAndVerifyClientCert\n|$d/bad.yml: tls_server_config.client_ca_file: missing; client_auth_type RequireAndVerifyClientCert checks client certificates against it
unknown policy|tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n  client_auth_type: RequireClientCert\n  client_ca_file: ca.pem\n|$d/bad.yml: tls_server_config.client_auth_type: "RequireClientCert" is not one of NoClientCert, RequireAnyClientCert, VerifyClientCertIfGiven, RequireAndVerifyClientCert
old protocol|tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n  min_version: TLS10\n|$d/bad.yml: tls_server_config.min_version: "TLS10" is not one of TLS12, TLS13
not YAML|basic_auth_users: [\n|$d/bad.yml: line 2, column 1: not valid YAML: end of sequence flow not found
empty file||$d/bad.yml: top level: no settings (an empty file is refused; {} asks for plain HTTP without users)
FIFO as certificate|tls_server_config:\n  cert_file: fifo\n  key_file: server.key\n|$d/bad.yml: tls_server_config.cert_file: cannot read "$d/fifo": not a regular file
bcrypt cost too high|basic_auth_users:\n  alice: \$2y\$31\$W6e.G6VqP9ZOoVK6YE/o7OjErBIbfrF7QqxpwimD1t78CxmYRbwIe\n|$d/bad.yml: basic_auth_users.alice: bcrypt cost 31 above 14, more than a scrape can wait for; hash again with a lower cost (htpasswd -B -C 10)
ROWS
  mkfifo "$d/fifo"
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
  # Both jobs scrape from 127.0.0.1, and each failure of the wrong one
  # starts that address's pause, in which a check not yet passed gets 429:
  # the right credentials are verified once first, as by a scraper that ran
  # before, and then served from the cache whatever the pause.
  [ "$(outcome --cacert "$d/ca.pem" --cert "$d/client.pem" --key "$d/client.key" -u alice:secret \
    "https://$target/metrics")" = metrics ] || fail "the right credentials were refused"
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
reload)
  # refused TEXT MESSAGE: the file becomes TEXT (printf format), and the
  # reload must be refused with exactly MESSAGE, the running configuration
  # kept.
  refused() {
    printf "$1" >"$work/web.yml"
    reload
    local want="$work/web.yml: $2; keeping the running web configuration"
    [ "$(cat "$work/reload")" = "$want" ] || fail "stage $(printf %q "$1"): the reload logged: $(cat "$work/reload")"
    printf '  refused: %s\n' "$2"
  }
  # hammer NAME CURL ARGS...: requests without credentials in a loop until
  # $work/stop appears; each outcome is a line of $work/NAME.codes.
  hammer() {
    local name=$1
    shift
    # Also ends when the script is gone: a killed script writes no stop.
    (while [ ! -e "$work/stop" ] && kill -0 $$ 2>/dev/null; do
      "$CURL" -s -o /dev/null -w '%{http_code}\n' --max-time 5 "$@" || true
    done >"$work/$name.codes" 2>/dev/null) &
    hammers+=($!)
  }
  # unhammer NAME...: stops the loops, wants each to have run and never
  # to have got an answer but 401, or 429 while its address waits out the
  # pause after a failed check (or, over TLS without a certificate, no
  # HTTP at all).
  hammers=()
  unhammer() {
    touch "$work/stop"
    local name p
    for p in "${hammers[@]}"; do wait "$p" || true; done
    hammers=()
    for name in "$@"; do
      local total others
      total=$(wc -l <"$work/$name.codes")
      others=$(grep -cv -e '^401$' -e '^429$' -e '^000$' "$work/$name.codes" || true)
      echo "  $name: $total requests without credentials, $others answered other than 401 or 429"
      # Failed password checks from one address are slowed down, so a loop
      # of wrong passwords gets few answers.
      local least=5
      case $name in *-wrong) least=1 ;; esac
      [ "$total" -ge "$least" ] || fail "the $name loop hardly ran"
      [ "$others" -eq 0 ] || fail "the $name loop got: $(sort "$work/$name.codes" | uniq -c | tr '\n' ' ')"
    done
    rm -f "$work/stop"
  }

  # Basic auth alone over plain HTTP, rewritten in stages as editors do.
  printf 'basic_auth_users:\n  alice: %s\n' "$hash" >"$work/web.yml"
  start "$work/web.yml"
  url="http://127.0.0.1:$port/metrics"
  hammer plain "$url"
  hammer plain-wrong -u alice:wrong-password "$url"
  echo "staged rewrite of a basic-auth file, under load:"
  refused '' "top level: no settings (an empty file is refused; {} asks for plain HTTP without users)"
  refused 'basic_auth_' "top level: expected a mapping, got a string"
  refused 'basic_auth_users:\n' "basic_auth_users: no users; remove the key to serve without authentication"
  refused 'basic_auth_users:\n  bob: $2y$05$W6e.G6Vq' \
    "basic_auth_users.bob: not a well-formed bcrypt hash (60 characters, \$2?\$NN\$ then salt and hash)"
  refused '{}\n' "basic_auth_users: dropping basic auth needs a restart"
  printf 'basic_auth_users:\n  bob: %s\n' "$hash" >"$work/web.yml"
  reload_ok
  unhammer plain plain-wrong
  run_rows <<ROWS
401             | the old user after the change            | -u alice:secret $url
metrics         | the new user                             | -u bob:secret $url
ROWS
  stop_exporter "$exporter_pid" TERM

  # TLS, client certificates and users: every loosening is refused.
  web_config "$work/web.yml" RequireAndVerifyClientCert TLS13
  start "$work/web.yml"
  url="https://127.0.0.1:$port/metrics"
  good="--cacert $d/ca.pem --cert $d/client.pem --key $d/client.key"
  hammer tls-nocert --cacert "$d/ca.pem" "$url"
  hammer tls-cert $good "$url"
  head=$(printf 'tls_server_config:\\n  cert_file: server.pem\\n  key_file: server.key\\n')
  users="basic_auth_users:\\n  alice: $hash\\n"
  echo "loosening reloads of RequireAndVerifyClientCert, TLS13, user alice, under load:"
  refused '' "top level: no settings (an empty file is refused; {} asks for plain HTTP without users)"
  refused "$head" "basic_auth_users: dropping basic auth needs a restart"
  refused "$head  client_auth_type: RequireAndVerifyClientCert\\n  client_ca_file: ca.pem\\n  min_version: TLS13\\n" \
    "basic_auth_users: dropping basic auth needs a restart"
  refused "$head$users" \
    "tls_server_config.client_auth_type: loosening RequireAndVerifyClientCert to NoClientCert needs a restart"
  refused "$head  client_auth_type: VerifyClientCertIfGiven\\n  client_ca_file: ca.pem\\n  min_version: TLS13\\n$users" \
    "tls_server_config.client_auth_type: loosening RequireAndVerifyClientCert to VerifyClientCertIfGiven needs a restart"
  refused "$head  client_auth_type: RequireAnyClientCert\\n  min_version: TLS13\\n$users" \
    "tls_server_config.client_auth_type: loosening RequireAndVerifyClientCert to RequireAnyClientCert needs a restart"
  refused "$head  client_auth_type: RequireAndVerifyClientCert\\n  client_ca_file: ca.pem\\n$users" \
    "tls_server_config.min_version: lowering TLS13 to TLS12 needs a restart"
  # Half a certificate: the key does not match what is there.
  head -c 300 "$d/server.pem" >"$work/half.pem"
  refused "tls_server_config:\\n  cert_file: half.pem\\n  key_file: server.key\\n  client_auth_type: RequireAndVerifyClientCert\\n  client_ca_file: ca.pem\\n  min_version: TLS13\\n$users" \
    "tls_server_config.cert_file: \"$work/half.pem\": no usable PEM certificate: Base64 unexpected header error."
  # A FIFO must not hold the reload (nor, after it, SIGTERM).
  mkfifo "$work/fifo"
  refused "tls_server_config:\\n  cert_file: fifo\\n  key_file: server.key\\n" \
    "tls_server_config.cert_file: cannot read \"$work/fifo\": not a regular file"
  # Changing the users is no loosening.
  { printf "$head  client_auth_type: RequireAndVerifyClientCert\\n  client_ca_file: ca.pem\\n  min_version: TLS13\\n"
    printf 'basic_auth_users:\n  bob: %s\n' "$hash"; } >"$work/web.yml"
  reload_ok
  unhammer tls-nocert tls-cert
  run_rows <<ROWS
handshake       | TLS 1.2 still refused                    | --tls-max 1.2 $good -u bob:secret $url
closed          | no client certificate still refused      | --cacert $d/ca.pem -u bob:secret $url
401             | the old user                             | $good -u alice:secret $url
metrics         | the new user                             | $good -u bob:secret $url
ROWS
  stop_exporter "$exporter_pid" TERM
  echo "  SIGTERM after the FIFO: exit 0"
  no_secrets_logged
  ;;

memory)
  # A configuration is released once no connection uses it.
  web_config "$work/web.yml" RequireAndVerifyClientCert TLS12
  start "$work/web.yml"
  url="https://127.0.0.1:$port/metrics"
  good="--cacert $d/ca.pem --cert $d/client.pem --key $d/client.key -u alice:secret"
  reloads=0
  # reload_to N: SIGHUP one at a time (signals sent together merge) up to
  # N reloads, a scrape every 10 so that connections take and drop them.
  reload_to() {
    local i
    while [ "$reloads" -lt "$1" ]; do
      kill -HUP "$exporter_pid"
      reloads=$((reloads + 1))
      for i in $(seq 500); do
        [ "$(grep -cE ' re-read from |web configuration unchanged' "$work/exporter.err")" -ge "$reloads" ] && break
        sleep 0.01
      done
      [ "$(grep -cE ' re-read from |web configuration unchanged' "$work/exporter.err")" -ge "$reloads" ] || fail "reload $reloads not taken"
      if [ $((reloads % 10)) -eq 0 ]; then
        [ "$(outcome $good "$url")" = metrics ] || fail "no metrics after reload $reloads"
      fi
    done
  }
  rss() { awk '/^VmRSS:/ {print $2}' "/proc/$exporter_pid/status"; }
  reload_to 10
  rss10=$(rss)
  reload_to 1000
  rss1000=$(rss)
  echo "RSS after 10 reloads: $rss10 KiB, after $reloads: $rss1000 KiB"
  # The sanitizer's allocator keeps freed memory in its own caches, so its
  # RSS says nothing about leaks; there the run checks that configurations
  # are freed while connections come and go without a use after free.
  if ldd "$EXPORTER" | grep -q libasan; then
    echo "  (AddressSanitizer build: RSS not bounded)"
  else
    [ $((rss1000 - rss10)) -le 1024 ] || fail "RSS grew by $((rss1000 - rss10)) KiB over 990 reloads"
  fi
  log_messages "$work/exporter.err" |
    grep -v -e '^web configuration unchanged: ' -e '^web configuration re-read from ' -e '^listening on ' >&2 &&
    fail "the exporter logged more than reloads"
  stop_exporter "$exporter_pid" TERM
  ;;
tls-keys)
  # The keys shared with Go exporters, as real clients meet them.
  tls="tls_server_config:\n  cert_file: server.pem\n  key_file: server.key\n"
  printf "$tls  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.pem\n  client_allowed_sans: [scraper.example, 198.51.100.1]\n  max_version: TLS12\n  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256]\n  curve_preferences: [CurveP384]\n  prefer_server_cipher_suites: true\nhttp_server_config:\n  http2: true\n  headers:\n    Strict-Transport-Security: max-age=31536000\n    x-content-type-options: nosniff\n    X-Frame-Options: deny\nbasic_auth_users:\n  alice: %s\n" "$hash" >"$work/web.yml"
  start "$work/web.yml"
  url="https://127.0.0.1:$port/metrics"
  san="--cacert $d/ca.pem --cert $d/san-client.pem --key $d/san-client.key"
  echo "client_allowed_sans, max_version TLS12, one suite, one curve:"
  run_rows <<ROWS
metrics         | certificate with an allowed SAN          | $san -u alice:secret $url
handshake       | certificate of the CA without one        | --cacert $d/ca.pem --cert $d/client.pem --key $d/client.key -u alice:secret $url
handshake       | TLS 1.3 only                             | --tlsv1.3 $san -u alice:secret $url
handshake       | another suite                            | --ciphers ECDHE-ECDSA-AES256-GCM-SHA384 $san -u alice:secret $url
metrics         | the suite named                          | --ciphers ECDHE-ECDSA-AES128-GCM-SHA256 $san -u alice:secret $url
handshake       | another curve                            | --curves X25519:P-256 $san -u alice:secret $url
401             | no credentials                           | $san $url
ROWS
  # Another list by reload (a change, not a loosening): now the IP name.
  sed -i 's/client_allowed_sans: .*/client_allowed_sans: [192.0.2.7]/' "$work/web.yml"
  reload_ok
  run_rows <<ROWS
metrics         | certificate with the allowed IP SAN      | $san -u alice:secret $url
handshake       | certificate of the CA without one        | --cacert $d/ca.pem --cert $d/client.pem --key $d/client.key -u alice:secret $url
ROWS
  # The headers on every answer: metrics, 401, 404.
  for args in "-u alice:secret $url" "$url" "-u alice:secret https://127.0.0.1:$port/nowhere"; do
    outcome $san $args >/dev/null
    for h in 'Strict-Transport-Security: max-age=31536000' 'X-Content-Type-Options: nosniff' 'X-Frame-Options: deny'; do
      tr -d '\r' <"$work/head" | grep -qxF "$h" || { cat "$work/head" >&2; fail "no \"$h\" in the answer to $args"; }
    done
  done
  echo "  the three headers on 200, 401 and 404"
  # HTTP/2 is accepted in the file but not offered.
  "$CURL" -sS --http2 -o /dev/null -w '%{http_version}\n' $san -u alice:secret "$url" >"$work/version"
  [ "$(cat "$work/version")" = 1.1 ] || fail "HTTP version $(cat "$work/version") with --http2"
  echo "  --http2: answered over HTTP/1.1"

  # A rejected client certificate gets an alert that names the reason.
  printf "$tls  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.pem\n" >"$work/web.yml"
  stop_exporter "$exporter_pid" TERM
  start "$work/web.yml"
  alert() {  # alert VERSION CERT: the alert openssl s_client received
    local cert=()
    [ "$2" = none ] || cert=(-cert "$d/$2.pem" -key "$d/$2.key")
    { printf 'GET /metrics HTTP/1.0\r\n\r\n'; sleep 1; } |
      timeout 10 "$OPENSSL" s_client -msg "-$1" -connect "127.0.0.1:$port" -CAfile "$d/ca.pem" "${cert[@]}" \
        >"$work/s_client" 2>&1 || true
    sed -n 's/^<<< TLS 1.[23], Alert \[length 0002\], fatal \(.*\)$/\1/p' "$work/s_client" | head -n 1
  }
  bad=0
  while read -r version cert want; do
    got=$(alert "$version" "$cert")
    printf '  %-8s %-16s alert %-22s %s\n' "$version" "$cert" "$want" "$([ "$got" = "$want" ] && echo ok || echo "GOT '$got'")"
    [ "$got" = "$want" ] || bad=1
  done <<ROWS
tls1_2 other-client bad_certificate
tls1_3 other-client bad_certificate
tls1_2 expired-client bad_certificate
tls1_3 expired-client bad_certificate
tls1_2 none handshake_failure
tls1_3 none certificate_required
ROWS
  [ $bad -eq 0 ] || fail "rows above"
  ;;

testssl-ecdsa | testssl-rsa)
  # The defaults judged by testssl.sh: protocols, cipher suites and their
  # order, forward secrecy, server defaults, the HTTP headers (with the
  # security headers configured, as a site that cares sets them) and the
  # known vulnerabilities. Nothing of severity LOW or higher may be found
  # but that the chain ends in the test's own self-signed CA; renegotiation
  # is probed with openssl s_client below instead of by testssl.sh. A
  # finding fails the test only when a second run of testssl.sh finds it
  # again: a probe that lost a race on a loaded machine does not.
  [ -n "${TESTSSL:-}" ] || fail "testssl is needed (Debian package testssl.sh)"
  kind=server
  [ "$case_name" = testssl-rsa ] && kind=server-rsa
  cat "$d/$kind.pem" "$d/ca.pem" >"$work/chain.pem"
  printf 'tls_server_config:\n  cert_file: chain.pem\n  key_file: %s.key\n%s' "$kind" "http_server_config:
  headers:
    Strict-Transport-Security: max-age=31536000; includeSubDomains
    X-Content-Type-Options: nosniff
    X-Frame-Options: deny
    Content-Security-Policy: default-src 'none'
" >"$work/web.yml"
  start "$work/web.yml"
  # testssl.sh's own probe of client-initiated renegotiation races its
  # client's end of input against the server's answer, and on a loaded
  # machine calls a server that refuses it vulnerable. The same probe with
  # time to answer: the server must end the connection.
  { echo R; sleep 8; } | timeout 15 "$OPENSSL" s_client -tls1_2 -connect "127.0.0.1:$port" >"$work/renego" 2>&1 &
  renego_pid=$!
  # testssl RUN: its findings in $work/testssl.RUN.json, and the ones of
  # severity LOW or higher but the test CA's and renegotiation's, one a
  # line, in $work/findings.RUN.
  testssl() {
    local t0=$SECONDS
    rm -f "$work/testssl.$1.json"
    "$TESTSSL" --quiet --color 0 --ip one --nodns min --warnings off -p -s -f -P -S -h -U \
      --jsonfile "$work/testssl.$1.json" "127.0.0.1:$port" >"$work/testssl.out" 2>&1 || true
    echo "testssl.sh run $1 took $((SECONDS - t0)) s"
    [ -s "$work/testssl.$1.json" ] || { tail -20 "$work/testssl.out" >&2; fail "testssl.sh wrote no findings"; }
    jq -r '.[] | select(.severity | test("^(LOW|MEDIUM|HIGH|CRITICAL)$"))
      | select((.id == "cert_chain_of_trust" and .finding == "failed (self signed CA in chain).") | not)
      | select(.id != "secure_client_renego")
      | "\(.severity) \(.id): \(.finding)"' "$work/testssl.$1.json" | sort >"$work/findings.$1"
  }
  testssl 1
  finding() { jq -r --arg id "$1" '.[] | select(.id == $id) | .finding' "$work/testssl.1.json"; }
  bad=0
  for row in "TLS1_2=offered" "TLS1_3=offered with final" "TLS1=not offered" "TLS1_1=not offered" \
    "cipher_order=server" "cipherlist_AVERAGE=not offered" "LUCKY13=not vulnerable"; do
    got=$(finding "${row%%=*}")
    printf '  %-22s %s\n' "${row%%=*}" "$got"
    [ "$got" = "${row#*=}" ] || { echo "    want: ${row#*=}"; bad=1; }
  done
  wait "$renego_pid" || true
  if grep -q '^RENEGOTIATING' "$work/renego" && grep -q '^closed' "$work/renego"; then
    echo "  client-initiated renegotiation: connection closed"
  else
    tail -5 "$work/renego" | sed 's/^/  s_client: /'
    echo "  client-initiated renegotiation: not refused"
    bad=1
  fi
  if [ -s "$work/findings.1" ]; then
    sed 's/^/  found once: /' "$work/findings.1"
    testssl 2
    comm -12 "$work/findings.1" "$work/findings.2" >"$work/findings"
    if [ -s "$work/findings" ]; then
      sed 's/^/  found twice: /' "$work/findings"
      bad=1
    fi
  fi
  [ $bad -eq 0 ] || fail "testssl.sh findings above"
  echo "  no finding of severity LOW or higher but the test CA's"
  ;;

*)
  fail "unknown case $case_name"
  ;;
esac
