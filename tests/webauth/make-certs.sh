#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Makes the certificates the access control tests use, in DIR:
#   ca.pem              the client CA (ca.key its key)
#   server.pem/.key     the exporter's certificate, signed by the CA, for
#                       127.0.0.1, ::1 and localhost
#   server-rsa.pem/.key the same with an RSA key
#   client.pem/.key     a client certificate signed by the CA
#   san-client.pem/.key one with the names DNS:scraper.example and
#                       IP:192.0.2.7
#   other-ca.pem        another CA, and other-client.pem/.key signed by it
#   expired-client.pem  a client certificate of the CA that is no longer valid
#   stray.key           a key that belongs to no certificate
# EC P-256 keys (but the one RSA server key): quick to make, and every TLS
# stack in the tests speaks them. The CA and the server certificates last
# 90 days, so that a TLS scanner has nothing to say about their expiry.
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"

key() {
  case $1 in
    *-rsa.key) "${OPENSSL:-openssl}" genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$1" 2>/dev/null ;;
    *) "${OPENSSL:-openssl}" genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null ;;
  esac
}

ca() {  # name subject
  key "$1.key"
  "${OPENSSL:-openssl}" req -x509 -new -key "$1.key" -subj "/CN=$2" -days 90 -sha256 \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -out "$1.pem" 2>/dev/null
}

leaf() {  # name subject ca extensions [openssl x509 date options...]
  local name=$1 subject=$2 signer=$3 ext=$4
  shift 4
  key "$name.key"
  "${OPENSSL:-openssl}" req -new -key "$name.key" -subj "/CN=$subject" -out "$name.csr" 2>/dev/null
  printf '%s\n' "$ext" > "$name.ext"
  "${OPENSSL:-openssl}" x509 -req -in "$name.csr" -CA "$signer.pem" -CAkey "$signer.key" -CAcreateserial \
    -sha256 -extfile "$name.ext" "$@" -out "$name.pem" 2>/dev/null
  rm -f "$name.csr" "$name.ext"
}

server_ext='basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost
crlDistributionPoints=URI:http://127.0.0.1/test-ca.crl'
client_ext='basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=clientAuth'

ca ca "Test client and server CA"
ca other-ca "Another CA"
leaf server localhost ca "$server_ext" -days 90
leaf server-rsa localhost ca "$server_ext" -days 90
leaf client scraper ca "$client_ext" -days 2
leaf san-client scraper ca "$client_ext
subjectAltName=DNS:scraper.example,IP:192.0.2.7" -days 2
leaf other-client stranger other-ca "$client_ext" -days 2
# Its validity ended a day before it began.
leaf expired-client late ca "$client_ext" -days -1
key stray.key
rm -f ./*.srl
