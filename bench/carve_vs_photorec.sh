#!/usr/bin/env bash
# Carving a raw image against PhotoRec on the same image, page cache warm.
#   bench/carve_vs_photorec.sh [COPIES] [SIZE_MIB]
# Lays COPIES copies (default 5) of the carving fixture's files (about 60
# files of the common types made by real tools) over an image of at least
# SIZE_MIB MiB (default 1024) of random bytes and zeros, recovers it with
# `vorsa-cli recover --mode deep` (the deep scan, carving as it reads, then
# saving every file found) and with PhotoRec, and prints each one's time and
# how many of the files each gave back byte-exact.
set -euo pipefail
cd "$(dirname "$0")/.."
copies=${1:-5}
size_mib=${2:-1024}
build=build/release
cmake -S . -B $build -G Ninja >/dev/null
cmake --build $build --target vorsa-cli >/dev/null
work=$build/bench-carving-${copies}x${size_mib}m
if [ ! -f "$work/image.img" ]; then
  rm -rf "$work"
  CARVING_COPIES=$copies CARVING_MIN_MIB=$size_mib bash tests/fixtures/carving_image.sh "$work" >/dev/null
fi
image=$work/image.img
cat "$image" > /dev/null

# Wall time of a command in seconds.
seconds() {
  local start
  start=$(date +%s%N)
  "$@" > /dev/null 2>&1
  awk -v ns=$(( $(date +%s%N) - start )) 'BEGIN { printf "%.3f", ns / 1e9 }'
}

rm -rf "$work/vorsa" "$work/photorec"
mkdir -p "$work/photorec"
vorsa_time=$(seconds $build/cli/vorsa-cli recover "$image" --mode deep --to "$work/vorsa")
photorec_time=$(seconds photorec /d "$work/photorec/recup" /cmd "$image" \
  partition_none,options,paranoid,fileopt,everything,enable,blocksize,512,search)

/usr/bin/python3 - "$work" "$vorsa_time" "$photorec_time" <<'PY'
import collections
import hashlib
import os
import sys

work, vorsa_time, photorec_time = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
digest = lambda path: hashlib.sha1(open(path, "rb").read()).hexdigest()
placed = collections.Counter()
kinds = {}
for line in open(os.path.join(work, "manifest.tsv"), encoding="utf-8"):
    name = line.split("\t")[0]
    h = digest(os.path.join(work, "files", name))
    placed[h] += 1
    kinds[h] = name.rsplit(".", 1)[1]

def outputs(folder):
    found = collections.Counter()
    count = 0
    for root, _, names in os.walk(folder):
        for name in names:
            if name.endswith((".txt", ".xml")) and name.startswith("report"):
                continue
            found[digest(os.path.join(root, name))] += 1
            count += 1
    return found, count

size = os.path.getsize(os.path.join(work, "image.img")) / 2**20
print(f"image: {os.path.join(work, 'image.img')} ({size:.0f} MiB), {sum(placed.values())} files placed")
for tool, seconds in (("vorsa", vorsa_time), ("photorec", photorec_time)):
    found, count = outputs(os.path.join(work, tool))
    exact = sum(min(n, found[h]) for h, n in placed.items())
    missed = collections.Counter()
    for h, n in placed.items():
        missed[kinds[h]] += max(0, n - found[h])
    lost = ", ".join(f"{k} {v}" for k, v in sorted(missed.items()) if v)
    print(f"{tool:9s} {seconds:7.2f} s  {size / seconds:7.0f} MiB/s  {exact} byte-exact of {sum(placed.values())}"
          f"  ({count} files written)  not exact: {lost or 'none'}")
print(f"time vorsa / photorec: {100 * vorsa_time / photorec_time:.0f} %")
PY
