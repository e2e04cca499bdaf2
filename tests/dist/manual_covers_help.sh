#!/usr/bin/env bash
# vorsa-cli(1) describes every command vorsa-cli lists and, under each
# command's own heading, every option that command's --help prints; so the
# page cannot fall behind the program.
# usage: manual_covers_help.sh VORSA_CLI PAGE
set -euo pipefail
cli=$1 page=$2

# The page as a reader sees it, lines so long that nothing is hyphenated.
rendered=$(LC_ALL=C.UTF-8 MANWIDTH=2000 man -l "$page" 2>/dev/null)
# The text under the heading "vorsa-cli COMMAND ..." up to the next heading.
section() {
  printf '%s\n' "$rendered" | awk -v heading="vorsa-cli $1" '
    NF && !/^    / { inside = (index($0, "   " heading " ") == 1 || $0 == "   " heading) }
    inside'
}

failures=0
fail() { echo "$*" >&2; failures=$((failures + 1)); }

commands=$("$cli" --help | awk '/^  [a-z]/ { print $1 }')
[ -n "$commands" ] || fail "vorsa-cli --help lists no command"
for command in $commands; do
  text=$(section "$command")
  if [ -z "$text" ]; then
    fail "vorsa-cli(1) has no heading for the command '$command'"
    continue
  fi
  for option in $("$cli" "$command" --help | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
    grep -q -- "$option\b" <<<"$text" || fail "vorsa-cli(1) does not describe '$option' under '$command'"
  done
done
for option in --help --version; do
  grep -q -- "$option\b" <<<"$rendered" || fail "vorsa-cli(1) does not describe '$option'"
done
[ "$failures" -eq 0 ]
