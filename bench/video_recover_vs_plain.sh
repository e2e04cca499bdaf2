#!/usr/bin/env bash
# What the video reassembly adds to a whole recovery: vorsa-cli recover of a
# camera card, with the videos rebuilt (the default) and with --no-videos,
# on the same image, page cache warm.
#   bench/video_recover_vs_plain.sh [SIZE_MIB] [RUNS]
# Makes once, in build/release, a FAT32 card of SIZE_MIB (1024) written as
# a camera writes it (as tests/fixtures/fragmented_videos.py does): photos,
# then films recorded after some photos were deleted, each filling the
# holes first; then the films are deleted. Prints the best wall time of
# each command over RUNS interleaved runs, the ratio the video pass is held
# to (at most 130 %), and how many films came back whole.
set -euo pipefail
cd "$(dirname "$0")/.."
size_mib=${1:-1024}
runs=${2:-3}
(( size_mib >= 256 )) || { echo "SIZE_MIB must be at least 256" >&2; exit 1; }
cmake -S . -B build/release -G Ninja >/dev/null
cmake --build build/release --target vorsa-cli >/dev/null
cli=build/release/cli/vorsa-cli
image=build/release/bench-card-${size_mib}m.img
films=build/release/bench-card-${size_mib}m.films
if [ ! -f "$image" ]; then
  work=$(mktemp -d)
  mkdir -p "$films"
  ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
  # Films of eight seconds at a camera's bit rate, each its own picture.
  for i in $(seq 1 $((size_mib / 48))); do
    ff -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=8,hue=h=$((i * 7))" \
       -f lavfi -i "sine=frequency=$((200 + i * 10)):duration=8" -b:v 6M -pix_fmt yuv420p "$films/film$i.mp4"
  done
  for i in $(seq 1 8); do
    convert -size 1600x1200 plasma:fractal -seed "$i" -quality 92 "$work/photo$i.jpg"
  done
  truncate -s "${size_mib}M" "$image"
  mkfs.vfat -F 32 -n CAMERA "$image" >/dev/null
  MTOOLS_SKIP_CHECK=1 /usr/bin/python3 - "$image" "$films" "$work" "$size_mib" <<'PY'
import os, struct, subprocess, sys
image, films, work, size_mib = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
def run(*args): subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
def copy(source, name):
    # The camera's first-free allocation: the FSInfo hint is unknown.
    with open(image, "r+b") as f:
        fsinfo = struct.unpack_from("<H", f.read(512), 48)[0]
        f.seek(fsinfo * 512 + 492)
        f.write(struct.pack("<I", 0xFFFFFFFF))
    run("mcopy", "-i", image, source, "::/" + name)
photos = sorted(os.path.join(work, n) for n in os.listdir(work) if n.endswith(".jpg"))
films_list = sorted(os.path.join(films, n) for n in os.listdir(films))
shots = size_mib * 1024 * 1024 * 6 // 10 // sum(os.path.getsize(p) for p in photos) * len(photos)
for shot in range(shots):
    copy(photos[shot % len(photos)], f"DSC{shot:05d}.JPG")
shot = 0
for index, film in enumerate(films_list):
    for _ in range(1 + index % 5):
        run("mdel", "-i", image, f"::/DSC{shot:05d}.JPG")
        shot += 3
    copy(film, f"MOV{index:04d}.MP4")
for index in range(len(films_list)):
    run("mdel", "-i", image, f"::/MOV{index:04d}.MP4")
PY
  rm -rf "$work"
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
recover() { rm -rf "$out/saved"; "$cli" recover "$image" --to "$out/saved" "$@"; }

best_videos=0 best_plain=0
for _ in $(seq "$runs"); do
  t=$(nanos recover); (( best_videos == 0 || t < best_videos )) && best_videos=$t
  t=$(nanos recover --no-videos); (( best_plain == 0 || t < best_plain )) && best_plain=$t
done
recover > /dev/null 2>&1 || true
# The sums of what came back, once: grep -q on a pipe would stop md5sum
# early, which pipefail counts as a failed match.
find "$out/saved" -type f -name '*.mp4' -exec md5sum {} + > "$out/sums"
whole=0
for film in "$films"/*.mp4; do
  sum=$(md5sum < "$film")
  grep -q "^${sum%% *}" "$out/sums" && whole=$((whole + 1))
done
awk -v mib="$size_mib" -v runs="$runs" -v file="$image" -v v="$best_videos" -v p="$best_plain" \
    -v whole="$whole" -v films="$(ls "$films" | wc -l)" 'BEGIN {
  printf "file: %s (%d MiB), best of %d interleaved runs\n", file, mib, runs
  printf "recover:             %7.3f s\n", v / 1e9
  printf "recover --no-videos: %7.3f s\n", p / 1e9
  printf "with videos / without: %.0f %% (goal: at most 130 %%)\n", 100 * v / p
  printf "films rebuilt byte for byte: %d of %d\n", whole, films
}'
