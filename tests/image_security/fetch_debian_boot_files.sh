#!/bin/sh
# Fetches Debian's real boot binaries, the Secure Boot tests' inputs from outside: shim signed by
# Microsoft; GRUB, fwupd and the kernel signed by Debian; iPXE, systemd-boot and memtest86+
# unsigned. Each package is fetched with `apt-get download` and unpacked with dpkg-deb, never
# installed: the packages' install scripts would change this machine's boot set-up. Out of shim
# come the two CA certificates the signatures chain to, each checked against its fingerprint.
# The last file written is `complete`; with it present the script does nothing, so a cached copy
# is used again without asking the archive.
#
#   fetch_debian_boot_files.sh OUTPUT_DIR
#
# OUTPUT_DIR then holds, under fixed names:
#   shimx64.efi.signed grubx64.efi.signed fwupdx64.efi.signed vmlinuz   (signed)
#   ipxe.efi snponly.efi systemd-bootx64.efi linuxx64.efi.stub memtest86+x64.efi   (unsigned)
#   debian-secure-boot-ca.der  microsoft-uefi-ca-2011.der  microsoft-uefi-ca-2023.der
#   shim-vendor-dbx.esl (the signature lists shim carries as its own revocations)
#   packages (name and version of each package fetched)
set -eu

# SHA-256 fingerprints of the certificates' DER encodings, found once from the files themselves:
# the Debian Secure Boot CA is the certificate in shim's .vendor_cert section (as extracted
# below); the Microsoft certificates are in the certificate sets of shim's two Authenticode
# signatures (`openssl pkcs7 -inform DER -print_certs` of each WIN_CERTIFICATE's data), and
# `openssl x509 -noout -fingerprint -sha256` of each gave these.
DEBIAN_CA_SHA256=079646974bce09b1f04da67bd722d1fb0947ae4c4010bccdbba52d5b23cbf1a2   # CN=Debian Secure Boot CA
MS_UEFI_CA_2011_SHA256=48e99b991f57fc52f76149599bff0a58c47154229b9f8d603ac40d3500248507   # Microsoft Corporation UEFI CA 2011
MS_UEFI_CA_2023_SHA256=f6124e34125bee3fe6d79a574eaa7b91c0e7bd9d929c1a321178efd611dad901   # Microsoft UEFI CA 2023

out=$1
[ -f "$out/complete" ] && exit 0

fail() {
  echo "fetch_debian_boot_files.sh: $*" >&2
  exit 1
}
for tool in apt-get apt-cache dpkg-deb openssl od dd tar; do
  command -v "$tool" >/dev/null 2>&1 || fail "$tool is not installed"
done

parent=$(dirname "$out")
mkdir -p "$parent"
work=$(mktemp -d "$out.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/debs" "$work/root" "$work/files"

# The signed kernel package the kernel metapackage depends on now: versioned kernel packages
# leave the archive, so no name is written down here.
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1
}
packages_known() {
  for package in shim-signed grub-efi-amd64-signed fwupd-amd64-signed ipxe systemd-boot-efi memtest86+ "$1"; do
    apt-cache show "$package" >/dev/null 2>&1 || return 1
  done
}
kernel=$(kernel_package)
if [ -z "$kernel" ] || ! packages_known "$kernel"; then
  # The package lists are missing or old (scripts/install-deps updates them only when it
  # installs something).
  apt-get update -q >&2 || fail "apt-get update failed: the package archive cannot be reached"
  kernel=$(kernel_package)
  [ -n "$kernel" ] || fail "linux-image-amd64 names no kernel package"
  packages_known "$kernel" || fail "the package lists lack a boot package"
fi
packages="shim-signed grub-efi-amd64-signed fwupd-amd64-signed $kernel ipxe systemd-boot-efi memtest86+"
(cd "$work/debs" && apt-get download -q $packages >&2) || fail "apt-get download failed: $packages"

