#!/bin/sh
# The target build's images under the CPU emulator against the host build's native images, side
# by side in one run, each as a ratio (target / host):
#   1. a boot of the default scenario: `dxesim run --images target` against `--images host`;
#   2. Secure Boot's verdict on a signed kernel with its CA as db: `dxesim verify --images
#      target` against `--images host` (the hashing stays in the simulator's crypto service);
#   3. one busy wait of 1,000,000 MMIO reads by the same driver code (BusyWaitDriver) as a host
#      and as a target image in one boot of one machine (bench_emulator's BusyWait cases), in
#      ns per read, with 16-bit reads (the path the drivers' waits take) and 32-bit reads.
#
#   bench_engines.sh [KERNEL CA] [BUILD]
#
# KERNEL, CA: a signed kernel image and the DER certificate it chains to (default: the Debian
# kernel and CA that `ctest --test-dir build/host -R Debian` fetches into
# build/host/debian-boot-*/). BUILD: the host tree (default build/host). Needs hyperfine and
# python3 (scripts/install-deps installs both).
set -eu

here=$(dirname "$0")
usage="usage: bench_engines.sh [KERNEL CA] [BUILD]"
case $# in
  0 | 1) build=${1:-$here/../../build/host}; kernel=""; ca="" ;;
  2 | 3) kernel=$1; ca=$2; build=${3:-$here/../../build/host} ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
dxesim=$build/bin/dxesim
bench=$build/bin/bench_emulator
[ -x "$dxesim" ] && [ -x "$bench" ] || { echo "bench_engines.sh: no dxesim or bench_emulator in $build/bin (make build)" >&2; exit 1; }
if [ -z "$kernel" ]; then
  for dir in "$build"/debian-boot-*/; do
    dir=${dir%/}
    [ -f "$dir/vmlinuz" ] && kernel=$dir/vmlinuz && ca=$dir/debian-secure-boot-ca.der
  done
  [ -n "$kernel" ] || { echo "bench_engines.sh: no Debian kernel in $build (ctest --test-dir $build -R Debian)" >&2; exit 1; }
fi
[ -f "$kernel" ] && [ -f "$ca" ] || { echo "bench_engines.sh: no image at $kernel or no CA at $ca" >&2; exit 1; }
for tool in hyperfine python3; do
  command -v $tool >/dev/null 2>&1 || { echo "bench_engines.sh: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Each command must do what it is timed for, in both builds, before it is timed.
for images in host target; do
  "$dxesim" run --images $images >/dev/null || { echo "bench_engines.sh: the default boot with $images images fails" >&2; exit 1; }
  "$dxesim" verify --db "$ca" --images $images "$kernel" >"$out/verify-$images" ||
    { echo "bench_engines.sh: $kernel is not allowed with $images images" >&2; exit 1; }
done
cmp -s "$out/verify-host" "$out/verify-target" || { echo "bench_engines.sh: the two builds' verdicts differ" >&2; exit 1; }
echo "image: $kernel ($(wc -c <"$kernel") bytes), db: $ca"

echo "== 1. default boot"
hyperfine -N --warmup 3 --min-runs 30 --export-json "$out/boot.json" \
  -n "run --images host" "$dxesim run --images host" \
  -n "run --images target" "$dxesim run --images target"
echo "== 2. verify"
hyperfine -N --warmup 3 --min-runs 30 --export-json "$out/verify.json" \
  -n "verify --images host" "$dxesim verify --db $ca --images host $kernel" \
  -n "verify --images target" "$dxesim verify --db $ca --images target $kernel"
echo "== 3. 1,000,000-read MMIO busy wait"
"$bench" --benchmark_filter='^BusyWait/' --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  --benchmark_out="$out/busy_wait.json" --benchmark_out_format=json

python3 - "$out" <<'EOF'
import json, sys

out = sys.argv[1]

def means(name):
    with open(f"{out}/{name}.json") as f:
        return [r["mean"] for r in json.load(f)["results"]]

def ns_per_read(case):  # the median of the repetitions; the counter is in seconds a read
    with open(f"{out}/busy_wait.json") as f:
        for b in json.load(f)["benchmarks"]:
            if b["name"] == f"BusyWait/{case}_median" and "ns_per_read" in b:
                return b["ns_per_read"] * 1e9
    sys.exit(f"bench_engines.sh: no result for BusyWait/{case}")

print("== ratios (target / host)")
for label, name, target in (("default boot", "boot", "within 10x"), ("verify", "verify", "within 1.5x")):
    host, emulated = means(name)
    ratio = emulated / host
    verdict = "met" if ratio <= float(target.split()[1][:-1]) else "MISSED"
    print(f"{label}: host {host * 1e3:.2f} ms, target {emulated * 1e3:.2f} ms: {ratio:.2f}x (target {target}: {verdict})")
for width in ("16bit", "32bit"):
    host, emulated = ns_per_read(f"host_{width}"), ns_per_read(f"target_{width}")
    print(f"busy wait, {width[:2]}-bit reads: host {host:.2f} ns a read, target {emulated:.2f} ns a read: "
          f"{emulated / host:.1f}x (about 70x expected)")
EOF
