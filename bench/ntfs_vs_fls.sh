#!/usr/bin/env bash
# MFT records parsed per second: Vorsa's NTFS parse (records read, checked,
# turned into nodes and linked into the tree) against The Sleuth Kit's
# `fls -r -p` listing the same volume, page cache warm, in the same run.
#   bench/ntfs_vs_fls.sh [FILES] [RUNS]
# Makes (once, through an ntfs-3g mount; about two minutes for 100,000) a
# 1 GiB volume of FILES files of 0 to 3000 bytes in folders of 1000, cached
# in build/release, and prints the best of RUNS timings of each.
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-100000}
runs=${2:-5}
cmake -S . -B build/release -G Ninja >/dev/null
cmake --build build/release --target ntfs_parse_bench >/dev/null
image=build/release/bench-ntfs-${files}.img

if [ ! -f "$image" ]; then
  work=$(mktemp -d)
  trap 'fusermount -u "$work/mnt" 2>/dev/null || true; rm -rf "$work"' EXIT
  truncate -s 1G "$work/volume.img"
  mkntfs -q -F -Q -H 255 -S 63 "$work/volume.img" >/dev/null 2>&1
  mkdir "$work/mnt"
  ntfs-3g -o big_writes "$work/volume.img" "$work/mnt"
  /usr/bin/python3 - "$work/mnt" "$files" <<'PYTHON'
import os, random, sys
root, files = sys.argv[1], int(sys.argv[2])
rng = random.Random(100000)
for i in range(files):
    folder = f'{root}/d{i // 1000:03d}'
    if i % 1000 == 0:
        os.mkdir(folder)
    with open(f'{folder}/f{i:06d}.dat', 'wb') as f:
        f.write(rng.randbytes(rng.randrange(0, 3000)))
PYTHON
  fusermount -u "$work/mnt"
  mv "$work/volume.img" "$image"
fi
cat "$image" > /dev/null

# Wall and CPU (user + system) seconds of a command, the best of RUNS.
TIMEFORMAT='%R %U %S'
best() {
  local wall=0 cpu=0 line w u s
  for _ in $(seq "$runs"); do
    line=$( { time "$@" > /dev/null 2>&1; } 2>&1 )
    read -r w u s <<< "$line"
    wall=$(awk -v a="$wall" -v b="$w" 'BEGIN { print (a == 0 || b < a) ? b : a }')
    cpu=$(awk -v a="$cpu" -v b="$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')" 'BEGIN { print (a == 0 || b < a) ? b : a }')
  done
  echo "$wall $cpu"
}
export VORSA_NTFS_IMAGE=$image
records=$(build/release/bench/ntfs_parse_bench --benchmark_min_time=0.01 --benchmark_format=csv 2>/dev/null |
  awk -F, '/BM_ParseNtfsVolume/ { print $(NF - 1) }')
# One parse a run (min_time 0.01 s), so the process's time is the parse's
# and opening the image's.
read -r vorsa_wall vorsa_cpu < <(best build/release/bench/ntfs_parse_bench --benchmark_min_time=0.01)
read -r fls_wall fls_cpu < <(best fls -r -p "$image")
awk -v files="$files" -v runs="$runs" -v n="$records" -v fw="$fls_wall" -v fc="$fls_cpu" -v vw="$vorsa_wall" \
    -v vc="$vorsa_cpu" 'BEGIN {
  printf "volume: %d files, %d MFT records; best of %d runs each, page cache warm\n", files, n, runs
  printf "%-22s %8s %14s %8s %14s\n", "", "wall s", "records/s", "cpu s", "records/s"
  printf "%-22s %8.3f %14.0f %8.3f %14.0f\n", "fls -r -p", fw, n / fw, fc, n / fc
  printf "%-22s %8.3f %14.0f %8.3f %14.0f\n", "vorsa ParseNtfsVolume", vw, n / vw, vc, n / vc
  printf "vorsa / fls: %.1fx by wall time, %.1fx by CPU time\n", fw / vw, fc / vc
}'
