#!/usr/bin/env bash
# What `cmake --install` lays out for brisvane-capture: the executable, its
# manual page (compressed, as Debian wants, and rendering without a warning)
# and its bash completion.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
root="$stage/usr"
exe="$root/bin/brisvane-capture"
page="$root/share/man/man1/brisvane-capture.1.gz"
completion="$root/share/bash-completion/completions/brisvane-capture"

[ -x "$exe" ] || fail "bin/brisvane-capture is missing or not executable"
[ -f "$page" ] || fail "share/man/man1/brisvane-capture.1.gz was not installed"
[ -f "$completion" ] || fail "the bash completion was not installed"

"$exe" --version | grep -qx "brisvane-capture [0-9.]*" || fail "--version: $("$exe" --version)"
source=$stage/brisvane-capture.1
gzip -dc "$page" >"$source" || fail "the manual page is not gzip"
page=$source
warnings=$(groff -man -ww -z "$page" 2>&1) || fail "groff: $warnings"
[ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"
grep -q '^\.TH BRISVANE-CAPTURE 1 ' "$page" || fail "the manual page is not brisvane-capture(1)"
# Every option --help names is in the manual page and the completion.
options=$("$exe" --help | grep -oE -- '^  --[a-z][a-z-]*[a-z]' | sed 's/^ *//' | sort -u)
[ "$(echo "$options" | wc -l)" -ge 20 ] || fail "--help names too few options: $options"
for option in $options; do
  escaped=$(printf '%s' "$option" | sed 's/-/\\\\-/g')
  grep -q -- "$escaped" "$page" || fail "the manual page lacks $option"
  grep -qw -- "$option" "$completion" || fail "the bash completion lacks $option"
done
bash -n "$completion" || fail "the bash completion is not valid bash"
echo "installed: bin/brisvane-capture, its manual page and bash completion"
