#!/bin/sh
# Secure Boot against its peers on one real image, side by side in one run:
# - `dxesim digest` (the driver's own Authenticode digest, hashed by the simulator's crypto
#   service on OpenSSL) against `openssl dgst -sha256` of the same file, which hashes every byte
#   once with the processor's SHA instructions, as a yardstick for the digest loop's cost.
#   coreutils' sha256sum is no yardstick: it lacks those instructions.
# - `dxesim verify` (the driver booted on a simulated platform and asked to judge the image
#   against a db holding the CA) against `sbverify --cert` of the same image and CA.
#
#   bench_secure_boot.sh KERNEL [DXESIM [CA]]
#
# KERNEL: a signed kernel image, e.g. the vmlinuz that the Debian tests fetch
# (build/host/debian-boot-*/vmlinuz). DXESIM: the program (default build/host/bin/dxesim).
# CA: the certificate the image's signature chains to, DER or PEM (default: the
# debian-secure-boot-ca.der beside KERNEL); sbverify is given it as PEM, converted here.
# With hyperfine (scripts/install-deps installs it) each command runs after warm-up rounds
# until the spread settles; without it, a plain loop of RUNS (default 20) runs of each.
set -eu

kernel=${1:?usage: bench_secure_boot.sh KERNEL [DXESIM [CA]]}
here=$(dirname "$0")
dxesim=${2:-$here/../../build/host/bin/dxesim}
ca=${3:-$(dirname "$kernel")/debian-secure-boot-ca.der}
fail() {
  echo "bench_secure_boot.sh: $*" >&2
  exit 1
}
[ -f "$kernel" ] || fail "no image at $kernel"
[ -x "$dxesim" ] || fail "no dxesim at $dxesim (make build)"
[ -f "$ca" ] || fail "no CA certificate at $ca"
command -v sbverify >/dev/null 2>&1 || fail "sbverify is not installed (scripts/install-deps)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
pem=$work/ca.pem
openssl x509 -inform DER -in "$ca" -out "$pem" 2>/dev/null || openssl x509 -in "$ca" -out "$pem" 2>/dev/null ||
  fail "$ca is not an X.509 certificate"

# Each command must succeed on this input before it is timed: a fast failure is no figure.
"$dxesim" digest "$kernel" >/dev/null || fail "dxesim cannot digest $kernel"
"$dxesim" verify --db "$ca" "$kernel" >/dev/null || fail "dxesim verify does not allow $kernel against $ca"
sbverify --cert "$pem" "$kernel" >/dev/null 2>&1 || fail "sbverify does not verify $kernel against $ca"

echo "image: $kernel ($(wc -c <"$kernel") bytes), CA: $ca"
echo "dxesim digest: $("$dxesim" digest "$kernel" | cut -d' ' -f1)"

if command -v hyperfine >/dev/null 2>&1; then
  hyperfine -N --warmup 5 --min-runs 30 \
    -n "dxesim digest" "$dxesim digest $kernel" \
    -n "openssl dgst -sha256" "openssl dgst -sha256 $kernel" \
    -n "dxesim verify" "$dxesim verify --db $ca $kernel" \
    -n "sbverify --cert" "sbverify --cert $pem $kernel"
else
  runs=${RUNS:-20}
  time_runs() { # label command...
    label=$1
    shift
    start=$(date +%s%N)
    i=0
    while [ $i -lt "$runs" ]; do
      "$@" >/dev/null 2>&1
      i=$((i + 1))
    done
    end=$(date +%s%N)
    echo "$label: $(((end - start) / runs / 1000)) us a run ($runs runs)"
  }
  time_runs "dxesim digest" "$dxesim" digest "$kernel"
  time_runs "openssl dgst -sha256" openssl dgst -sha256 "$kernel"
  time_runs "dxesim verify" "$dxesim" verify --db "$ca" "$kernel"
  time_runs "sbverify --cert" sbverify --cert "$pem" "$kernel"
fi
