#!/bin/bash
# Makes the seed corpus of the capsule fuzz harness with a host build's dxesim:
#   tests/fuzz/make_capsule_corpus.sh [HOST_BUILD_DIR] [OUT_DIR]
# (defaults build/host, tests/fuzz/corpus/capsule). The seeds: FMP capsules that the harness's
# FMP instances take (one of them failing with an abort reason), with vendor code, an embedded
# driver, payload headers of Versions 1 and 3, inside a wrapper and inside the wrapper that is
# also a deferred kind; the same capsules broken one rule at a time; a capsule of another kind;
# and records of a capsule directory (a 16-bit length, then an EFI_FILE_INFO or a malformed one).
set -eu

host=${1:-build/host}
out=${2:-tests/fuzz/corpus/capsule}
dxesim=$host/bin/dxesim
[ -x "$dxesim" ] || { echo "$0: $dxesim is missing; build $host first" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$out"

type_a=A0A0A0A0-0001-4001-8001-0000000000A1
type_b=B0B0B0B0-0002-4002-8002-0000000000B2
wrapper=69585D92-B50A-4AD7-B265-2EB1AE066574
deferred_wrapper=76F996FD-5836-5461-A0F2-34304B62238D

printf 'firmware image 1' >"$scratch/image"
printf 'vendor' >"$scratch/vendor"
printf 'MZ not a driver image' >"$scratch/driver"

build() {
  local name=$1
  shift
  "$dxesim" capsule build --image "$scratch/image" -o "$out/$name" "$@" 2>/dev/null
}

build fmp_type_a --type-id $type_a
build fmp_type_b_failing --type-id $type_b --hardware-instance 1 --vendor-code "$scratch/vendor" --index 2
build fmp_driver_and_payload --type-id $type_a --driver "$scratch/driver"
build fmp_payload_version_1 --type-id $type_a --payload-version 1
build fmp_payload_version_3 --type-id $type_b --payload-version 3 --hardware-instance 1
build wrapped_fmp --type-id $type_a --wrap $wrapper
build wrapped_deferred_kind --type-id $type_a --wrap $deferred_wrapper

# Writes the bytes given as octal escapes at an offset of a copy of a seed.
patch() {
  local from=$1 to=$2 offset=$3 bytes=$4
  cp "$out/$from" "$out/$to"
  printf "$bytes" | dd of="$out/$to" bs=1 seek="$offset" conv=notrunc status=none
}

patch fmp_type_a header_size_below_header 16 '\024'                   # HeaderSize 20
patch fmp_type_a header_size_beyond_image 17 '\001'                   # HeaderSize 284
patch fmp_type_a image_size_beyond_file 25 '\001'                     # CapsuleImageSize + 256
patch fmp_driver_and_payload offsets_not_rising 44 '\000\000\000\000' # second offset below the first
patch fmp_type_a payload_image_beyond_item 68 '\377'                  # UpdateImageSize 255
patch fmp_type_a no_items 34 '\000'                                   # PayloadItemCount 0
patch wrapped_fmp inner_beyond_wrapper 53 '\001'                      # inner CapsuleImageSize + 256
patch fmp_type_a other_kind 0 '\001\002\003\004'                      # CapsuleGuid of no known kind
head -c 60 "$out/fmp_type_a" >"$out/truncated"
head -c 28 "$out/fmp_type_a" >"$out/header_only"
: >"$out/empty"

# One directory record: a 16-bit length, then EFI_FILE_INFO (Size, FileSize, PhysicalSize,
# three times, Attribute) and the name in UTF-16 with its terminator; `cut` bytes are left off
# its end, and with `unterminated` the terminator is left out.
le() {  # value, byte count
  local value=$1 count=$2 i
  for ((i = 0; i < count; i++)); do
    printf "\\$(printf %03o $((value >> (8 * i) & 255)))"
  done
}
record() {  # name, attribute, [unterminated]
  local name=$1 attribute=$2 terminator=2 c i
  [ "${3:-}" = unterminated ] && terminator=0
  local size=$((80 + 2 * ${#name} + terminator))
  le $size 2
  le $size 8
  le 64 8
  le 64 8
  head -c 48 /dev/zero
  le "$attribute" 8
  for ((i = 0; i < ${#name}; i++)); do
    c=${name:i:1}
    le "$(printf %d "'$c")" 2
  done
  [ $terminator = 2 ] && le 0 2
  return 0
}
{
  record . 16
  record .. 16
  record ZZZ 16
  record b.cap 0
  record A.cap 0
  record a 0
  record CAP10.BIN 0
  record CAP9.BIN 0
  record x.tar.gz 0
  record hidden.cap 2
  record system.cap 4
  record readonly.cap 1
  record 'sub\dir.cap' 0
  record unterminated.cap 0 unterminated
  le 40 2
  head -c 40 /dev/zero
} >"$out/directory_entries"
ls -l "$out"
