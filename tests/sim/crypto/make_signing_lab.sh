#!/bin/sh
# Makes the keys, certificates and signed images the crypto service's tests verify, with the
# peer tools alone: OpenSSL makes a root CA, an intermediate CA (already expired, as real
# firmware CAs are, since firmware enforces no validity period), a code-signing signer, an
# unrelated root and a time-stamping authority under a root of its own; sbsign and osslsigncode
# sign the given PE image with them; osslsigncode also states each image's Authenticode digest
# as it computes it, which the tests pass as the image digest. The last file it writes is
# `complete`.
#
#   make_signing_lab.sh OUTPUT_DIR IMAGE.efi
set -eu
out=$1
image=$2
mkdir -p "$out"
cd "$out"

cat > extensions.cnf <<'CNF'
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[signer]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tsa]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF

root() {  # name subject
  openssl req -x509 -new -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "$2" -keyout "$1.key" -out "$1.pem" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
issued() {  # name subject issuer extensions days
  openssl req -new -newkey rsa:2048 -nodes -subj "$2" -keyout "$1.key" -out "$1.csr" 2>/dev/null
  openssl x509 -req -sha256 -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -set_serial "0x$(openssl rand -hex 8)" \
    -days "$5" -extfile extensions.cnf -extensions "$4" -out "$1.pem" 2>/dev/null
}

root root "/CN=dxesim test root/O=dxesim"
issued intermediate "/CN=dxesim test intermediate/O=dxesim" root ca -1
issued signer "/CN=dxesim test signer/O=dxesim" intermediate signer 3650
root other "/CN=dxesim other root/O=dxesim"
root tsaroot "/CN=dxesim time-stamping root/O=dxesim"
issued tsa "/CN=dxesim time-stamping authority/O=dxesim" tsaroot tsa 3650
# Each certificate in DER, and the hashes of its to-be-signed part (the element at offset 4 of
# the encoding, after the outer SEQUENCE's four-octet header) as certificate-hash entries hold them.
for c in root intermediate signer other tsaroot tsa; do
  openssl x509 -in "$c.pem" -outform DER -out "$c.der"
  openssl asn1parse -inform DER -in "$c.der" -strparse 4 -noout -out "$c.tbs"
  for h in sha256 sha384 sha512; do openssl dgst "-$h" -binary "$c.tbs" > "$c.tbs.$h"; done
done
cat signer.pem intermediate.pem > chain.pem
cat signer.pem intermediate.pem root.pem > fullchain.pem
cat tsa.pem tsaroot.pem > tsachain.pem

sbsign --key signer.key --cert signer.pem --addcert intermediate.pem --output sbsign.efi "$image" >/dev/null 2>&1
for h in sha1 sha256 sha384 sha512; do
  osslsigncode sign -certs chain.pem -key signer.key -h "$h" -in "$image" -out "$h.efi" >/dev/null
done
osslsigncode sign -certs fullchain.pem -key signer.key -h sha256 -in "$image" -out fullchain.efi >/dev/null
# An RFC 3161 time-stamp from osslsigncode's own time-stamping authority, at 2020-09-13T12:26:40Z.
osslsigncode sign -certs chain.pem -key signer.key -h sha256 -TSA-certs tsachain.pem -TSA-key tsa.key \
  -TSA-time 1600000000 -in "$image" -out rfc3161.efi >/dev/null

for signed in sbsign sha1 sha256 sha384 sha512 fullchain rfc3161; do
  osslsigncode verify -CAfile root.pem -in "$signed.efi" 2>&1 |
    sed -n 's/^Calculated message digest *: *\([0-9A-Fa-f]*\).*/\1/p' > "$signed.digest" || true
  test -s "$signed.digest"
done
touch complete
