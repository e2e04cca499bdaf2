#!/usr/bin/env bash
# What `vorsa-cli recover` gets back from a disk whose sectors fail to read.
# One 96 MiB image (a FAT32 volume filled with mtools and an NTFS volume filled
# through ntfs-3g, 600 files of 2 KiB to 256 KiB in folders, the partition
# table zeroed so that the volumes are found by their boot sectors) is
# served through tests/fixtures/faulty_file.py with 1 %, 5 % and 20 % of its
# sectors failing, scattered one by one or in runs of 8 to 256. For each,
# the table gives how many of the files whose sectors all read (their data, the
# sector that names them: NTFS record, FAT folder entry, and a boot sector of
# their volume) come back byte-exact (by SHA-256, under any name); the same for
# the files whose own sectors read but whose volume lost every boot sector
# (found only as folders and records); how many files lost a sector; how many
# volumes a scan found of those whose boot sector (or NTFS backup boot sector)
# reads; and the time the recovery took.
#   bench/bad_sectors.sh [CLI]
# Needs root (FUSE, ntfs-3g). The image and logs are kept in
# build/release/bench/bad_sectors.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=$(realpath "${1:-build/release/cli/vorsa-cli}")
work=build/release/bench/bad_sectors
mkdir -p "$work"
work=$(realpath "$work")
mnt=$(mktemp -d)
cleanup() {
  mountpoint -q "$mnt" && fusermount -u "$mnt"
  rmdir "$mnt"
}
trap cleanup EXIT

