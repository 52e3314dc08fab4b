#!/bin/sh
# Secure Boot against its peers on one real image, side by side in one run: `dxesim digest`
# (the driver's own Authenticode digest, hashed by the simulator's crypto service on OpenSSL)
# against `openssl dgst -sha256` of the same file, which hashes every byte once with the
# processor's SHA instructions, as a yardstick for the digest loop's cost. coreutils' sha256sum
# is no yardstick: it lacks those instructions.
#
#   bench_secure_boot.sh KERNEL [DXESIM]
#
# KERNEL: a signed kernel image, e.g. the vmlinuz that the Debian tests fetch
# (build/host/debian-boot-*/vmlinuz). DXESIM: the program (default build/host/bin/dxesim).
# With hyperfine (scripts/install-deps installs it) each command runs after warm-up rounds
# until the spread settles; without it, a plain loop of RUNS (default 20) runs of each.
set -eu

kernel=${1:?usage: bench_secure_boot.sh KERNEL [DXESIM]}
here=$(dirname "$0")
dxesim=${2:-$here/../../build/host/bin/dxesim}
[ -f "$kernel" ] || { echo "bench_secure_boot.sh: no image at $kernel" >&2; exit 1; }
[ -x "$dxesim" ] || { echo "bench_secure_boot.sh: no dxesim at $dxesim (make build)" >&2; exit 1; }
"$dxesim" digest "$kernel" >/dev/null || { echo "bench_secure_boot.sh: dxesim cannot digest $kernel" >&2; exit 1; }

echo "image: $kernel ($(wc -c < "$kernel") bytes)"
echo "dxesim digest: $("$dxesim" digest "$kernel" | cut -d' ' -f1)"

if command -v hyperfine >/dev/null 2>&1; then
  hyperfine -N --warmup 5 --min-runs 30 \
    -n "dxesim digest" "$dxesim digest $kernel" \
    -n "openssl dgst -sha256" "openssl dgst -sha256 $kernel"
else
  runs=${RUNS:-20}
  time_runs() {  # label command...
    label=$1
    shift
    start=$(date +%s%N)
    i=0
    while [ $i -lt "$runs" ]; do
      "$@" >/dev/null
      i=$((i + 1))
    done
    end=$(date +%s%N)
    echo "$label: $(( (end - start) / runs / 1000 )) us a run ($runs runs)"
  }
  time_runs "dxesim digest" "$dxesim" digest "$kernel"
  time_runs "openssl dgst -sha256" openssl dgst -sha256 "$kernel"
fi

# Still to come, in the same run: `dxesim verify` against `sbverify --cert` on this image and the
# CA it chains to (for Debian's kernel, debian-secure-boot-ca.der beside it as PEM), once
# `dxesim verify` exists.
