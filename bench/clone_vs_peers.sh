#!/usr/bin/env bash
# A whole-image clone against ddrescue and dd, into the same folder, source in
# the page cache.
#   bench/clone_vs_peers.sh [SIZE_MIB] [RUNS] [TARGET_FOLDER]
# Builds vorsa-cli in build/release if needed and makes a file of random data
# there. Each run writes a new image (the old one is removed and everything
# flushed before the clock starts); the runs are interleaved and the best time
# of each command is kept. vorsa-cli clone flushes its image before it saves
# the map that calls it copied, so it is compared with `dd conv=fsync` as
# well as with plain dd, which returns while its data still sits in memory.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-1024}
runs=${2:-5}
target=${3:-build/release/bench-clone}
cmake -S . -B build/release -G Ninja >/dev/null
cmake --build build/release --target vorsa-cli >/dev/null
command -v ddrescue >/dev/null || { echo "ddrescue is missing: scripts/install-deps installs it" >&2; exit 1; }
source=build/release/bench-${size_mib}m.img
[ -f "$source" ] || head -c $((size_mib * 1048576)) /dev/urandom > "$source"
cat "$source" > /dev/null
mkdir -p "$target"
image=$target/image

# Wall time of a command in nanoseconds, after the previous image is gone
# and nothing is left to write out.
nanos() {
  rm -f "$image" "$image.map" "$image.ddrescue.map"
  sync
  local start
  start=$(date +%s%N)
  "$@" > /dev/null 2>&1
  echo $(( $(date +%s%N) - start ))
}

declare -A best
names=(vorsa ddrescue dd dd_fsync)
for _ in $(seq "$runs"); do
  for name in "${names[@]}"; do
    case $name in
      vorsa) t=$(nanos build/release/cli/vorsa-cli clone "$source" --to "$image") ;;
      ddrescue) t=$(nanos ddrescue -q "$source" "$image" "$image.ddrescue.map") ;;
      dd) t=$(nanos dd if="$source" of="$image" bs=1M) ;;
      dd_fsync) t=$(nanos dd if="$source" of="$image" bs=1M conv=fsync) ;;
    esac
    if (( ${best[$name]:-0} == 0 || t < best[$name] )); then best[$name]=$t; fi
  done
done
rm -f "$image" "$image.map"
build/release/cli/vorsa-cli clone "$source" --to "$image" > /dev/null 2>&1
cmp "$source" "$image" || { echo "the clone differs from its source" >&2; exit 1; }
rm -f "$image" "$image.map" "$image.ddrescue.map"

awk -v mib="$size_mib" -v runs="$runs" -v file="$source" -v folder="$target" \
    -v v="${best[vorsa]}" -v r="${best[ddrescue]}" -v d="${best[dd]}" -v f="${best[dd_fsync]}" 'BEGIN {
  printf "source: %s (%d MiB, cached), images in %s, best of %d interleaved runs\n", file, mib, folder, runs
  printf "vorsa-cli clone:           %.3f s  %5.0f MB/s\n", v / 1e9, mib * 1.048576e3 / (v / 1e6)
  printf "ddrescue:                  %.3f s  %5.0f MB/s\n", r / 1e9, mib * 1.048576e3 / (r / 1e6)
  printf "dd bs=1M:                  %.3f s  %5.0f MB/s\n", d / 1e9, mib * 1.048576e3 / (d / 1e6)
  printf "dd bs=1M conv=fsync:       %.3f s  %5.0f MB/s\n", f / 1e9, mib * 1.048576e3 / (f / 1e6)
  printf "clone throughput against ddrescue:          %.0f %%\n", 100 * r / v
  printf "clone throughput against dd:                %.0f %%\n", 100 * d / v
  printf "clone throughput against dd conv=fsync:     %.0f %%\n", 100 * f / v
}'
