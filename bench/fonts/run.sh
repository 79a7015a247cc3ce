#!/usr/bin/env bash
# The font table: each font name a page may ask for, measured in Chromium
# and in our engine on this machine (bench/fonts/page.html: one long line of
# the same text per name, 16 px, its width, its line's height and the face).
#   bench/fonts/run.sh [build-dir]
# Chromium: Debian's chromium through puppeteer-core, headless, 1280 x 800,
# the face from its DevTools protocol. Ours: brisvane-capture loads the same
# page, which sends its figures back; the face is the one named outright
# whose figures are the same. "system's" is our engine on the system's own
# font configuration (FONTCONFIG_FILE=/etc/fonts/fonts.conf), as it was
# before the program had one of its own. Then paragraphs at fractional line
# heights, in both.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../.."
build="${1:-build}"

scripts/deps.sh --tests chromium
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target brisvane-capture brisvane-capture-tool >/dev/null
PEER_TMP="$(mktemp -d)"
source bench/peer/lib.sh
peer_node_deps
peer_node
SERVER_PID=""
trap 'peer_stop "$SERVER_PID"; rm -rf "$PEER_TMP"' EXIT

"$PEER_PYTHON" "$here/serve.py" "$PEER_TMP/port" "$PEER_TMP/result.json" &
SERVER_PID=$!
peer_wait_file "$PEER_TMP/port"
url="http://127.0.0.1:$(head -n1 "$PEER_TMP/port")/page.html"

node "$here/chromium.js" "$url" >"$PEER_TMP/chromium.json"
ours() {  # OUTPUT [ENV...]: our engine's figures
  local output="$1"
  shift
  rm -f "$PEER_TMP/result.json"
  env "$@" scripts/with-display.sh "$build/app/brisvane-capture" "$url?post" "$PEER_TMP/page.jpg"
  peer_wait_file "$PEER_TMP/result.json"
  mv "$PEER_TMP/result.json" "$output"
}
ours "$PEER_TMP/ours.json"
ours "$PEER_TMP/system.json" FONTCONFIG_FILE=/etc/fonts/fonts.conf
"$PEER_PYTHON" "$here/table.py" "$PEER_TMP/chromium.json" "$PEER_TMP/ours.json" "$PEER_TMP/system.json"
