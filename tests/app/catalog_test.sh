#!/usr/bin/env bash
# The catalogs hold every text the program marks for translation, each
# translated: xgettext's list of the texts marked Tr("...") in app/,
# compared with each catalog of po/LINGUAS (msgcmp), none untranslated or
# fuzzy (msgfmt --statistics). And the tool's own sources hold no Korean
# text outside comments: its texts are English, marked, so that it speaks
# its user's language.
# Usage: catalog_test.sh SOURCE_DIR
set -euo pipefail
source=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cd "$source"
mapfile -t marked < <(find app -name '*.cc' | sort)
xgettext --language=C++ --from-code=UTF-8 --keyword=Tr --keyword=TrFormat \
  --output="$work/brisvane.pot" "${marked[@]}"
count=$(grep -c '^msgid "' "$work/brisvane.pot")
for language in $(grep -v '^#' po/LINGUAS); do
  msgcmp "po/$language.po" "$work/brisvane.pot" 2>"$work/msgcmp" ||
    fail "po/$language.po lacks texts the program marks: $(cat "$work/msgcmp")"
  statistics=$(msgfmt --check --statistics -o /dev/null "po/$language.po" 2>&1)
  case $statistics in
    *untranslated* | *fuzzy*) fail "po/$language.po: $statistics" ;;
  esac
  echo "po/$language.po: $statistics ($((count - 1)) texts marked)"
done

korean=$(grep -nP '[\x{AC00}-\x{D7A3}]' app/capture/*.cc | grep -vP '^[^:]+:\d+:\s*//' || true)
[ -z "$korean" ] || fail "Korean text in the tool's code (mark it Tr(\"English\") and translate it in po/ko.po):
$korean"
