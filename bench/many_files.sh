#!/usr/bin/env bash
# Volumes of many small files, end to end: for each file system, a volume
# of FILES files in folders of FOLDER_FILES with every tenth one deleted
# (tests/fixtures/many_files.sh: mkntfs and ntfs-3g, mkfs.vfat and mtools,
# mkfs.exfat and exfat-fuse; root), cached in build/release/bench/many-files.
# Then, page cache warm, the best of RUNS runs of each:
#   list     `vorsa-cli list --fs-only` and `vorsa-cli list` (the scan
#            recover runs) against `fls -r -p` (wall time, peak RSS), and
#            the bytes per found file (of --fs-only, which holds no ring or
#            carving window): the growth of the peak RSS from
#            a volume of FILES / 10 files to this one over the files listed
#            more, and the fixed budget this leaves for no file
#   recover  `vorsa-cli recover` against `tsk_recover -e` and against
#            `cp -r` of the live files (as `tsk_recover -a` wrote them) to
#            the same target folder, on disk and on tmpfs
# and checks that every file The Sleuth Kit reads whole, live or deleted
# (oracle.tsv), came back byte-identical (compared by SHA-256). Exits 1 when
# one did not. Too slow for the test suite: run it nightly or by hand.
#   bench/many_files.sh [FILES [FOLDER_FILES [RUNS [FS...]]]]
# defaults: 100000 1000 3 ntfs fat32 exfat
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-100000}
per_folder=${2:-1000}
runs=${3:-3}
shift $(( $# < 3 ? $# : 3 ))
systems=("$@")
[ ${#systems[@]} -gt 0 ] || systems=(ntfs fat32 exfat)
build=build/release
cli=$build/cli/vorsa-cli
cache=$build/bench/many-files
disk_out=$build/bench/many-files-out
for tool in fls tsk_recover /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool missing: scripts/install-deps installs it" >&2; exit 1; }
done
[ -x "$cli" ] || cmake --build "$build" --target vorsa-cli
tmpfs=$(mktemp -d)
mount -t tmpfs -o size=4g tmpfs "$tmpfs"
trap 'umount "$tmpfs"; rmdir "$tmpfs"; rm -rf "$disk_out"' EXIT

# The fixture of FS with N files, made once.
volume() {
  local fs=$1 n=$2 dir=$cache/$1-$2-$per_folder
  if [ ! -f "$dir/counts.txt" ]; then
    bash tests/fixtures/many_files.sh "$dir" "$fs" "$n" "$per_folder" 10 >&2
  fi
  echo "$dir"
}

# "SECONDS PEAK_KIB" of a command (output to $log), the best of RUNS.
log=$(mktemp)
measured=$(mktemp)
best() {
  local wall=0 rss=0 w r
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%e %M' -o "$measured" "$@" >"$log" 2>&1
    read -r w r <"$measured"
    wall=$(awk -v a="$wall" -v b="$w" 'BEGIN { print (a == 0 || b < a) ? b : a }')
    rss=$(awk -v a="$rss" -v b="$r" 'BEGIN { print (a == 0 || b < a) ? b : a }')
  done
  echo "$wall $rss"
}

# Seconds of one run of a command writing into a fresh folder $1 (removed
# and synced before, not timed).
timed_into() {
  local target=$1
  shift
  rm -rf "$target"
  sync
  local start end
  start=$(date +%s.%N)
  "$@" >"$log" 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }'
}
best_into() {
  local target=$1 best=0 t
  shift
  for _ in $(seq "$runs"); do
    t=$(timed_into "$target" "$@")
    best=$(awk -v a="$best" -v b="$t" 'BEGIN { print (a == 0 || b < a) ? b : a }')
  done
  echo "$best"
}

failed=0
for fs in "${systems[@]}"; do
  dir=$(volume "$fs" "$files")
  small=$(volume "$fs" $((files / 10)))
  image=$dir/volume.img
  cat "$image" "$small/volume.img" >/dev/null
  echo "== $fs: $files files in folders of $per_folder ($(tr '\n' ' ' <"$dir/counts.txt"))"

  read -r list_s list_kib < <(best "$cli" list --fs-only "$image")
  listed=$(grep -c -v -e '^#' -e '/$' "$log" || true)
  read -r _ small_kib < <(best "$cli" list --fs-only "$small/volume.img")
  small_listed=$(grep -c -v -e '^#' -e '/$' "$log" || true)
  read -r scan_s scan_kib < <(best "$cli" list "$image")
  read -r fls_s fls_kib < <(best fls -r -p "$image")
  ratio() { awk -v f="$fls_s" -v v="$1" 'BEGIN { printf "%.1f", f / v }'; }
  echo "list:    vorsa-cli --fs-only $list_s s, $((list_kib / 1024)) MiB ($(ratio "$list_s")x fls);" \
       "with its scan $scan_s s, $((scan_kib / 1024)) MiB ($(ratio "$scan_s")x fls);" \
       "fls -r -p $fls_s s, $((fls_kib / 1024)) MiB"
  per_file=$(( (list_kib - small_kib) * 1024 / (listed > small_listed ? listed - small_listed : 1) ))
  echo "memory:  $listed files listed ($small_listed on the small volume): $per_file bytes a file beyond" \
       "a fixed $(( (small_kib * 1024 - small_listed * per_file) >> 20 )) MiB"

  mkdir -p "$disk_out"
  live=$disk_out/live
  rm -rf "$live"
  tsk_recover -a "$image" "$live" >/dev/null
  for place in disk tmpfs; do
    target=$disk_out/target
    [ "$place" = tmpfs ] && target=$tmpfs/target
    recover_s=$(best_into "$target" "$cli" recover "$image" --to "$target")
    /usr/bin/time -f '%M' -o "$measured" "$cli" recover "$image" --to "$target" --overwrite >/dev/null 2>&1
    recover_kib=$(cat "$measured")
    (cd "$target" && find . -type f -print0 | xargs -0 -r sha256sum) | cut -d' ' -f1 | sort -u >"$disk_out/recovered"
    tsk_s=$(best_into "$target" tsk_recover -e "$image" "$target")
    cp_s=$(best_into "$target" cp -r "$live" "$target")
    echo "recover ($place): vorsa-cli $recover_s s, $((recover_kib / 1024)) MiB; tsk_recover -e $tsk_s s;" \
         "cp -r of the live files $cp_s s; $(awk -v c="$cp_s" -v v="$recover_s" 'BEGIN { printf "%.2f", v / c }')x cp's time"
  done
  missing=$(cut -f2 "$dir/oracle.tsv" | sort -u | comm -23 - "$disk_out/recovered" | wc -l)
  echo "check:   $(wc -l <"$dir/oracle.tsv") files The Sleuth Kit reads whole; $missing of their contents not recovered"
  [ "$missing" = 0 ] || failed=1
done
rm -f "$log" "$measured"
exit "$failed"