make_image() {
  [ -f "$work/disk.img" ] && return
  rm -rf "$work/files" && mkdir -p "$work/files"
  /usr/bin/python3 - "$work/files" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(11)
for volume in ("fat", "ntfs"):
    for i in range(300):
        folder = os.path.join(root, volume, "folder%d" % (i % 8))
        os.makedirs(folder, exist_ok=True)
        size = int(2048 * 2 ** rng.uniform(0, 7))  # 2 KiB to 256 KiB, as many of each order
        with open(os.path.join(folder, "file%03d.bin" % i), "wb") as f:
            f.write(rng.randbytes(size))
PY
  truncate -s 96M "$work/disk.tmp"
  sfdisk -q "$work/disk.tmp" <<TABLE
label: dos
start=2048, size=90112, type=c
start=92160, size=100352, type=7
TABLE
  truncate -s $((90112 * 512)) "$work/fat.img"
  mkfs.vfat -F 32 -h 2048 -n "BADSEC FAT" "$work/fat.img" >/dev/null
  mcopy -s -i "$work/fat.img" "$work/files/fat"/* ::/
  truncate -s $((100352 * 512)) "$work/ntfs.img"
  mkntfs -q -F -f -p 92160 -L "BADSEC NTFS" "$work/ntfs.img" >/dev/null 2>&1
  ntfs-3g "$work/ntfs.img" "$mnt"
  cp -r "$work/files/ntfs"/* "$mnt"/
  umount "$mnt"
  dd if="$work/fat.img" of="$work/disk.tmp" bs=512 seek=2048 conv=notrunc status=none
  dd if="$work/ntfs.img" of="$work/disk.tmp" bs=512 seek=92160 conv=notrunc status=none
  # No partition table: the scan must find the volumes by their boot sectors.
  dd if=/dev/zero of="$work/disk.tmp" bs=512 count=1 conv=notrunc status=none
  rm "$work/fat.img" "$work/ntfs.img"
  mv "$work/disk.tmp" "$work/disk.img"
}

# Writes the fail list of a case, and prints "files-readable" lines: for each
# file whose data sectors all read, its SHA-256.
faults() {
  /usr/bin/python3 - "$work/disk.img" "$work/files" "$1" "$2" "$3" <<'PY'
import hashlib, os, random, sys
image, files, percent, kind, fail_list = sys.argv[1], sys.argv[2], float(sys.argv[3]), sys.argv[4], sys.argv[5]
data = open(image, "rb").read()
sectors = len(data) // 512
where = {}
for s in range(sectors):
    piece = data[s * 512:(s + 1) * 512]
    if piece != bytes(512):
        where.setdefault(piece, s)
rng = random.Random(int(percent * 100) + (1 if kind == "runs" else 0))
bad = set()
want = int(sectors * percent / 100)
while len(bad) < want:
    first = rng.randrange(sectors)
    length = 1 if kind == "scattered" else rng.randint(8, 256)
    bad.update(range(first, min(sectors, first + length)))
with open(fail_list, "w") as out:
    for s in sorted(bad):
        out.write("%d:1\n" % s)
# The sectors that name each file: its NTFS record, or the FAT folder sector
# of its short entry. Names are unique within a volume.
fat_first, ntfs_first = 2048, 92160
own = {}
for s in range(fat_first, ntfs_first):
    sector = data[s * 512:(s + 1) * 512]
    for at in range(0, 512, 32):
        entry = sector[at:at + 11]
        if entry.startswith(b"FILE") and entry.endswith(b"BIN"):
            own[("fat", entry[:7].decode().lower() + ".bin")] = [s]
for s in range(ntfs_first, sectors):
    if data[s * 512:s * 512 + 4] == b"FILE":
        record = data[s * 512:s * 512 + 1024]
        for at in range(0, len(record) - 22, 2):
            if record[at:at + 8] == "file".encode("utf-16-le"):
                own[("ntfs", record[at:at + 22].decode("utf-16-le", "replace"))] = [s, s + 1]
                break
readable = unmapped = hit = 0
boots = {"fat": [2048], "ntfs": [92160, 92160 + 100352 - 1]}  # FAT32; NTFS and its backup
for dirpath, _, names in os.walk(files):
    for name in names:
        content = open(os.path.join(dirpath, name), "rb").read()
        places = []
        for at in range(0, len(content), 512):
            piece = content[at:at + 512]
            places.append(where.get(piece + bytes(512 - len(piece))))
        volume = os.path.relpath(dirpath, files).split(os.sep)[0]
        naming = own.get((volume, name))
        if None in places or naming is None:
            unmapped += 1
            continue
        places += naming
        if any(p in bad for p in places):
            hit += 1
            continue
        readable += 1
        booted = any(b not in bad for b in boots[volume])
        print("%s %s" % ("whole" if booted else "unbooted", hashlib.sha256(content).hexdigest()))
readable_boots = sum(any(b not in bad for b in copies) for copies in boots.values())
print("unmapped %d hit %d boots %d" % (unmapped, hit, readable_boots), file=sys.stderr)
PY
}

make_image
printf '%-10s %-10s %20s %20s %10s %8s %8s\n' "unreadable" "pattern" "readable files back" "no boot sector" \
  "files hit" "volumes" "seconds"
for percent in 1 5 20; do
  for kind in scattered runs; do
    case=$work/$percent-$kind
    readable=$(faults "$percent" "$kind" "$case.fail" 2>"$case.layout")
    hit=$(sed -n 's/.* hit \([0-9]*\).*/\1/p' "$case.layout")
    boots=$(sed -n 's/.* boots //p' "$case.layout")
    /usr/bin/python3 tests/fixtures/faulty_file.py "$mnt" --image "$work/disk.img" --fail-list "$case.fail"
    rm -rf "$case.out"
    start=$(date +%s.%N)
    # Files that cannot be read make the status non-zero; a run that did not
    # reach its summary is what counts as failed.
    "$cli" recover "$mnt/disk.img" --to "$case.out" >"$case.log" 2>&1 || true
    grep -q "^time: " "$case.log" || echo "$percent-$kind: vorsa-cli failed, see $case.log"
    seconds=$(echo "$(date +%s.%N) - $start" | bc)
    "$cli" scan "$mnt/disk.img" >"$case.scan" 2>&1 || true
    fusermount -u "$mnt"
    volumes=$({ grep -E "^  (FAT|NTFS)[0-9]* at sector (2048|92160)," "$case.scan" || true; } | wc -l)
    declare -A got=()
    while read -r sum; do got[$sum]=1; done < <([ -d "$case.out" ] && find "$case.out" -type f -exec sha256sum {} + | cut -d' ' -f1)
    declare -A total=([whole]=0 [unbooted]=0) back=([whole]=0 [unbooted]=0)
    while read -r kind_of sum; do
      [ -n "$kind_of" ] || continue
      total[$kind_of]=$((total[$kind_of] + 1))
      [ -n "${got[$sum]:-}" ] && back[$kind_of]=$((back[$kind_of] + 1))
    done <<<"$readable"
    unset got
    printf '%-10s %-10s %20s %20s %10s %8s %8.1f\n' "$percent %" "$kind" "${back[whole]} / ${total[whole]}" \
      "${back[unbooted]} / ${total[unbooted]}" "$hit" "$volumes / $boots" "$seconds"
    unset total back
  done
done
