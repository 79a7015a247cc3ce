#!/usr/bin/env bash
# Installs the build into a scratch folder with `cmake --install` and checks
# that desktop environments find what they look for, valid.
# Usage: install_test.sh BUILD_DIR APP_ID VERSION
set -euo pipefail
build=$1 id=$2 version=$3
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
root="$stage/usr"

[ -x "$root/bin/brisvane" ] || fail "bin/brisvane is missing or not executable"
desktop="$root/share/applications/$id.desktop"
metainfo="$root/share/metainfo/$id.metainfo.xml"
icon="$root/share/icons/hicolor/32x32/apps/$id.png"
for f in "$desktop" "$metainfo" "$icon"; do
  [ -f "$f" ] || fail "${f#"$stage"} was not installed"
done

desktop-file-validate "$desktop" || fail "desktop-file-validate rejects ${desktop#"$stage"}"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects ${metainfo#"$stage"}"

# The entry names the program, starts the installed binary and shows our icon.
grep -qx "Name=Brisvane" "$desktop" || fail "desktop entry: Name is not Brisvane"
grep -qx "Exec=brisvane" "$desktop" || fail "desktop entry: Exec is not brisvane"
grep -qx "Icon=$id" "$desktop" || fail "desktop entry: Icon is not $id"
grep -q "^Categories=.\+;" "$desktop" || fail "desktop entry: no Categories"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo: no release $version"

# A 32 x 32 PNG: the signature, then IHDR's width and height (big-endian).
[ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "icon is not a PNG"
size=$(od -An -tu1 -j16 -N8 "$icon" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}')
[ "$size" = "32x32" ] || fail "icon is $size, not 32x32"
echo "installed and valid: bin/brisvane, $id.desktop, $id.metainfo.xml, icon 32x32"
