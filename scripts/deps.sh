#!/usr/bin/env bash
# Installs the Debian packages the build, the program and its tests need.
# Idempotent: asks apt only for what is missing, so a second run costs nothing.
# Usage: scripts/deps.sh [--tests] [PACKAGE...]; further names are installed
# along (what a script needs besides the build, e.g. imagemagick).
set -euo pipefail

packages=(
  cmake g++ make pkg-config gettext
  libgtkmm-3.0-dev libwebkit2gtk-4.1-dev libjpeg62-turbo-dev libsoup-3.0-dev libpng-dev libwebp-dev
  libglib2.0-bin libglib2.0-dev-bin
  fonts-noto-cjk fonts-noto-core fonts-noto-mono fonts-liberation2 fonts-dejavu
  bubblewrap xdg-dbus-proxy
  xvfb xauth
)
tests=no
if [ "${1:-}" = "--tests" ]; then
  shift
  tests=yes
  packages+=(
    googletest libgtest-dev libgmock-dev libjpeg-turbo-progs openssl
    webp poppler-utils fonts-lato
    fonts-urw-base35
    xdotool x11-utils
    desktop-file-utils appstream
    dpkg-dev file binutils groff-base
    python3 python3-gi gir1.2-atspi-2.0 at-spi2-core dbus-daemon
    webext-ublock-origin-firefox
    locales
  )
fi
packages+=("$@")
# The consent rules come from npm at the build (cmake/NpmPackages.cmake):
# Debian's npm, unless a node with npm is there already (NodeSource's
# nodejs brings its own and conflicts with Debian's).
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

# The tests hear brisvane-capture in Korean under a Korean locale, which
# Debian's locales package makes only when asked (/etc/locale.gen).
korean_locale() {
  [ "${tests:-}" = yes ] || return 0
  locale -a 2>/dev/null | grep -qix 'ko_KR.utf8' && return 0
  echo "Making the locale ko_KR.UTF-8 for the tests"
  "${sudo[@]}" sed -i 's/^# *\(ko_KR.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^ko_KR.UTF-8 UTF-8' /etc/locale.gen || echo 'ko_KR.UTF-8 UTF-8' | "${sudo[@]}" tee -a /etc/locale.gen >/dev/null
  "${sudo[@]}" locale-gen >/dev/null
}
if [ ${#missing[@]} -eq 0 ]; then
  korean_locale
  exit 0
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive

# Another apt (an unattended upgrade, say) may hold the package locks for a
# while: wait for them rather than fail. apt-get waits for dpkg's lock
# itself when asked to, but not for the lock of its package lists, so a run
# that could not get a lock is tried again until the wait is over.
lock_wait=${BRISVANE_APT_LOCK_WAIT:-900}
apt_get() {
  local deadline=$((SECONDS + lock_wait)) log status
  log=$(mktemp)
  while :; do
    status=0
    "${sudo[@]}" apt-get -o DPkg::Lock::Timeout="$lock_wait" "$@" 2>"$log" || status=$?
    cat "$log" >&2
    if [ "$status" -eq 0 ] || ! grep -q 'Could not get lock\|Unable to lock' "$log" ||
       [ "$SECONDS" -ge "$deadline" ]; then
      rm -f "$log"
      return "$status"
    fi
    echo "Waiting for another apt to finish..." >&2
    sleep 5
  done
}
apt_get update -qq
# EasyList and EasyPrivacy, for --block-ads, come with a uBlock Origin
# package that only recommends a browser: not that.
recommended=() others=()
for p in "${missing[@]}"; do
  case $p in webext-ublock-origin-*) recommended+=("$p") ;; *) others+=("$p") ;; esac
done
[ ${#others[@]} -eq 0 ] || apt_get install -y -qq "${others[@]}"
[ ${#recommended[@]} -eq 0 ] || apt_get install -y -qq --no-install-recommends "${recommended[@]}"
korean_locale
