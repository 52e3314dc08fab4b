#!/bin/sh
# Makes the folder the default scenario runs from: its text, the stand-in images of examples/,
# those images signed by a db key made here, the db and dbx that go with them, and the capsule
# staged on its ESP. The private key is made in a temporary directory, signs the images and is
# deleted: only its certificate is kept, so no private key is left anywhere and none is printed.
# Each build of this folder makes a key of its own. The last file it writes is `complete`.
#
#   make_default_scenario_files.sh OUTPUT_DIR EXAMPLES_DIR CAPSULE_TOOL
set -eu
out=$1
examples=$2
capsule_tool=$3

rm -rf "$out"
mkdir -p "$out/images" "$out/signed" "$out/keys" "$out/capsules"
key_dir=$(mktemp -d)
trap 'rm -rf "$key_dir"' EXIT

cp "$examples/default.toml" "$out/default.toml"
cp "$examples/images/loader.efi" "$examples/images/rom-driver.efi" "$out/images/"

# The platform owner's db key: a self-signed certificate, as a test db holds one.
openssl req -x509 -new -newkey rsa:2048 -nodes -sha256 -days 3650 \
  -subj "/CN=dxesim default platform db key/O=dxesim" -keyout "$key_dir/db.key" -out "$key_dir/db.pem" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,digitalSignature,keyCertSign" 2>/dev/null
openssl x509 -in "$key_dir/db.pem" -outform DER -out "$out/keys/db.der"

# An older build of the add-on driver: the stand-in with another TimeDateStamp (file offset
# 0x48, inside the hashed headers), so that its Authenticode digest differs from the current one.
cp "$examples/images/rom-driver.efi" "$key_dir/old-rom-driver.efi"
printf '\001\000\000\000' | dd of="$key_dir/old-rom-driver.efi" bs=1 seek=72 conv=notrunc 2>/dev/null

sign() {  # input output
  sbsign --key "$key_dir/db.key" --cert "$key_dir/db.pem" --output "$2" "$1" >/dev/null 2>&1
}
sign "$examples/images/loader.efi" "$out/signed/loader.efi"
sign "$examples/images/rom-driver.efi" "$out/signed/rom-driver.efi"
sign "$key_dir/old-rom-driver.efi" "$out/signed/old-rom-driver.efi"

# db: the certificate; dbx: the older driver's SHA-256 Authenticode digest, as osslsigncode
# computes it. Both owned by the platform's owner GUID.
owner=5C1E7A80-2F6B-4A3E-9D41-7B0C52E81280
sbsiglist --owner "$owner" --type x509 --output "$out/keys/db.esl" "$out/keys/db.der"
digest=$(osslsigncode verify -CAfile "$key_dir/db.pem" -in "$out/signed/old-rom-driver.efi" 2>&1 |
  sed -n 's/^Calculated message digest *: *\([0-9A-Fa-f]*\).*/\1/p')
test ${#digest} -eq 64
perl -e 'print pack("H*", $ARGV[0])' "$digest" > "$key_dir/old-rom-driver.sha256"
sbsiglist --owner "$owner" --type sha256 --output "$out/keys/dbx.esl" "$key_dir/old-rom-driver.sha256"

# The update staged on the ESP: firmware version 2 (the image's first four bytes) for the
# platform's "bios" device, made by the code of `dxesim capsule build`.
{ printf '\002\000\000\000'; head -c 4092 /dev/zero | tr '\000' '\132'; } > "$key_dir/bios-v2.bin"
"$capsule_tool" capsule build --type-id 5C1E7A90-2F6B-4A3E-9D41-7B0C52E81290 --image "$key_dir/bios-v2.bin" \
  -o "$out/capsules/update.cap" >/dev/null

touch "$out/complete"
