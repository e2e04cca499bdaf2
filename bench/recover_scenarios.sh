#!/usr/bin/env bash
# What `vorsa-cli recover IMAGE --to DIR` (no other options) gets back byte-exact
# from images damaged as users damage them. A corpus of user files (pictures,
# videos, sound, office documents, archives, text; nested folders, long and
# non-ASCII names) is written by the tools that make such files, copied onto
# volumes the way users copy (mtools; exfat-fuse on a loop device; ntfs-3g),
# and then the volume is damaged: folders deleted, quick-formatted with the same
# or another file system, its partition table zeroed, new files written over
# freed space. Each file counts once, under any name, by its SHA-256; for each
# miss the table says whether the image still holds it whole ("whole"), only
# its first 4 KiB ("head") or nothing of it ("gone": overwritten).
#   bench/recover_scenarios.sh [CLI [SCENARIO...]]
# Needs root (loop devices, FUSE). Corpus and images are cached in
# build/release/bench/scenarios; the table is printed and kept there.
set -euo pipefail
cd "$(dirname "$0")/.."
cli=$(realpath "${1:-build/release/cli/vorsa-cli}")
shift || true
cache=build/release/bench/scenarios
corpus=$cache/corpus
images=$cache/images
export LC_ALL=C.UTF-8
mib=$((1024 * 1024))
all=(fat32-deleted fat16-deleted fat32-formatted fat32-mbr-wiped exfat-gpt-deleted exfat-formatted
     exfat-overwritten ntfs-mbr-deleted ntfs-formatted ntfs-gpt-wiped fat32-over-ntfs fat16-formatted-exfat
     exfat-formatted-ntfs)
