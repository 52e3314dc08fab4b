#!/bin/bash
# Makes the seed corpora of the two Secure Boot fuzz harnesses and the signature databases the
# verification harness is fixed to, with a host build's dxesim and the peer signing tools:
#   tests/fuzz/make_secure_boot_corpus.sh [HOST_BUILD_DIR] [OUT_DIR]
# (defaults build/host, tests/fuzz). It writes OUT_DIR/secure_boot_databases/{db,dbx,dbt},
# OUT_DIR/corpus/secure_boot_verify and OUT_DIR/corpus/signature_database.
#
# The images are the small PE image behind the fixed-disk seed of the image-security corpus,
# signed by the crypto tests' signing lab (tests/sim/crypto/make_signing_lab.sh: a root CA, an
# intermediate, a signer, another root, a time-stamping authority under a root of its own) and
# by two signers made here: one whose certificate dbx revokes by its hash at 2021-01-01 (signed
# with and without a time-stamp from 2020-09-13), and a stranger listed nowhere. The keys are
# thrown away; only certificates, hashes and signed images are kept.
#   db:  the lab's root certificate; the SHA-384 digest of one unsigned image.
#   dbx: the other root's certificate; the SHA-256 digest of another unsigned image; the
#        revoked signer's to-be-signed hash (SHA-256) with its revocation time.
#   dbt: the time-stamping root's certificate.
# A verification seed is a control byte (see secure_boot_verify_fuzz.cpp) and an image; a
# database seed the layout of signature_database_fuzz.cpp.
set -eu

host=${1:-build/host}
out=${2:-tests/fuzz}
here=$(cd "$(dirname "$0")" && pwd)
dxesim=$host/bin/dxesim
[ -x "$dxesim" ] || { echo "$0: $dxesim is missing; build $host first" >&2; exit 1; }
for tool in openssl sbsign osslsigncode cert-to-efi-sig-list; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed" >&2; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
databases=$out/secure_boot_databases
verify=$out/corpus/secure_boot_verify
walks=$out/corpus/signature_database
mkdir -p "$databases" "$verify" "$walks"

