#!/bin/sh
# Makes the seed corpus of the image-load fuzz harness from a host build and a target build:
#   tests/fuzz/make_image_corpus.sh [HOST_BUILD_DIR] [EFI_BUILD_DIR] [OUT_DIR]
# (defaults build/host, build/efi, tests/fuzz/corpus/image_load). The seeds: the probe driver's
# image and its object; the image signed with a key made for the purpose and thrown away
# afterwards; the image of the object stripped of its symbols; the probe linked with packed
# relocations and version definitions; and every target image of the EFI build.
# Run from a normal (not sanitizer) host build: its objects are smaller and load anywhere.
set -eu

host=${1:-build/host}
efi=${2:-build/efi}
out=${3:-tests/fuzz/corpus/image_load}

for tool in openssl sbsign llvm-strip; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is not installed" >&2; exit 1; }
done
for file in "$host/drivers/ProbeDriver.efi" "$host/drivers/PackedProbeDriver.efi" \
            "$host/driver-objects/ProbeDriver.so" "$host/bin/dxe-pewrap"; do
  [ -f "$file" ] || { echo "$0: $file is missing; build $host first" >&2; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mkdir -p "$out"
cp "$host/drivers/ProbeDriver.efi" "$out/probe_driver.efi"
cp "$host/drivers/PackedProbeDriver.efi" "$out/packed_probe_driver.efi"
cp "$host/driver-objects/ProbeDriver.so" "$out/probe_driver.so"

# Signed: a throwaway key and certificate, used once.
openssl req -new -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=dxesim fuzz seed" \
  -keyout "$scratch/key.pem" -out "$scratch/cert.pem" 2>/dev/null
sbsign --key "$scratch/key.pem" --cert "$scratch/cert.pem" --output "$out/probe_driver_signed.efi" \
  "$host/drivers/ProbeDriver.efi" 2>/dev/null

# Stripped: the object without its symbol table, wrapped again.
llvm-strip --strip-all -o "$scratch/stripped.so" "$host/driver-objects/ProbeDriver.so"
"$host/bin/dxe-pewrap" --entry ProbeEntry "$scratch/stripped.so" "$out/probe_driver_stripped.efi"

# The target build's images, as firmware would get them.
found=0
for image in "$efi"/*.efi; do
  [ -f "$image" ] || continue
  cp "$image" "$out/target_$(basename "$image")"
  found=1
done
[ "$found" = 1 ] || echo "$0: no target images in $efi (make efi builds them)" >&2
ls -l "$out"
