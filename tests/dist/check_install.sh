#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR as `cmake --install` does and
# checks what a user gets: the tree, each file with the validator its kind
# has, the installed programs running from there on the installed data
# files and writing nothing under the prefix, and the bash completion.
# usage: check_install.sh BUILD_DIR PREFIX VERSION
set -euo pipefail
build=$1 prefix=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
tree=$root$prefix
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

DESTDIR=$root cmake --install "$build" >"$work/install.log" || { cat "$work/install.log" >&2; exit 1; }

# --- the tree
icon_sizes="16 22 24 32 48 64 128 256 512"
expected=(
  bin/vorsa bin/vorsa-cli
  share/vorsa/Base.dat share/vorsa/Recovery.dat
  share/applications/org.vorsa.Vorsa.desktop
  share/metainfo/org.vorsa.Vorsa.metainfo.xml
  share/icons/hicolor/scalable/apps/org.vorsa.Vorsa.svg
  share/polkit-1/actions/org.vorsa.Vorsa.policy
  share/man/man1/vorsa.1.gz share/man/man1/vorsa-cli.1.gz
  share/bash-completion/completions/vorsa-cli
  share/doc/vorsa/copyright share/doc/vorsa/changelog.gz
)
for size in $icon_sizes; do expected+=("share/icons/hicolor/${size}x${size}/apps/org.vorsa.Vorsa.png"); done
[ "$(cd "$root" && find . ! -type d | sed 's|^\./||' | sort)" = "$(printf "${prefix#/}/%s\n" "${expected[@]}" | sort)" ] ||
  fail "the installed tree differs from the expected one:
$(diff <(cd "$root" && find . ! -type d | sed 's|^\./||' | sort) <(printf "${prefix#/}/%s\n" "${expected[@]}" | sort))"
for program in vorsa vorsa-cli; do [ -x "$tree/bin/$program" ] || fail "bin/$program is not executable"; done
while IFS= read -r file; do
  mode=$(stat -c %a "$file")
  case $file in */bin/*) want=755 ;; *) want=644 ;; esac
  [ "$mode" = "$want" ] || fail "${file#"$root"} has mode $mode, not $want"
done < <(find "$root" -type f)

# PNG icons: width and height as their folder names them (PNG's IHDR).
for size in $icon_sizes; do
  png=$tree/share/icons/hicolor/${size}x${size}/apps/org.vorsa.Vorsa.png
  [ -f "$png" ] || continue
  read -r w h < <(od -An -tu4 --endian=big -j16 -N8 "$png")
  [ "$w $h" = "$size $size" ] || fail "${png#"$tree/"} is ${w}x${h}"
done

# --- each file with its validator
validate=$(desktop-file-validate "$tree/share/applications/org.vorsa.Vorsa.desktop" 2>&1) ||
  fail "desktop-file-validate: $validate"
grep -E "(error|warning):" <<<"$validate" && fail "desktop-file-validate warns"
appstreamcli validate --no-net --strict "$tree/share/metainfo/org.vorsa.Vorsa.metainfo.xml" >"$work/appstream.log" 2>&1 ||
  fail "appstreamcli validate: $(cat "$work/appstream.log")"
grep -q "<release version=\"$version\"" "$tree/share/metainfo/org.vorsa.Vorsa.metainfo.xml" ||
  fail "the metainfo's releases do not name $version"
[ "$(zcat "$tree/share/doc/vorsa/changelog.gz" | head -1)" = "vorsa ($version) unstable; urgency=medium" ] ||
  fail "the Debian changelog's newest entry is not $version"

policy=$tree/share/polkit-1/actions/org.vorsa.Vorsa.policy
xmllint --noout "$policy" || fail "the polkit policy is not well-formed"
annotation() { xmllint --xpath "string(//action[@id='org.vorsa.Vorsa.read-disks']/annotate[@key='$1'])" "$policy"; }
[ "$(annotation org.freedesktop.policykit.exec.path)" = "$prefix/bin/vorsa" ] ||
  fail "the polkit action runs '$(annotation org.freedesktop.policykit.exec.path)', not $prefix/bin/vorsa"
[ "$(annotation org.freedesktop.policykit.exec.allow_gui)" = true ] || fail "the polkit action does not allow a GUI"

for page in vorsa vorsa-cli; do
  file=$tree/share/man/man1/$page.1.gz
  warnings=$( { LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$file" >/dev/null; } 2>&1)
  [ -z "$warnings" ] || fail "man -l $page.1.gz: $warnings"
  warnings=$(zcat "$file" | groff -ww -man -Tutf8 -z 2>&1)
  [ -z "$warnings" ] || fail "groff -ww on $page.1.gz: $warnings"
  zcat "$file" | grep -q "$prefix/share/vorsa/Base.dat" || fail "$page(1) does not name the installed data files"
done

# --- the installed programs, from the tree, on its data files
before=$(cd "$root" && find . -printf '%p %s %T@\n' | sort)
export XDG_CONFIG_HOME=$work/home/config XDG_DATA_HOME=$work/home/data XDG_CACHE_HOME=$work/home/cache
export XDG_RUNTIME_DIR=$work/home/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
output=$("$tree/bin/vorsa-cli" --version 2>&1) || fail "the installed vorsa-cli --version failed: $output"
[[ $output == *" $version "* ]] || fail "the installed vorsa-cli --version says '$output'"
output=$(QT_QPA_PLATFORM=offscreen timeout 120 "$tree/bin/vorsa" --quit-after-start 2>&1) ||
  fail "the installed vorsa did not start: $output"
[ -f "$XDG_DATA_HOME/vorsa/events.log" ] || fail "the installed vorsa kept no event log in \$XDG_DATA_HOME/vorsa"
[ "$(cd "$root" && find . -printf '%p %s %T@\n' | sort)" = "$before" ] ||
  fail "running the installed programs changed the installed tree"
# Without the installed data files it fails: it read those, not the build's.
# (Unless the prefix it was built for holds an installation of its own.)
if [ ! -e "$prefix/share/vorsa/Base.dat" ]; then
  mv "$tree/share/vorsa" "$work/moved"
  "$tree/bin/vorsa-cli" --version >/dev/null 2>&1 && fail "vorsa-cli found shipped files outside its installed tree"
  mv "$work/moved" "$tree/share/vorsa"
fi

# --- bash completion, with the installed vorsa-cli
complete_line() {
  PATH=$tree/bin:$PATH bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _vorsa_cli; for word in "${COMPREPLY[@]}"; do echo "$word"; done' _ "$tree/share/bash-completion/completions/vorsa-cli" "$@" | sort | tr '\n' ' '
}
while IFS='|' read -r line want; do
  read -ra words <<<"$line"
  [[ $line == *' ' ]] && words+=("")
  got=$(complete_line "${words[@]}")
  [ "$got" = "$want" ] || fail "completing '$line' gave '$got', not '$want'"
done <<'CASES'
vorsa-cli re|recover 
vorsa-cli --v|--version 
vorsa-cli list --de|--debug --deleted 
vorsa-cli recover SOURCE --on-read-error |all clear keep 
vorsa-cli scan x --mode de|deep deleted 
vorsa-cli clone x --range |
CASES
# The help's headings follow the user's language; the commands do not.
got=$(LC_ALL=zh_CN.UTF-8 complete_line vorsa-cli re 2>/dev/null)
[ "$got" = "recover " ] || fail "completing 'vorsa-cli re' in Chinese gave '$got'"

[ "$failures" -eq 0 ]
