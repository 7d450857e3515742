# Certificate chains for the tests of the setup's signature check, made with
# openssl into the folder $chains (sourced by the tests in this folder).
#   make_root NAME COMMON_NAME        a root: $chains/NAME.pem and .key
#   make_signer NAME ROOT SUBJECT     a code-signing certificate issued by ROOT
#   sign SIGNER IN OUT                IN signed (Authenticode, SHA-256) as OUT
#   thumbprint NAME                   the certificate's SHA-1 thumbprint
# The subject Microsoft's bootstrapper is signed with is $microsoft_signer.
microsoft_signer='/C=US/ST=Washington/L=Redmond/O=Microsoft Corporation/CN=Microsoft Corporation'
mkdir -p "$chains"
cat >"$chains/x509.cnf" <<'CNF'
[root]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
make_root() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$2" -config "$chains/x509.cnf" -extensions root \
    -keyout "$chains/$1.key" -out "$chains/$1.pem" 2>/dev/null
}
make_signer() {
  openssl req -new -newkey rsa:2048 -nodes -subj "$3" -keyout "$chains/$1.key" -out "$chains/$1.csr" 2>/dev/null
  openssl x509 -req -in "$chains/$1.csr" -CA "$chains/$2.pem" -CAkey "$chains/$2.key" -CAcreateserial -days 2 \
    -extfile "$chains/x509.cnf" -extensions signer -out "$chains/$1.pem" 2>/dev/null
  cat "$chains/$1.pem" "$chains/$2.pem" >"$chains/$1.chain.pem"
}
sign() {
  osslsigncode sign -certs "$chains/$1.chain.pem" -key "$chains/$1.key" -h sha256 -in "$2" -out "$3" >/dev/null
}
thumbprint() { openssl x509 -in "$chains/$1.pem" -noout -fingerprint -sha1 | cut -d= -f2 | tr -d :; }