scenarios=("${all[@]}")
[ $# -eq 0 ] || scenarios=("$@")

mnt=$(mktemp -d)
loop=""
cleanup() {
  mountpoint -q "$mnt" && fusermount -u "$mnt"
  [ -n "$loop" ] && losetup -d "$loop"
  rmdir "$mnt"
}
trap cleanup EXIT

make_corpus() {
  [ -f "$corpus.done" ] && return
  rm -rf "$corpus"
  local c=$corpus
  mkdir -p "$c/Photos/Holiday 2024" "$c/Documents/Reports/Q3" "$c/Music" "$c/Videos" "$c/Archives" \
    "$c/Überweisungen/日本語のフォルダ"
  local ff=(ffmpeg -hide_banner -loglevel error -nostdin -y)
  convert -size 1600x1200 plasma:fractal -seed 1 -quality 90 "$c/Photos/Holiday 2024/IMG_0001.jpg"
  convert -size 2400x1600 plasma:fractal -seed 2 -quality 92 \
    "$c/Photos/Holiday 2024/IMG_0002 beach sunset with a very long descriptive file name.jpg"
  convert -size 800x600 plasma:fractal -seed 3 "$c/Photos/screenshot.png"
  convert -size 500x400 plasma:fractal -seed 4 -colors 128 "$c/Photos/anim.gif"
  convert -size 900x700 plasma:fractal -seed 5 "$c/Photos/scan.bmp"
  convert -size 700x500 plasma:fractal -seed 6 "$c/Photos/scan.tif"
  convert -size 1200x900 plasma:fractal -seed 7 -quality 80 "$c/Photos/photo.webp"
  convert -size 1000x800 plasma:fractal -seed 8 -quality 88 "$c/Überweisungen/日本語のフォルダ/写真.jpg"
  "${ff[@]}" -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine=frequency=440 -t 10 -c:v libx264 \
    -preset veryfast -b:v 4M -pix_fmt yuv420p -c:a aac "$c/Videos/Urlaub 2024 – Strand.mp4"
  "${ff[@]}" -f lavfi -i testsrc2=size=640x360:rate=30 -f lavfi -i sine=frequency=300 -t 4 -c:v libx264 \
    -pix_fmt yuv420p -c:a aac "$c/Videos/camera.mov"
  "${ff[@]}" -f lavfi -i mandelbrot=size=320x240:rate=25 -t 4 -c:v libx264 -pix_fmt yuv420p "$c/Videos/film.mkv"
  "${ff[@]}" -f lavfi -i testsrc=size=320x240:rate=25 -t 4 -c:v mpeg4 -q:v 4 "$c/Videos/old.avi"
  "${ff[@]}" -f lavfi -i sine=frequency=523 -t 30 -c:a libmp3lame -b:a 128k "$c/Music/song.mp3"
  "${ff[@]}" -f lavfi -i sine=frequency=660 -t 8 "$c/Music/voice memo.wav"
  /usr/bin/python3 - "$c" <<'PY'
import random, sys
c = sys.argv[1]
rng = random.Random(7)
words = "recovery disk sector cluster volume partition folder photo invoice budget quarterly report".split()
para = lambda n: " ".join(rng.choice(words) for _ in range(n))
with open(f"{c}/Documents/Reports/Q3/report.html", "w") as f:
    f.write("<html><body><h1>Quarterly report</h1>" + "".join(f"<p>{para(80)}</p>" for _ in range(200)) + "</body></html>\n")
with open(f"{c}/Documents/notes.txt", "w") as f:
    f.writelines(para(12) + "\n" for _ in range(3000))
with open(f"{c}/Documents/Reports/budget.csv", "w") as f:
    f.write("id,name,amount\n" + "".join(f"{i},{rng.choice(words)},{rng.randint(1, 99999) / 100}\n" for i in range(8000)))
with open(f"{c}/Überweisungen/Kontoauszug März.txt", "w") as f:
    f.writelines(f"Überweisung {i}: {rng.randint(1, 9999)} € — Grüße\n" for i in range(500))
PY
  local q3=$c/Documents/Reports/Q3
  soffice --headless --convert-to odt --outdir "$q3" "$q3/report.html" >/dev/null 2>&1
  soffice --headless --convert-to pdf --outdir "$q3" "$q3/report.html" >/dev/null 2>&1
  soffice --headless --convert-to 'docx:MS Word 2007 XML' --outdir "$q3" "$q3/report.odt" >/dev/null 2>&1
  for fmt in xlsx ods; do soffice --headless --convert-to $fmt --outdir "$c/Documents/Reports" \
    "$c/Documents/Reports/budget.csv" >/dev/null 2>&1; done
  (cd "$c/Documents" && zip -qr ../Archives/documents.zip Reports)
  (cd "$c/Documents" && 7z a -bd -bso0 ../Archives/reports.7z Reports)
  tar czf "$c/Archives/photos.tar.gz" -C "$c/Photos" screenshot.png scan.bmp
  touch "$corpus.done"
}

fill_fat() {  # IMAGE: the corpus copied in with mtools
  (cd "$corpus" && find . -mindepth 1 -type d | sed 's|^\./||' | sort) |
    while IFS= read -r d; do mmd -i "$1" "::/$d"; done
  (cd "$corpus" && find . -type f | sed 's|^\./||' | sort) |
    while IFS= read -r f; do mcopy -i "$1" "$corpus/$f" "::/$f"; done
}
mount_exfat() { loop=$(losetup -f --show "$1"); mount.exfat-fuse "$loop" "$mnt" 2>/dev/null; }
mount_ntfs() { ntfs-3g "$1" "$mnt"; }
unmount() { fusermount -u "$mnt"; [ -z "$loop" ] || losetup -d "$loop"; loop=""; }
fill_mounted() { cp -r "$corpus"/. "$mnt"/; sync; }
new_volume() {  # IMAGE MIB KIND: a volume of KIND (fat16, fat32, exfat, ntfs) filled with the corpus
  truncate -s $(($2 * mib)) "$1"
  case $3 in
    fat*) mkfs.fat -F "${3#fat}" "$1" >/dev/null; fill_fat "$1";;
    exfat) mkfs.exfat "$1" >/dev/null; mount_exfat "$1"; fill_mounted; unmount;;
    ntfs) mkntfs -Q -q -F "$1" >/dev/null 2>&1; mount_ntfs "$1"; fill_mounted; unmount;;
  esac
}
in_disk() {  # DISK VOLUME LABEL TYPE: the volume as the one partition, at 1 MiB, of a new disk
  truncate -s $(($(stat -c %s "$2") + 2 * mib)) "$1"
  printf 'label: %s\nstart=2048, type=%s\n' "$3" "$4" | sfdisk -q "$1"
  dd if="$2" of="$1" bs=1M seek=1 conv=notrunc status=none
  rm "$2"
}
basic=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7

