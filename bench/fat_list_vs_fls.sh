#!/usr/bin/env bash
# Listing a FAT32 and an exFAT volume of 100,000 files (100 folders of 1,000,
# a tenth of them deleted) against `fls -r -p` (The Sleuth Kit) on the same
# images, page cache warm; best of RUNS interleaved runs. The exFAT volume is
# filled through exfat-fuse on a loop device, so this needs root.
#   bench/fat_list_vs_fls.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
cmake -S . -B build/release -G Ninja >/dev/null
cmake --build build/release --target fat_list >/dev/null
dir=build/release/bench-fat
mkdir -p "$dir"
export MTOOLS_SKIP_CHECK=1 LC_ALL=C.UTF-8

# The tree: 100 folders of 1,000 one-byte files with long names that start
# with their number (mtools makes a unique 8.3 name for each at once).
tree() {
  local root=$1
  python3 - "$root" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(100):
    folder = os.path.join(root, f"Folder number {d:03d}")
    os.makedirs(folder, exist_ok=True)
    for f in range(1000):
        with open(os.path.join(folder, f"{f:04d} picture taken in folder {d:03d}.jpg"), "wb") as out:
            out.write(b"x")
PY
}

# The tenth of the files to delete, as paths below the root.
deleted() {
  for d in $(seq -f %03g 0 99); do
    for f in $(seq -f %04g 0 10 999); do echo "Folder number $d/$f picture taken in folder $d.jpg"; done
  done
}

if [ ! -f "$dir/fat32.img" ]; then
  work=$(mktemp -d)
  tree "$work/tree"
  truncate -s 160M "$work/fat32.img"
  mkfs.vfat -F 32 -s 1 -g 255/63 "$work/fat32.img" >/dev/null
  mcopy -s -i "$work/fat32.img" "$work/tree"/* ::/
  deleted | sed 's|^|::/|' | tr '\n' '\0' | xargs -0 mdel -i "$work/fat32.img"
  mv "$work/fat32.img" "$dir/fat32.img"
  rm -rf "$work"
fi
if [ ! -f "$dir/exfat.img" ]; then
  work=$(mktemp -d)
  tree "$work/tree"
  truncate -s 160M "$work/exfat.img"
  mkfs.exfat -c 512 "$work/exfat.img" >/dev/null
  loop=$(losetup -f --show "$work/exfat.img")
  mkdir "$work/mnt"
  mount.exfat-fuse "$loop" "$work/mnt" 2>/dev/null
  cp -r "$work/tree"/. "$work/mnt/"
  (cd "$work/mnt" && deleted | tr '\n' '\0' | xargs -0 rm)
  fusermount -u "$work/mnt"
  losetup -d "$loop"
  mv "$work/exfat.img" "$dir/exfat.img"
  rm -rf "$work"
fi

# Wall time of a command in nanoseconds, its output discarded.
nanos() {
  local start
  start=$(date +%s%N)
  "$@" > /dev/null
  echo $(( $(date +%s%N) - start ))
}

for kind in fat32 exfat; do
  image="$dir/$kind.img"
  cat "$image" > /dev/null
  listed=$(build/release/bench/fat_list "$image" | wc -l)
  shown=$(fls -r -p "$image" | grep -cv -e '\$' -e 'Volume Label')
  best_ours=0 best_fls=0
  for _ in $(seq "$runs"); do
    t=$(nanos build/release/bench/fat_list "$image"); (( best_ours == 0 || t < best_ours )) && best_ours=$t
    t=$(nanos fls -r -p "$image"); (( best_fls == 0 || t < best_fls )) && best_fls=$t
  done
  awk -v kind="$kind" -v runs="$runs" -v o="$best_ours" -v f="$best_fls" -v n="$listed" -v m="$shown" 'BEGIN {
    printf "%s: %d entries listed (fls: %d), best of %d interleaved runs\n", kind, n, m, runs
    printf "  fat_list: %.3f s   fls -r -p: %.3f s   fls time / fat_list time: %.1fx\n", o / 1e9, f / 1e9, f / o
  }'
done
