#!/usr/bin/env bash
# brisvane-capture's exact sizes, PDF and devices beside Chromium's on real
# pages (Debian's documentation sites, served on 127.0.0.1):
#   bench/formats/run.sh [build-dir] [OUT-DIR]
#   (PAGES=bench/formats/pages.txt, DEVICES="iPhone 12|iPad Mini")
# For each page: `--viewport` beside Chromium's 1280 x 800 viewport shot (size,
# and how alike the pixels are); `--paper letter` and the one-page PDF beside
# Chromium's page.pdf on US Letter (their pdftotext texts compared, word by
# word and character by character); `--device NAME --viewport` beside
# Puppeteer's emulation of the same device (innerWidth, devicePixelRatio,
# touch and the document's height as the page sees them, and the shots).
# Prints the tables; every image and PDF stays in OUT-DIR to be looked at.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../.."
build="${1:-build}"
out="${2:-$(mktemp -d /tmp/brisvane-formats.XXXXXX)}"
pages="${PAGES:-$here/pages.txt}"
IFS='|' read -r -a devices <<<"${DEVICES:-iPhone 12|iPad Mini}"
mkdir -p "$out"
out="$(cd "$out" && pwd)"

scripts/deps.sh --tests chromium python3-pil poppler-utils webp \
  git-doc python3-doc rust-doc nodejs-doc debian-handbook libjs-mathjax-doc libjs-jquery-flot-docs
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel 6 --target brisvane-capture brisvane-capture-tool >/dev/null
PEER_TMP="$(mktemp -d)"
source bench/peer/lib.sh
peer_node_deps
peer_node
SERVER_PID="" XVFB_PID=""
trap 'peer_stop "$SERVER_PID" "$XVFB_PID"; rm -rf "$PEER_TMP"' EXIT

site="$PEER_TMP/site"
mkdir -p "$site/usr/share"
ln -s /usr/share/doc "$site/doc"
ln -s /usr/share/javascript "$site/usr/share/javascript"
seen="$out/seen.jsonl"
: >"$seen"
"$PEER_PYTHON" "$here/serve_seen.py" "$site" "$PEER_TMP/port" "$seen" &
SERVER_PID=$!
peer_wait_file "$PEER_TMP/port"
port="$(head -n1 "$PEER_TMP/port")"
peer_xvfb
probe="$(node "$here/probe.js")"

# The jobs, for Chromium as JSON lines; ours run one by one below.
jobs="$out/jobs.jsonl"
: >"$jobs"
names=()
while read -r path; do
  case "$path" in ''|'#'*) continue ;; esac
  name="$(echo "$path" | tr '/.' '__')"
  names+=("$name|$path")
  url="http://127.0.0.1:$port/doc/$path"
  printf '{"page":"%s","kind":"viewport","url":"%s","out":"%s"}\n' "$path" "$url" "$out/$name.chromium.viewport.png" >>"$jobs"
  printf '{"page":"%s","kind":"pdf","url":"%s","out":"%s"}\n' "$path" "$url" "$out/$name.chromium.pdf" >>"$jobs"
  for device in "${devices[@]}"; do
    tag="$name.chromium.$(echo "$device" | tr ' ' '-').png"
    printf '{"page":"%s","kind":"device","device":"%s","url":"%s","out":"%s"}\n' "$path" "$device" "$url" "$out/$tag" >>"$jobs"
  done
done <"$pages"

# puppeteer-core is installed in bench/peer.
NODE_PATH="$PEER_DIR/node_modules" node "$here/chromium.js" <"$jobs" >"$out/chromium.jsonl"

capture() { DISPLAY=":$DISPLAY_NUM" "$build/app/brisvane-capture" "$@" 2>>"$out/brisvane.err" || true; }
for entry in "${names[@]}"; do
  name="${entry%%|*}"
  url="http://127.0.0.1:$port/doc/${entry#*|}"
  capture --viewport --width 1280 --height 800 "$url" "$out/$name.ours.viewport.png"
  capture --paper letter "$url" "$out/$name.ours.pdf"
  capture "$url" "$out/$name.ours.one.pdf"
  for device in "${devices[@]}"; do
    file="$name.ours.$(echo "$device" | tr ' ' '-').png"
    tag="${file/.ours./.chromium.}"
    capture --device "$device" --viewport \
      --script "await fetch('/__seen?tag=$tag&v=' + encodeURIComponent(JSON.stringify($probe)))" \
      "$url" "$out/$file"
  done
done

"$PEER_PYTHON" "$here/compare.py" collect "$out/chromium.jsonl" "$seen" >"$out/results.jsonl"
"$PEER_PYTHON" "$here/compare.py" table "$out/results.jsonl"
echo
echo "images, PDFs and results.jsonl in $out"
