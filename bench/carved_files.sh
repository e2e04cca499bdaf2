#!/usr/bin/env bash
# Memory per carved file: a raw image (no file system) of FILES small JPEGs,
# each at a 4 KiB boundary as a camera's clusters put them, is listed by
# `vorsa-cli list` (the deep scan carves every one), and so is an image of a
# tenth of them. The growth of the peak RSS over the files carved more is the
# bytes a carved file costs; what is left of the small image's peak is the
# fixed budget (the chunk ring, the carving window, the tables). The JPEGs
# come from ImageMagick: a few dozen different pictures, repeated; the images
# are cached in build/release/bench/carved-files.
#   bench/carved_files.sh [FILES [RUNS]]     defaults: 100000 3
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-100000}
runs=${2:-3}
build=build/release
cli=$build/cli/vorsa-cli
cache=$build/bench/carved-files
command -v convert >/dev/null || { echo "ImageMagick missing: scripts/install-deps installs it" >&2; exit 1; }
[ -x "$cli" ] || cmake --build "$build" --target vorsa-cli
mkdir -p "$cache"

# Pictures of 64x48 to 160x120 pixels, 2 to 10 KiB each.
pictures=$cache/pictures
if [ ! -d "$pictures" ]; then
  mkdir -p "$pictures.part"
  for i in $(seq 0 39); do
    convert -size $((64 + i * 2))x$((48 + i * 2)) "plasma:" -seed "$i" -quality 85 "$pictures.part/$i.jpg"
  done
  mv "$pictures.part" "$pictures"
fi

# The image of N pictures one after the other, each at a 4 KiB boundary.
image() {
  local n=$1 out=$cache/jpegs-$1.img
  if [ ! -f "$out" ]; then
    /usr/bin/python3 - "$pictures" "$n" "$out.part" <<'EOF'
import os, sys
folder, n, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
pictures = [open(os.path.join(folder, f), "rb").read() for f in sorted(os.listdir(folder))]
with open(out, "wb") as f:
    for i in range(n):
        data = pictures[i % len(pictures)]
        f.write(data + b"\0" * (-len(data) % 4096))
EOF
    mv "$out.part" "$out"
  fi
  echo "$out"
}

measured=$(mktemp)
listing=$(mktemp)
trap 'rm -f "$measured" "$listing"' EXIT
# "SECONDS PEAK_KIB CARVED" of `vorsa-cli list IMAGE`, the least of RUNS.
list() {
  local wall=0 rss=0 w r
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o "$measured" "$cli" list "$1" >"$listing" 2>/dev/null
    read -r w r <"$measured"
    wall=$(awk -v a="$wall" -v b="$w" 'BEGIN { print (a == 0 || b < a) ? b : a }')
    rss=$(awk -v a="$rss" -v b="$r" 'BEGIN { print (a == 0 || b < a) ? b : a }')
  done
  echo "$wall $rss $(grep -c -i '\.jpg$' "$listing" || true)"
}

big=$(image "$files")
small=$(image $((files / 10)))
cat "$big" "$small" >/dev/null
read -r big_s big_kib big_found < <(list "$big")
read -r small_s small_kib small_found < <(list "$small")
per_file=$(( (big_kib - small_kib) * 1024 / (big_found > small_found ? big_found - small_found : 1) ))
echo "carved: $big_found of $files JPEGs in $big_s s, peak $((big_kib / 1024)) MiB;" \
     "$small_found of $((files / 10)) in $small_s s, peak $((small_kib / 1024)) MiB"
echo "memory: $per_file bytes a carved file beyond a fixed" \
     "$(( (small_kib * 1024 - small_found * per_file) >> 20 )) MiB"
