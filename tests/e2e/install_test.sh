#!/usr/bin/env bash
# Installs the build into a scratch folder with `cmake --install` and checks
# that desktop environments find what they look for, valid: the desktop
# entry, the metainfo, the icon in every size, and brisvane's manual page.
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
icons="$root/share/icons/hicolor"
svg="$icons/scalable/apps/$id.svg"
page="$root/share/man/man1/brisvane.1.gz"
for f in "$desktop" "$metainfo" "$icons"/{32x32,48x48,128x128}/apps/$id.png "$svg" "$page"; do
  [ -f "$f" ] || fail "${f#"$stage"} was not installed"
done

# --help and --version answer and end, opening no window: without a
# display, where GTK could not start.
help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/bin/brisvane" --help) || fail "brisvane --help failed"
grep -q '^usage: brisvane' <<<"$help" || fail "brisvane --help shows no usage: $help"
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/bin/brisvane" --version)" = "brisvane $version" ] ||
  fail "brisvane --version does not say brisvane $version"
# The catalog of the texts in Korean, which brisvane-capture reads under a
# Korean locale.
[ -f "$root/share/locale/ko/LC_MESSAGES/brisvane.mo" ] || fail "the Korean catalog was not installed"

desktop-file-validate "$desktop" || fail "desktop-file-validate rejects ${desktop#"$stage"}"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects ${metainfo#"$stage"}"

# The entry names the program, starts the installed binary and shows our icon.
grep -qx "Name=Brisvane" "$desktop" || fail "desktop entry: Name is not Brisvane"
grep -qx "Exec=brisvane" "$desktop" || fail "desktop entry: Exec is not brisvane"
grep -qx "Icon=$id" "$desktop" || fail "desktop entry: Icon is not $id"
grep -q "^Categories=.\+;" "$desktop" || fail "desktop entry: no Categories"
grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo: no release $version"
for binary in brisvane brisvane-capture; do
  grep -q "<binary>$binary</binary>" "$metainfo" || fail "metainfo: $binary is not in <provides>"
done
grep -q "<project_license>[^<]\+</project_license>" "$metainfo" || fail "metainfo: no project_license"
grep -q "<developer_name>[^<]\+</developer_name>" "$metainfo" || fail "metainfo: no developer_name"
grep -q "<developer>" "$metainfo" || fail "metainfo: no developer"
# Its web addresses (the project's page, the screenshot) are real ones or
# none: https, and no placeholder of the example domains.
for address in $(grep -o '<\(url\|image\)[^>]*>[^<]*<' "$metainfo" | sed 's/^<[^>]*>//; s/<$//'); do
  case $address in
    https://*) ;;
    *) fail "metainfo: $address is not an https address" ;;
  esac
  host=${address#https://}
  host=${host%%/*}
  case $host in
    example.* | *.example.* | *.example | *.invalid | localhost) fail "metainfo: $address is a placeholder" ;;
  esac
done

# Each PNG is of its folder's size: the signature, then IHDR's width and
# height (big-endian).
for size in 32 48 128; do
  icon="$icons/${size}x$size/apps/$id.png"
  [ "$(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "the $size icon is not a PNG"
  got=$(od -An -tu1 -j16 -N8 "$icon" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}')
  [ "$got" = "${size}x$size" ] || fail "the $size icon is $got"
done
# The scalable one is an SVG drawing, square.
grep -q '<svg [^>]*viewBox="0 0 \([0-9.]*\) \1"' "$svg" || fail "the scalable icon is not a square SVG"
grep -q '<path' "$svg" || fail "the scalable icon draws nothing"

# brisvane(1) renders without a warning, as a terminal shows it too.
source=$stage/brisvane.1
gzip -dc "$page" >"$source" || fail "brisvane.1.gz is not gzip"
grep -q '^\.TH BRISVANE 1 ' "$source" || fail "the manual page is not brisvane(1)"
for device in ps utf8; do
  warnings=$(groff -man -ww -z -T"$device" "$source" 2>&1) || fail "groff -T$device: $warnings"
  [ -z "$warnings" ] || fail "brisvane(1) renders with warnings (-T$device): $warnings"
done
grep -q '^\.BR brisvane-capture (1)' "$source" || fail "brisvane(1) does not point to brisvane-capture(1)"
echo "installed and valid: bin/brisvane, $id.desktop, $id.metainfo.xml, icons 32, 48, 128 and scalable, brisvane(1)"
