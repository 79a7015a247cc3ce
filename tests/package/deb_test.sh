#!/usr/bin/env bash
# Makes the Debian package from the build with cpack, as the README says, and
# checks its name, its files and its Depends: every library the binaries link
# (worked out by dpkg-shlibdeps) and every package of the build's extra list.
# Installing it is tests/package/chroot_test.sh's part (root, minutes).
# Usage: deb_test.sh BUILD_DIR APP_ID VERSION
set -euo pipefail
build=$1 id=$2 version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 \
  || fail "cpack: $(cat "$work/cpack.log")"
deb="$work/brisvane_${version}_amd64.deb"
made=$(cd "$work" && ls -- *.deb 2>/dev/null || true)
[ "$made" = "${deb##*/}" ] || fail "cpack made '${made//$'\n'/ }', not ${deb##*/}"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = brisvane ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"

# The files, each where it belongs; nothing outside /usr.
listing=$(dpkg-deb -c "$deb")
paths=$(awk '{print $6}' <<<"$listing")
outside=$(grep -v '^\./usr/' <<<"$paths" | grep -vx '\./' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
for f in \
    bin/brisvane bin/brisvane-capture libexec/brisvane/brisvane-capture \
    share/applications/$id.desktop \
    share/metainfo/$id.metainfo.xml \
    share/icons/hicolor/32x32/apps/$id.png \
    share/icons/hicolor/48x48/apps/$id.png \
    share/icons/hicolor/128x128/apps/$id.png \
    share/icons/hicolor/scalable/apps/$id.svg \
    share/man/man1/brisvane.1.gz share/man/man1/brisvane-capture.1.gz \
    share/bash-completion/completions/brisvane-capture \
    share/locale/ko/LC_MESSAGES/brisvane.mo \
    share/doc/brisvane/copyright share/doc/brisvane/changelog.gz; do
  grep -qx "\./usr/$f" <<<"$paths" || fail "the package lacks /usr/$f"
done
for exe in bin/brisvane bin/brisvane-capture libexec/brisvane/brisvane-capture; do
  grep -q "^-rwxr-xr-x .* \./usr/$exe\$" <<<"$listing" || fail "/usr/$exe is not mode 0755"
done

# The changelog's first entry is this version (Debian wants one, lintian
# checks it matches).
dpkg-deb -x "$deb" "$work/root"
zcat "$work/root/usr/share/doc/brisvane/changelog.gz" | head -n 1 \
  | grep -q "^brisvane ($version) " || fail "the changelog's first entry is not $version"

# Depends, as names: "a (>= 1), b | c" gives a, b and c.
depends=$(field Depends)
names=$(sed 's/([^)]*)//g; s/[,|]/\n/g' <<<"$depends" | tr -d ' ' | grep -v '^$')
has() { grep -qx -- "$1" <<<"$names"; }

# What the issue and the web-page fonts ask for, whatever the list says...
for p in xvfb xauth fonts-noto-cjk bubblewrap xdg-dbus-proxy fonts-liberation2 fonts-dejavu-core; do
  has "$p" || fail "Depends lacks $p: $depends"
done
# ...and every entry of the build's list (cmake/DebianPackage.cmake), as given.
extra=$(sed -n 's/^set(CPACK_DEBIAN_PACKAGE_DEPENDS "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$extra" ] || fail "no CPACK_DEBIAN_PACKAGE_DEPENDS in $build/CPackConfig.cmake"
while IFS= read -r entry; do
  case ", $depends, " in *", $entry, "*) ;; *) fail "Depends lacks '$entry': $depends" ;; esac
done < <(sed 's/, /\n/g' <<<"$extra")

# The completion is of use only with bash-completion, which the package
# recommends.
grep -qw bash-completion <<<"$(field Recommends)" || fail "Recommends lacks bash-completion: $(field Recommends)"

# The packages of the libraries the binaries link, found on this machine,
# each in Depends, and with a lowest version where the library's package
# gives one (libc6 does).
package_of() {  # the package that holds a library path (/lib or /usr/lib)
  local path=$1 other
  case $path in /usr/*) other=${path#/usr} ;; *) other=/usr$path ;; esac
  { dpkg -S "$path" 2>/dev/null || dpkg -S "$other" 2>/dev/null; } | head -n 1 | cut -d: -f1
}
for exe in bin/brisvane bin/brisvane-capture libexec/brisvane/brisvane-capture; do
  bin="$work/root/usr/$exe"
  libs=$(ldd "$bin")
  for needed in $(objdump -p "$bin" | awk '$1 == "NEEDED" {print $2}'); do
    path=$(awk -v n="$needed" '$1 == n && $2 == "=>" {print $3}' <<<"$libs")
    [ -n "$path" ] || fail "$exe: $needed is not found on this machine"
    package=$(package_of "$path")
    [ -n "$package" ] || fail "$exe: no package holds $path"
    has "$package" || fail "$exe links $needed ($package), not in Depends: $depends"
  done
done
grep -q 'libc6 (>= [0-9]' <<<"$depends" || fail "Depends has no lowest version of libc6: $depends"

echo "brisvane_${version}_amd64.deb: $(wc -l <<<"$paths") entries; Depends: $depends"