for deb in "$work"/debs/*.deb; do
  case $(basename "$deb") in
    linux-image-*)
      # Only the kernel itself: the package's modules would take some hundred megabytes.
      dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work/root" --wildcards './boot/vmlinuz-*' ;;
    *) dpkg-deb -x "$deb" "$work/root" ;;
  esac
  dpkg-deb -f "$deb" Package Version | paste -sd ' ' | sed 's/Package: //; s/ Version: / /' >> "$work/files/packages"
done

take() {  # source-in-package name
  [ -f "$work/root/$1" ] || fail "no $1 in the packages"
  cp "$work/root/$1" "$work/files/$2"
}
take usr/lib/shim/shimx64.efi.signed shimx64.efi.signed
take usr/lib/grub/x86_64-efi-signed/grubx64.efi.signed grubx64.efi.signed
take usr/libexec/fwupd/efi/fwupdx64.efi.signed fwupdx64.efi.signed
set -- "$work"/root/boot/vmlinuz-*
[ -f "$1" ] || fail "no boot/vmlinuz-* in $kernel"
cp "$1" "$work/files/vmlinuz"
take boot/ipxe.efi ipxe.efi
take usr/lib/ipxe/snponly.efi snponly.efi
take usr/lib/systemd/boot/efi/systemd-bootx64.efi systemd-bootx64.efi
take usr/lib/systemd/boot/efi/linuxx64.efi.stub linuxx64.efi.stub
take boot/memtest86+x64.efi memtest86+x64.efi

u32() { od -A n -t u4 -j "$2" -N 4 "$1" | tr -d ' '; }  # file offset: a little-endian UINT32
u16() { od -A n -t u2 -j "$2" -N 2 "$1" | tr -d ' '; }
cut_bytes() { dd if="$1" bs=4096 iflag=skip_bytes,count_bytes skip="$2" count="$3" status=none; }  # file offset count
fingerprint() { openssl dgst -sha256 -r "$1" | cut -d' ' -f1; }

shim="$work/files/shimx64.efi.signed"
pe=$(u32 "$shim" 60)
[ "$(u32 "$shim" "$pe")" = 17744 ] || fail "shim has no PE header"   # "PE\0\0"
sections=$(u16 "$shim" $((pe + 6)))
table=$((pe + 24 + $(u16 "$shim" $((pe + 20)))))

# A section's name: its 8 bytes, or for "/N" the name at offset N of the COFF string table,
# which follows the symbol table (18 bytes a symbol).
strings=$(($(u32 "$shim" $((pe + 12))) + 18 * $(u32 "$shim" $((pe + 16)))))
section_name() {
  name=$(cut_bytes "$shim" "$1" 8 | tr '\0' '\n' | head -n 1)
  case $name in
    /[0-9]*) cut_bytes "$shim" $((strings + ${name#/})) 64 | tr '\0' '\n' | head -n 1 ;;
    *) printf '%s\n' "$name" ;;
  esac
}

# The Debian CA: shim's .vendor_cert section starts with four UINT32s, the sizes of the vendor's
# certificate and of its revocation lists, then their offsets from the section's start.
vendor=""
i=0
while [ $i -lt "$sections" ]; do
  header=$((table + 40 * i))
  [ "$(section_name $header)" = .vendor_cert ] && vendor=$(u32 "$shim" $((header + 20)))
  i=$((i + 1))
done
[ -n "$vendor" ] || fail "shim has no .vendor_cert section"
cut_bytes "$shim" $((vendor + $(u32 "$shim" $((vendor + 8))))) "$(u32 "$shim" "$vendor")" > "$work/files/debian-secure-boot-ca.der"
cut_bytes "$shim" $((vendor + $(u32 "$shim" $((vendor + 12))))) "$(u32 "$shim" $((vendor + 4)))" > "$work/files/shim-vendor-dbx.esl"
[ "$(fingerprint "$work/files/debian-secure-boot-ca.der")" = $DEBIAN_CA_SHA256 ] ||
  fail "shim's vendor certificate is not the Debian Secure Boot CA of the pinned fingerprint"

# The Microsoft CAs: every certificate of every WIN_CERTIFICATE of shim's certificate table
# (data directory 4 of the PE32+ header), kept when its fingerprint is one of the pinned ones.
offset=$(u32 "$shim" $((pe + 168)))
end=$((offset + $(u32 "$shim" $((pe + 172)))))
mkdir "$work/certs"
while [ $((offset + 8)) -lt $end ]; do
  length=$(u32 "$shim" "$offset")
  [ "$length" -gt 8 ] || break
  cut_bytes "$shim" $((offset + 8)) $((length - 8)) |
    openssl pkcs7 -inform DER -print_certs 2>/dev/null |
    awk -v dir="$work/certs" -v at="$offset" '/-----BEGIN CERTIFICATE-----/ { n++ } n { print > (dir "/" at "-" n ".pem") }'
  offset=$((offset + (length + 7) / 8 * 8))
done
for pem in "$work"/certs/*.pem; do
  [ -f "$pem" ] || continue
  openssl x509 -in "$pem" -outform DER -out "$pem.der"
  case $(fingerprint "$pem.der") in
    "$MS_UEFI_CA_2011_SHA256") cp "$pem.der" "$work/files/microsoft-uefi-ca-2011.der" ;;
    "$MS_UEFI_CA_2023_SHA256") cp "$pem.der" "$work/files/microsoft-uefi-ca-2023.der" ;;
  esac
done
for ca in microsoft-uefi-ca-2011 microsoft-uefi-ca-2023; do
  [ -f "$work/files/$ca.der" ] || fail "no certificate of shim's signatures has the pinned fingerprint of $ca"
done

touch "$work/files/complete"
rm -rf "$out"
mv "$work/files" "$out"
