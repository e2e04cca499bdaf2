#!/usr/bin/env bash
# Volumes the deep scan would find where there are none: on SIZE_MIB of
# random bytes, and on a disk of that size whose one NTFS partition is full
# of ordinary files (the carving fixture's documents, pictures, archives and
# recordings, and the system's own documentation, pictures and sounds).
#   bench/false_volumes.sh [SIZE_MIB]
# Needs root (ntfs-3g fills the volume). Prints, for each image, the boot
# sectors the classifier took and the partitions the scan files, with the
# reasons it refused the others (vorsa-cli list --debug): the random bytes
# should give none, the disk its one partition.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-1024}
(( size_mib >= 128 )) || { echo "SIZE_MIB must be at least 128" >&2; exit 1; }
cmake -S . -B build/release -G Ninja >/dev/null
cmake --build build/release --target vorsa-cli >/dev/null
cli=$PWD/build/release/cli/vorsa-cli
source tests/fixtures/scratch_lib.sh

report() {
  local name=$1 image=$2
  echo "== $name ($size_mib MiB)"
  "$cli" scan "$image" --mode partition 2>&1 |
    grep -E "^(hits stored|partitions found|  (NTFS|FAT|FAT32|exFAT) at)|boot" || true
  "$cli" list "$image" --debug 2>&1 >/dev/null | grep -E "boot sector|MFT cluster|FAT.*first entry" || true
}

head -c $((size_mib * 1048576)) /dev/urandom > "$work/random.img"
report "random bytes" "$work/random.img"
rm "$work/random.img"

bash tests/fixtures/carving_image.sh "$work/samples" >/dev/null
disk=$work/disk.img
truncate -s "${size_mib}M" "$disk"
printf 'label: gpt\nstart=2048, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n' | sfdisk -q "$disk"
loop=$(losetup -f --show -o $((2048 * 512)) "$disk")
mkntfs -q -F -Q "$loop" >/dev/null 2>&1
ntfs-3g "$loop" "$mnt"
# The system's files, then copies of the samples until the volume is full.
for folder in /usr/share/doc /usr/share/pixmaps /usr/share/icons /usr/share/sounds /usr/share/fonts; do
  [ -d "$folder" ] && cp -r "$folder" "$mnt/" 2>/dev/null || true
done
copy=0
while (( copy < 1000 )) && cp -r "$work/samples/files" "$mnt/copy-$copy" 2>/dev/null; do copy=$((copy + 1)); done
df -h "$mnt" | tail -1
fusermount -u "$mnt"
losetup -d "$loop"
loop=""
report "a disk of ordinary files" "$disk"
