#!/usr/bin/env bash
# Signs a Windows program in place with osslsigncode (Authenticode, SHA-256),
# with the certificate that the environment names (scripts/package.sh):
#   KORVEL_SIGN_CERT and KORVEL_SIGN_KEY   PEM certificate (chain) and key
#   KORVEL_SIGN_PKCS12                     or a PKCS#12 file instead
#   KORVEL_SIGN_PASSWORD                   the key's password, if it has one
#   KORVEL_SIGN_TIMESTAMP_URL              a time-stamp server, if any
#
#   sign.sh FILE.exe
set -euo pipefail
file="$1"
args=(-h sha256 -n "Korvel")
if [ -n "${KORVEL_SIGN_PKCS12:-}" ]; then
  args+=(-pkcs12 "$KORVEL_SIGN_PKCS12")
else
  args+=(-certs "$KORVEL_SIGN_CERT" -key "$KORVEL_SIGN_KEY")
fi
[ -z "${KORVEL_SIGN_PASSWORD:-}" ] || args+=(-pass "$KORVEL_SIGN_PASSWORD")
[ -z "${KORVEL_SIGN_TIMESTAMP_URL:-}" ] || args+=(-ts "$KORVEL_SIGN_TIMESTAMP_URL")
signed="$file.signed"
rm -f "$signed"
osslsigncode sign "${args[@]}" -in "$file" -out "$signed" >/dev/null
mv -f "$signed" "$file"
echo "sign.sh: signed $(basename "$file")"
