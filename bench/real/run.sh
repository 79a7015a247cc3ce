#!/usr/bin/env bash
# Real pages saved by brisvane-capture and by Chromium side by side, for a
# person to look at: Debian's documentation sites (their *-doc packages),
# a reveal.js deck and Swagger UI (from npm), served on 127.0.0.1.
#   bench/real/run.sh [build-dir] [OUT-DIR]     (PAGES=bench/real/pages.txt, WIDTH=1280)
# For each page: both sides' sizes and seconds in a table, both images in
# OUT-DIR (ours as one PNG when the page is taller than a JPEG can be), and
# OUT-DIR/NAME.png with the two side by side (Chromium left), scaled down. Read the pictures: sizes agreeing is not enough.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../.."
build="${1:-build}"
out="${2:-$(mktemp -d /tmp/brisvane-real.XXXXXX)}"
pages="${PAGES:-$here/pages.txt}"
width="${WIDTH:-1280}"
mkdir -p "$out"

scripts/deps.sh --tests chromium python3-pil \
  debian-handbook debian-reference-ja git-doc libjs-mathjax-doc rust-doc nodejs-doc \
  python3-doc libjs-jquery-flot-docs
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target brisvane-capture >/dev/null
PEER_TMP="$(mktemp -d)"
source bench/peer/lib.sh
peer_node_deps
peer_node
SERVER_PID=""
trap 'peer_stop "$SERVER_PID"; rm -rf "$PEER_TMP"' EXIT

# The site: the documentation as installed, and the two script-built pages.
site="$PEER_TMP/site"
mkdir -p "$site/usr/share"
ln -s /usr/share/doc "$site/doc"
# Some examples (Flot's) load their scripts from Debian's absolute paths.
ln -s /usr/share/javascript "$site/usr/share/javascript"
(cd "$PEER_TMP" && npm init -y >/dev/null && npm install --no-audit --no-fund --loglevel=error \
  reveal.js@5 swagger-ui-dist@5 >/dev/null)
"$PEER_PYTHON" "$here/make_site.py" "$PEER_TMP/node_modules" "$site"
peer_serve "$site"

printf '| page | Chromium | s | Brisvane | s | height ratio |\n|---|---|---|---|---|---|\n'
while read -r path; do
  case "$path" in ''|'#'*) continue ;; esac
  name="$(echo "$path" | tr '/.' '__')"
  url="http://127.0.0.1:$SERVER_PORT/$path"
  start=$(date +%s.%N)
  node "$PEER_DIR/shot.js" "$url" "$out/$name.chromium.jpg" "$width" >/dev/null 2>"$out/$name.chromium.err" || true
  mid=$(date +%s.%N)
  ours="$out/$name.brisvane.jpg"
  "$build/app/brisvane-capture" --width "$width" "$url" "$ours" 2>"$out/$name.brisvane.err" || true
  end=$(date +%s.%N)
  # Taller than one JPEG: the whole page as one PNG, timed as such.
  if [ ! -s "$ours" ] && grep -q -- '--split' "$out/$name.brisvane.err"; then
    ours="$out/$name.brisvane.png"
    mid=$(date +%s.%N)
    "$build/app/brisvane-capture" --width "$width" "$url" "$ours" 2>>"$out/$name.brisvane.err" || true
    end=$(date +%s.%N)
  fi
  "$PEER_PYTHON" "$here/side_by_side.py" "$out/$name.chromium.jpg" "$ours" \
    "$out/$name.png" "$path" "$(echo "$mid - $start" | bc)" "$(echo "$end - $mid" | bc)"
done <"$pages"
echo "pictures in $out" >&2