# Little-endian binary writers.
u8() { printf "\\x$(printf %02x "$1")"; }
u16() { u8 $(($1 & 255)); u8 $(($1 >> 8 & 255)); }
u32() { u16 $(($1 & 65535)); u16 $(($1 >> 16 & 65535)); }
guid() {  # 8-4-4-4-12 hex: the first three fields little-endian, the rest as written
  local g=${1//-/}
  for i in 6 4 2 0; do printf "\\x${g:$i:2}"; done
  for i in 10 8; do printf "\\x${g:$i:2}"; done
  for i in 14 12; do printf "\\x${g:$i:2}"; done
  for i in 16 18 20 22 24 26 28 30; do printf "\\x${g:$i:2}"; done
}
hexbytes() { local h; h=$(cat); for ((i = 0; i < ${#h}; i += 2)); do printf "\\x${h:$i:2}"; done; }
# One signature list of one entry: type, owner, the entry's data from a file.
signature_list() {  # type owner data-file
  local size
  size=$(stat -c %s "$3")
  guid "$1"; u32 $((28 + 16 + size)); u32 0; u32 $((16 + size)); guid "$2"; cat "$3"
}
efi_time() {  # year month day: an EFI_TIME at midnight
  u16 "$1"; u8 "$2"; u8 "$3"; u8 0; u8 0; u8 0; u8 0; u32 0; u16 0; u8 0; u8 0
}

X509=A5C059A1-94E4-4AA7-87B5-AB155C2BF072
SHA256=C1C41626-504C-4092-ACA9-41F936934328
SHA384=FF3E5307-9FD0-48C9-85F1-8AD56C701E01
X509_SHA256=3BD2A492-96C0-4079-B420-FCF98EF103ED
OWNER=0DDBA110-5EC0-4B00-8000-00000000000E

# The image: behind the seed's device path (122 bytes), and two copies that differ in their
# last byte, which the digest covers.
dd if="$here/corpus/image_security/fixed_disk_file" of="$scratch/unsigned.efi" bs=1 skip=122 2>/dev/null
for variant in allowed:65 revoked:66; do
  cp "$scratch/unsigned.efi" "$scratch/${variant%%:*}.efi"
  u8 "${variant##*:}" | dd of="$scratch/${variant%%:*}.efi" bs=1 seek=$(($(stat -c %s "$scratch/unsigned.efi") - 1)) \
    conv=notrunc 2>/dev/null
done

lab=$scratch/lab
sh "$here/../sim/crypto/make_signing_lab.sh" "$lab" "$scratch/unsigned.efi"
cd "$lab"
openssl req -new -newkey rsa:2048 -nodes -subj "/CN=dxesim revoked signer/O=dxesim" -keyout revoked.key \
  -out revoked.csr 2>/dev/null
openssl x509 -req -sha256 -in revoked.csr -CA intermediate.pem -CAkey intermediate.key -set_serial 0x5EC0 -days 3650 \
  -extfile extensions.cnf -extensions signer -out revoked.pem 2>/dev/null
openssl x509 -in revoked.pem -outform DER -out revoked.der
openssl asn1parse -inform DER -in revoked.der -strparse 4 -noout -out revoked.tbs
openssl dgst -sha256 -binary revoked.tbs >revoked.tbs.sha256
cat revoked.pem intermediate.pem >revoked-chain.pem
openssl req -x509 -new -newkey rsa:2048 -nodes -sha256 -days 3650 -subj "/CN=dxesim stranger/O=dxesim" \
  -keyout stranger.key -out stranger.pem 2>/dev/null
osslsigncode sign -certs revoked-chain.pem -key revoked.key -h sha256 -in "$scratch/unsigned.efi" \
  -out revoked_signer.efi >/dev/null
osslsigncode sign -certs revoked-chain.pem -key revoked.key -h sha256 -TSA-certs tsachain.pem -TSA-key tsa.key \
  -TSA-time 1600000000 -in "$scratch/unsigned.efi" -out revoked_signer_time_stamped.efi >/dev/null
sbsign --key other.key --cert other.pem --output other_root.efi "$scratch/unsigned.efi" >/dev/null 2>&1
sbsign --key other.key --cert other.pem --output trusted_then_forbidden.efi sbsign.efi >/dev/null 2>&1
sbsign --key stranger.key --cert stranger.pem --output trusted_then_stranger.efi sbsign.efi >/dev/null 2>&1
sbsign --key stranger.key --cert stranger.pem --output stranger.efi "$scratch/unsigned.efi" >/dev/null 2>&1
cd - >/dev/null

# The databases.
"$dxesim" digest --alg sha384 "$scratch/allowed.efi" | cut -d' ' -f1 | hexbytes >"$scratch/allowed.sha384"
"$dxesim" digest --alg sha256 "$scratch/revoked.efi" | cut -d' ' -f1 | hexbytes >"$scratch/revoked.sha256"
{ cat "$lab/revoked.tbs.sha256"; efi_time 2021 1 1; } >"$scratch/revoked.entry"
cert-to-efi-sig-list -g $OWNER "$lab/root.pem" "$scratch/root.esl" >/dev/null
cert-to-efi-sig-list -g $OWNER "$lab/other.pem" "$scratch/other.esl" >/dev/null
cert-to-efi-sig-list -g $OWNER "$lab/tsaroot.pem" "$databases/dbt" >/dev/null
{ cat "$scratch/root.esl"; signature_list $SHA384 $OWNER "$scratch/allowed.sha384"; } >"$databases/db"
{
  cat "$scratch/other.esl"
  signature_list $SHA256 $OWNER "$scratch/revoked.sha256"
  signature_list $X509_SHA256 $OWNER "$scratch/revoked.entry"
} >"$databases/dbx"

# Verification seeds: refused unsigned, allowed and revoked by digest; the lab's signatures;
# the signers made here; the same with audit mode, policy 3 and an unreadable dbx.
seed() { { u8 "$1"; cat "$2"; } >"$verify/$3"; }
seed 0 "$scratch/unsigned.efi" unsigned
seed 0 "$scratch/allowed.efi" allowed_by_digest
seed 0 "$scratch/revoked.efi" revoked_by_digest
for signed in sbsign sha1 sha256 sha384 sha512 fullchain rfc3161 revoked_signer revoked_signer_time_stamped \
  other_root trusted_then_forbidden trusted_then_stranger stranger; do
  seed 0 "$lab/$signed.efi" "$signed"
done
seed 1 "$lab/trusted_then_forbidden.efi" audit_mode_two_signatures
seed 1 "$scratch/revoked.efi" audit_mode_revoked_by_digest
seed 2 "$scratch/unsigned.efi" policy_3_unsigned
seed 4 "$lab/sbsign.efi" dbx_unreadable

# Database seeds. The double trusts for db an entry whose first byte has 0x01, forbids for dbx
# one with 0x02, and trusts a dbt time-stamp with 0x04 (its time in the next 8 bytes).
walk_seed() {  # name control digest-file db-file dbx-file dbt-file set-file
  local name=$1 control=$2
  shift 2
  {
    u8 "$control"
    u16 "$(stat -c %s "$2")"; u16 "$(stat -c %s "$3")"; u16 "$(stat -c %s "$4")"
    cat "$1"; head -c $((64 - $(stat -c %s "$1"))) /dev/zero
    cat "$2" "$3" "$4" "$5"
  } >"$walks/$name"
}
printf '\x01trusted certificate' >"$scratch/trusted"
printf '\x02forbidding certificate' >"$scratch/forbidding"
{ printf '\x04'; u32 1600000000; u32 0; printf 'time-stamping authority'; } >"$scratch/tsa"
{ printf '\x03'; head -c 31 /dev/zero; efi_time 2021 1 1; } >"$scratch/revoked_hash"
{ u8 2; u32 4; u32 0x10; u32 0; u32 9; u32 0x20; u32 0; u8 0x33; } >"$scratch/set"
head -c 32 /dev/zero | tr '\0' '\125' >"$scratch/digest"
: >"$scratch/none"
{ signature_list $X509 $OWNER "$scratch/trusted"; signature_list $SHA256 $OWNER "$scratch/digest"; } >"$scratch/db"
{
  signature_list $X509 $OWNER "$scratch/forbidding"
  signature_list $X509_SHA256 $OWNER "$scratch/revoked_hash"
} >"$scratch/dbx"
signature_list $X509 $OWNER "$scratch/tsa" >"$scratch/dbt"
walk_seed sha256_every_kind 1 "$scratch/digest" "$scratch/db" "$scratch/dbx" "$scratch/dbt" "$scratch/set"
walk_seed sha1_second_name $((0 | 0x20)) "$scratch/digest" "$scratch/db" "$scratch/dbx" "$scratch/dbt" "$scratch/set"
walk_seed unreadable_databases $((1 | 0x04 | 0x08 | 0x10)) "$scratch/digest" "$scratch/db" "$scratch/dbx" \
  "$scratch/dbt" "$scratch/none"
walk_seed real_databases 1 "$scratch/revoked.sha256" "$databases/db" "$databases/dbx" "$databases/dbt" \
  "$scratch/set"
{ cat "$scratch/db"; guid $SHA256; u32 0; u32 0; u32 48; } >"$scratch/db_zero_list"
{ cat "$scratch/dbx"; guid $SHA256; u32 0x1000; u32 0; u32 48; } >"$scratch/dbx_long_last"
walk_seed list_size_zero_and_last_list_too_long 1 "$scratch/digest" "$scratch/db_zero_list" \
  "$scratch/dbx_long_last" "$scratch/none" "$scratch/none"
walk_seed empty 0 "$scratch/none" "$scratch/none" "$scratch/none" "$scratch/none" "$scratch/none"
ls -l "$databases" "$verify" "$walks"
