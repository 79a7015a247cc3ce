#!/usr/bin/env bash
# Installs the Debian package on a clean Debian 12 and uses it: debootstraps
# a minimal bookworm into a temporary folder, installs the .deb there with
# apt alone (no recommends, so Depends alone must be enough), as the
# README's container recipe does; in the plain chroot, where the engine's
# sandbox cannot start, checks that brisvane-capture says so in one line
# (status 2, a report line) for root and for a user of its own, and saves
# with --no-sandbox; then, its root made a mount point, saves a small page
# served on 127.0.0.1 in the sandbox and checks the JPEG, then removes the
# package with apt and checks that its files are gone.
#
# Needs root and a few minutes, and the Debian mirror apt is configured with
# (debootstrap uses the same one); not run by CTest or CI. Everything it makes
# (mounts, processes, the folder) is removed when it ends, also on failure.
# Usage: sudo tests/package/chroot_test.sh [BUILD_DIR | PACKAGE.deb]
#   BUILD_DIR (default build) is a built build folder to make the package from.
set -euo pipefail
cd "$(dirname "$0")/../.."
source=${1:-build}

exec 3>&2  # the script's own standard error, for the trap's words
fail() { echo "FAIL: $*" >&3; exit 1; }
step() { echo "== $(date +%T) $*"; }
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot, mount)"

scripts/deps.sh debootstrap dpkg-dev file libjpeg-turbo-progs python3

work=$(mktemp -d "${TMPDIR:-/var/tmp}/brisvane-chroot.XXXXXX")
root=$work/root
log=$work/log
server= child=

# Runs a command in the background and waits for it, so that a signal ends
# the run at once rather than after the command (the trap ends the command).
run() {
  local status=0
  "$@" 3>&- &
  child=$!
  wait "$child" || status=$?
  child=
  return "$status"
}