make_image() {  # SCENARIO
  local out=$images/$1.img v=$images/$1.vol
  [ -f "$out" ] && return
  case $1 in
    fat32-deleted) new_volume "$v" 96 fat32; mdeltree -i "$v" ::/Photos ::/Videos ::/Documents; mv "$v" "$out";;
    fat16-deleted) new_volume "$v" 64 fat16; mdeltree -i "$v" ::/Photos ::/Videos ::/Documents; mv "$v" "$out";;
    fat32-formatted) new_volume "$v" 96 fat32; mkfs.fat -F 32 "$v" >/dev/null; in_disk "$out" "$v" dos c;;
    fat32-mbr-wiped)
      new_volume "$v" 96 fat32; in_disk "$out" "$v" dos c
      dd if=/dev/zero of="$out" bs=512 count=1 conv=notrunc status=none;;
    exfat-gpt-deleted)
      new_volume "$v" 96 exfat; mount_exfat "$v"; rm -rf "$mnt/Photos" "$mnt/Videos" "$mnt/Documents"; unmount
      in_disk "$out" "$v" gpt $basic;;
    exfat-formatted) new_volume "$v" 96 exfat; mkfs.exfat "$v" >/dev/null; mv "$v" "$out";;
    exfat-overwritten)
      new_volume "$v" 64 exfat; mount_exfat "$v"; rm -rf "$mnt/Photos"
      head -c $((6 * mib)) /dev/urandom >"$mnt/new.bin"; rm -rf "$mnt/Videos" "$mnt/Music"; unmount; mv "$v" "$out";;
    ntfs-mbr-deleted)
      new_volume "$v" 96 ntfs; mount_ntfs "$v"; rm -rf "$mnt/Photos" "$mnt/Videos" "$mnt/Documents"; unmount
      in_disk "$out" "$v" dos 7;;
    ntfs-formatted) new_volume "$v" 96 ntfs; mkntfs -Q -q -F "$v" >/dev/null 2>&1; mv "$v" "$out";;
    ntfs-gpt-wiped)
      new_volume "$v" 96 ntfs; in_disk "$out" "$v" gpt $basic
      local sectors=$(($(stat -c %s "$out") / 512))
      dd if=/dev/zero of="$out" bs=512 count=34 conv=notrunc status=none
      dd if=/dev/zero of="$out" bs=512 seek=$((sectors - 33)) count=33 conv=notrunc status=none;;
    fat32-over-ntfs) new_volume "$v" 96 ntfs; mkfs.fat -F 32 "$v" 40960 >/dev/null 2>&1; in_disk "$out" "$v" dos c;;
    fat16-formatted-exfat) new_volume "$v" 96 fat16; mkfs.exfat "$v" >/dev/null; mv "$v" "$out";;
    exfat-formatted-ntfs) new_volume "$v" 96 exfat; mkntfs -Q -q -F "$v" >/dev/null 2>&1; in_disk "$out" "$v" dos 7;;
    *) echo "unknown scenario $1" >&2; exit 2;;
  esac
}

make_corpus
mkdir -p "$images"
declare -A want=()
while read -r sum name; do want[$sum]=$name; done < <(cd "$corpus" && find . -type f -exec sha256sum {} + | sed 's|  \./| |')
table=$cache/table.txt
: >"$table"
exact_all=0
count_all=0
for s in "${scenarios[@]}"; do
  make_image "$s"
  out=$cache/out/$s
  rm -rf "$out"
  "$cli" recover "$images/$s.img" --to "$out" >"$cache/$s.log" 2>&1 || echo "$s: vorsa-cli failed, see $cache/$s.log"
  declare -A got=()
  while read -r sum; do got[$sum]=1; done < <(find "$out" -type f -exec sha256sum {} + | cut -d' ' -f1)
  missed=()
  for sum in "${!want[@]}"; do [ -n "${got[$sum]:-}" ] || missed+=("${want[$sum]}"); done
  unset got
  exact=$((${#want[@]} - ${#missed[@]}))
  exact_all=$((exact_all + exact))
  count_all=$((count_all + ${#want[@]}))
  where=""
  if [ ${#missed[@]} -gt 0 ]; then
    where=$(/usr/bin/python3 - "$corpus" "$images/$s.img" "${missed[@]}" <<'PY'
import mmap, sys
corpus, image = sys.argv[1], sys.argv[2]
with open(image, "rb") as f:
    m = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    out = []
    for name in sys.argv[3:]:
        data = open(f"{corpus}/{name}", "rb").read()
        state = "whole" if m.find(data) >= 0 else "head" if m.find(data[:4096]) >= 0 else "gone"
        out.append(f"{name} ({state})")
    print("; ".join(out))
PY
)
  fi
  printf '%-24s %3d/%d  %s\n' "$s" "$exact" "${#want[@]}" "$where" | tee -a "$table"
done
printf '%-24s %3d/%d\n' total "$exact_all" "$count_all" | tee -a "$table"
