#!/usr/bin/env bash
# The deep scan of a whole image against cat and PhotoRec on the same file,
# page cache warm.
#   bench/deep_scan_vs_peers.sh [SIZE_MIB] [RUNS]
# Builds vorsa-cli in build/release if needed and makes there an image of
# random data with the deep-scan test disk (NTFS, FAT32, exFAT and FAT16
# volumes holding a few hundred files, made by tests/fixtures/deep_scan_disk.sh,
# which needs root) written at 256 MiB and again at three quarters of the
# image, so that boot sectors, MFT and index records and folder sectors are
# met among data that matches nothing. Prints the best wall time of each
# command over RUNS interleaved runs and the ratios the deep scan is held to.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-1024}
runs=${2:-3}
(( size_mib >= 512 )) || { echo "SIZE_MIB must be at least 512" >&2; exit 1; }
command -v photorec >/dev/null || { echo "photorec is missing: scripts/install-deps installs testdisk" >&2; exit 1; }
cmake -S . -B build/release -G Ninja >/dev/null
cmake --build build/release --target vorsa-cli >/dev/null
image=build/release/bench-deep-${size_mib}m.img
if [ ! -f "$image" ]; then
  disk=$(mktemp -d)
  bash tests/fixtures/deep_scan_disk.sh "$disk" >/dev/null
  head -c $((size_mib * 1048576)) /dev/urandom > "$image"
  for at in 256 $((size_mib * 3 / 4)); do
    dd if="$disk/disk.img" of="$image" bs=1M seek="$at" conv=notrunc status=none
  done
  rm -rf "$disk"
fi
cat "$image" > /dev/null
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Wall time of a command in nanoseconds.
nanos() {
  local start
  start=$(date +%s%N)
  "$@" > /dev/null 2>&1 || true
  echo $(( $(date +%s%N) - start ))
}

photorec_run() {
  rm -rf "$out/recup" "$out"/recup.*
  photorec /d "$out/recup" /cmd "$image" \
    partition_none,options,paranoid,fileopt,everything,enable,blocksize,512,search
}

best_cat=0 best_scan=0 best_photorec=0
for _ in $(seq "$runs"); do
  t=$(nanos cat "$image"); (( best_cat == 0 || t < best_cat )) && best_cat=$t
  t=$(nanos build/release/cli/vorsa-cli scan "$image" --mode deep); (( best_scan == 0 || t < best_scan )) && best_scan=$t
  t=$(nanos photorec_run); (( best_photorec == 0 || t < best_photorec )) && best_photorec=$t
done
build/release/cli/vorsa-cli scan "$image" --mode deep | grep -E "^(hits stored|partitions found|  (NTFS|FAT32|exFAT) at)"
awk -v mib="$size_mib" -v runs="$runs" -v file="$image" -v c="$best_cat" -v s="$best_scan" -v p="$best_photorec" 'BEGIN {
  printf "file: %s (%d MiB), best of %d interleaved runs\n", file, mib, runs
  printf "cat:       %7.3f s  %5.0f MB/s\n", c / 1e9, mib * 1.048576e3 / (c / 1e6)
  printf "deep scan: %7.3f s  %5.0f MB/s\n", s / 1e9, mib * 1.048576e3 / (s / 1e6)
  printf "photorec:  %7.3f s  %5.0f MB/s\n", p / 1e9, mib * 1.048576e3 / (p / 1e6)
  printf "deep scan time / photorec time: %.0f %% (goal: at most 50 %%)\n", 100 * s / p
  printf "deep scan throughput / cat throughput: %.0f %%\n", 100 * c / s
}'