# Ends what the run started inside the chroot, unmounts what is mounted
# under it (deepest first: debootstrap's own mounts too, should it have
# stopped half-way) and removes the folder, never crossing into a mount
# that could not be undone.
cleanup() {
  local status=$? pid link mount
  trap - EXIT INT TERM
  for pid in $child $server; do kill "$pid" 2>/dev/null || true; done
  # The processes inside the chroot (apt, dpkg, Xvfb...), which a command
  # ended early may leave; debootstrap, ended, waits for its own.
  for link in /proc/[0-9]*/root; do
    pid=${link#/proc/}
    pid=${pid%/root}
    [ "$(readlink "$link" 2>/dev/null)" = "$root" ] && kill -KILL "$pid" 2>/dev/null || true
  done
  for pid in $child $server; do wait "$pid" 2>/dev/null || true; done
  while read -r mount; do
    umount "$mount" 2>/dev/null || umount -l "$mount" || echo "could not unmount $mount" >&3
  done < <(awk -v r="$root" '$5 == r || index($5, r "/") == 1 {print length($5), $5}' /proc/self/mountinfo \
             | sort -rn | cut -d' ' -f2-)
  if awk -v r="$root" '$5 == r || index($5, r "/") == 1 {found = 1} END {exit !found}' /proc/self/mountinfo; then
    echo "left $work in place: something is still mounted under it" >&3
  else
    rm -rf --one-file-system "$work"
  fi
  [ "$status" -eq 0 ] || echo "chroot test FAILED (status $status)" >&3
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Runs a command inside the chroot with a plain environment, its output to
# the log; on failure shows the log's end.
in_root() {
  if ! run env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive chroot "$root" "$@" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    fail "in the chroot: $*"
  fi
}

# 1. The package.
if [[ $source == *.deb ]]; then
  deb=$source
else
  step "making the package from $source"
  run cpack --config "$source/CPackConfig.cmake" -B "$work/package" >"$log" 2>&1 || { cat "$log" >&2; fail cpack; }
  deb=$(ls "$work"/package/brisvane_*_amd64.deb)
fi
[ -f "$deb" ] || fail "no package $deb"
name=${deb##*/}
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $6}')
echo "package: $name ($(wc -l <<<"$files") files)"

# 2. A clean, minimal Debian 12 from the mirror apt uses here.
mirror=$(apt-get indextargets --format '$(ORIGIN) $(LABEL) $(CODENAME) $(REPO_URI)' 2>/dev/null \
           | awk '$1 == "Debian" && $2 == "Debian" && $3 == "bookworm" {print $4; exit}')
[ -n "$mirror" ] || fail "apt has no Debian bookworm source configured (/etc/apt/sources.list*)"
step "debootstrap --variant=minbase bookworm from $mirror"
run debootstrap --variant=minbase bookworm "$root" "$mirror" >"$log" 2>&1 || { tail -n 40 "$log" >&2; fail debootstrap; }
echo "sources in the chroot: $(grep -v '^#' "$root/etc/apt/sources.list")"
# The names the host resolves the mirror by (debootstrap copies resolv.conf).
cp /etc/hosts "$root/etc/hosts"
before=$(chroot "$root" dpkg-query -W -f='${Package}\n' | wc -l)
echo "packages before: $before"

# What the web engine needs of a running system: /proc, /sys (read-only;
# the sandbox binds parts of it) and a shared-memory folder. The root is no
# mount point yet: bubblewrap cannot start there (step 5).
mount_system() {
  mount -t proc proc "$root/proc"
  mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
  mkdir -p "$root/dev/shm"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
}
mount_system

# 3. Install with apt alone.
cp "$deb" "$root/tmp/$name"
step "apt-get update; apt-get install --no-install-recommends ./$name"
in_root apt-get update
start=$SECONDS
in_root sh -c "cd /tmp && apt-get install -y --no-install-recommends ./$name"
after=$(chroot "$root" dpkg-query -W -f='${Package}\n' | wc -l)
echo "installed in $((SECONDS - start)) s: brisvane and $((after - before - 1)) packages it depends on"
for f in $files; do
  [ -e "$root$f" ] || fail "installed, but $f is missing"
done
chroot "$root" dpkg-query -W -f='${Status}' brisvane | grep -qx 'install ok installed' || fail "dpkg: brisvane not installed"
in_root brisvane-capture --version
cat "$log"

# 4. A small page on 127.0.0.1 (the chroot shares the host's loopback; the
# server runs from the host's python3, as the chroot has none, and serves a
# folder inside the chroot): a red block 200 x 100 at the top left of a
# white page.
mkdir -p "$root/srv/page"
cat >"$root/srv/page/index.html" <<'EOF'
<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Brisvane</title></head>
<body style="margin:0;background:#fff">
<div style="width:200px;height:100px;background:#f00"></div>
<p style="font:16px sans-serif">웹 페이지 전체를 JPEG 파일 하나로 저장합니다.</p>
</body></html>
EOF
python3 - "$root/srv/page" "$work/port" >/dev/null 2>&1 <<'EOF' &
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.HTTPServer(("127.0.0.1", 0), handler)
with open(sys.argv[2] + ".new", "w") as f:
    f.write(str(server.server_port))
import os; os.rename(sys.argv[2] + ".new", sys.argv[2])
server.serve_forever()
EOF
server=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || fail "the page server did not start"
url="http://127.0.0.1:$(cat "$work/port")/"

# 5. In the plain chroot the sandbox cannot start (bubblewrap: "Failed to
# make / slave"; for a user, no namespaces at all in a chroot): one line
# with bubblewrap's words and what to do, status 2 and a report line,
# nothing loaded, no SIGTRAP. With --no-sandbox the page is saved, and the
# report says so.
in_root useradd --create-home capture
refused() {  # WHO LABEL
  local who=$1 label=$2 status=0
  run env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/tmp LANG=C.UTF-8 \
    chroot --userspec="$who" "$root" sh -c "cd /tmp && timeout 120 brisvane-capture --report /tmp/r-$label.jsonl $url /tmp/refused-$label.jpg" \
    >"$log" 2>&1 || status=$?
  sed 's/^/  /' "$log"
  [ "$status" -eq 2 ] || fail "$label in a plain chroot: status $status, not 2"
  [ "$(wc -l <"$log")" -eq 1 ] || fail "$label in a plain chroot: not one line"
  grep -q "sandbox cannot start here.*bwrap: .*mount --bind DIR DIR.*--no-sandbox" "$log" ||
    fail "$label in a plain chroot: the line says neither bubblewrap's words nor what to do"
  grep -q '"kind":"sandbox"' "$root/tmp/r-$label.jsonl" || fail "$label: no report line of kind sandbox"
  [ ! -e "$root/tmp/refused-$label.jpg" ] || fail "$label: a file was written"
}
step "a plain chroot, where the sandbox cannot start: root, then a user"
refused 0:0 root
refused capture:capture user
step "brisvane-capture --no-sandbox $url /tmp/unboxed.jpg (plain chroot)"
in_root timeout 300 brisvane-capture --no-sandbox --report /tmp/unboxed.jsonl "$url" /tmp/unboxed.jpg
grep -q '"ok":true.*"sandbox":false' "$root/tmp/unboxed.jsonl" || fail "--no-sandbox: $(cat "$root/tmp/unboxed.jsonl")"
djpeg -pnm "$root/tmp/unboxed.jpg" >/dev/null 2>&1 || fail "--no-sandbox wrote no JPEG"

# 6. Its root made a mount point (bubblewrap's pivot_root needs one), as a
# container's is: the sandbox starts. The mounts below go first, and come
# back on the new root.
umount "$root/dev/shm" "$root/sys" "$root/proc"
mount --bind "$root" "$root"
mount_system

# 7. Save it, without DISPLAY: brisvane-capture starts its own Xvfb.
step "brisvane-capture $url /tmp/page.jpg (no DISPLAY)"
start=$SECONDS
in_root timeout 300 brisvane-capture --verbose --timeout 120 "$url" /tmp/page.jpg
sed 's/^/  /' "$log"
echo "saved in $((SECONDS - start)) s"
jpeg=$root/tmp/page.jpg
[ -s "$jpeg" ] || fail "no /tmp/page.jpg"
djpeg -pnm "$jpeg" >"$work/page.ppm" 2>"$log" || { cat "$log" >&2; fail "page.jpg is not a JPEG"; }
# The page is laid out 1280 wide; the file is its body's size plus 50: 1330
# wide, the block and the line of text high plus 50.
python3 - "$work/page.ppm" <<'EOF' || fail "the JPEG is not the page"
import sys
data = open(sys.argv[1], "rb").read()
fields, pos = [], 0
while len(fields) < 4:  # P6 width height maxval, then one whitespace
    while data[pos:pos + 1].isspace(): pos += 1
    end = pos
    while not data[end:end + 1].isspace(): end += 1
    fields.append(data[pos:end]); pos = end
pixels = data[pos + 1:]
width, height = int(fields[1]), int(fields[2])
def at(x, y):
    i = 3 * (y * width + x)
    return tuple(pixels[i:i + 3])
red, white = at(100, 50), at(600, 50)
# The line of Korean text below the block is drawn: dark pixels there.
ink = sum(1 for y in range(100, height) for x in range(0, 700) if max(at(x, y)) < 100)
print(f"page.jpg: {width} x {height}, red block at (100, 50): {red}, "
      f"white page at (600, 50): {white}, dark pixels of the text line: {ink}")
ok = width == 1330 and height == 850 and red[0] > 200 and red[1] < 60 and red[2] < 60 \
     and min(white) > 230 and ink > 200
sys.exit(0 if ok else 1)
EOF

# 8. Remove with apt: every file of the package is gone.
step "apt-get remove brisvane"
in_root apt-get remove -y brisvane
for f in $files; do
  [ ! -e "$root$f" ] || fail "removed, but $f is still there"
done
status=$(chroot "$root" dpkg-query -W -f='${Status}' brisvane 2>/dev/null || true)
case $status in *" installed") fail "dpkg still has brisvane: $status" ;; esac
echo "removed: none of the $(wc -l <<<"$files") files is left (dpkg: ${status:-no such package})"
step "passed"
