#!/usr/bin/env bash
# Recovering a whole NTFS volume: `vorsa-cli recover` against `tsk_recover -e`
# (The Sleuth Kit) on the same image, and against `cp -r` of the same files
# from a local copy of the folder the image was filled from (not through
# FUSE). Best of RUNS interleaved runs, warm page cache, `sync` between runs
# and not timed. Prints seconds, MB/s and the ratios.
#   bench/recover_vs_tsk.sh [RUNS] [BIG_MIB] [SMALL_FILES]
# The image (SMALL_FILES files of 1 to 64 KiB in 100 folders and one file of
# BIG_MIB MiB) is made once with mkntfs and ntfs-3g (root, FUSE) and cached
# in build/release/bench/recover-cache.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
big_mib=${2:-1024}
small=${3:-10000}
build=build/release
cli=$build/cli/vorsa-cli
cache=$build/bench/recover-cache
tree=$cache/tree
image=$cache/ntfs.img
work=$build/bench/recover-out

command -v tsk_recover >/dev/null || { echo "tsk_recover missing: scripts/install-deps installs sleuthkit" >&2; exit 1; }
[ -x "$cli" ] || cmake --build "$build" --target vorsa-cli

make_image() {
  local stamp=$cache/made-$big_mib-$small
  [ -f "$stamp" ] && [ -f "$image" ] && return
  rm -rf "$cache"
  mkdir -p "$tree"
  /usr/bin/python3 - "$tree" "$small" <<'PY'
import os, random, sys
tree, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(12)
for i in range(count):
    folder = os.path.join(tree, "small", "d%02d" % (i % 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.bin" % i), "wb") as out:
        out.write(rng.randbytes(rng.randint(1024, 64 * 1024)))
PY
  head -c $((big_mib << 20)) /dev/urandom > "$tree/big.bin"
  local bytes
  bytes=$(du -sb "$tree" | cut -f1)
  truncate -s $((bytes + bytes / 4 + (64 << 20))) "$image"
  mkntfs -q -F -f -s 512 -p 0 -H 255 -S 63 -L BENCH "$image" >/dev/null 2>&1
  local mnt
  mnt=$(mktemp -d)
  ntfs-3g "$image" "$mnt"
  cp -r "$tree"/. "$mnt"/
  umount "$mnt"
  rmdir "$mnt"
  touch "$stamp"
}

# Seconds a command takes, its output kept in $work/last.log.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >"$work/last.log" 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

best() { printf '%s\n' "$@" | sort -g | head -n 1; }
files_in() { if [ -d "$1" ]; then find "$1" -type f | wc -l; else echo 0; fi; }
big_in() { if [ -d "$1" ]; then find "$1" -name big.bin -exec sha256sum {} + | cut -d' ' -f1; fi; }

make_image
mkdir -p "$work"
bytes=$(du -sb "$tree" | cut -f1)
files=$(find "$tree" -type f | wc -l)
cat "$image" "$tree/big.bin" >/dev/null  # warm the page cache
vorsa=() tsk=() copy=()
for run in $(seq "$runs"); do
  rm -rf "$work/vorsa" "$work/tsk" "$work/cp"; sync
  vorsa+=("$(seconds "$cli" recover "$image" --to "$work/vorsa")")
  vorsa_files=$(files_in "$work/vorsa")
  vorsa_big=$(big_in "$work/vorsa")
  grep -E '^(found|saved|time):' "$work/last.log" | sed 's/^/  vorsa: /' || true
  sync
  tsk+=("$(seconds tsk_recover -e "$image" "$work/tsk")")
  sync
  copy+=("$(seconds cp -r "$tree" "$work/cp")")
  echo "run $run: vorsa ${vorsa[-1]} s, tsk_recover ${tsk[-1]} s, cp ${copy[-1]} s"
done

want_big=$(sha256sum "$tree/big.bin" | cut -d' ' -f1)
complete=1
if [ "$vorsa_files" -lt "$files" ] || [ "$vorsa_big" != "$want_big" ]; then
  echo "vorsa-cli recovered $vorsa_files of $files files (big.bin $([ "$vorsa_big" = "$want_big" ] && echo intact || echo missing or different)):" \
       "this build does not read NTFS volumes yet, so the figures compare nothing" >&2
  complete=0
fi
v=$(best "${vorsa[@]}"); t=$(best "${tsk[@]}"); c=$(best "${copy[@]}")
mb() { echo "scale=1; $bytes / 1000000 / $1" | bc -l; }
echo
echo "$files files, $((bytes >> 20)) MiB; best of $runs"
printf '%-12s %8.2f s %8s MB/s\n' vorsa-cli "$v" "$(mb "$v")" tsk_recover "$t" "$(mb "$t")" "cp -r" "$c" "$(mb "$c")"
rm -rf "$work"
[ "$complete" = 1 ] || exit 1
echo "vorsa-cli vs tsk_recover: $(echo "scale=2; $t / $v" | bc -l)x as fast (goal: above 1)"
echo "vorsa-cli vs cp -r: $(echo "scale=0; 100 * $c / $v" | bc -l) % of cp's throughput (goal: 80 % or more)"
