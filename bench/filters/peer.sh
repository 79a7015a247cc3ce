#!/usr/bin/env bash
# --block-ads beside capture-website's ad blocking (its default), on the
# same page: 20 ad and tracker requests (scripts, images, frames of the
# paths EasyList names) to slow loopback hosts, and an ad slot; what each
# asked the ad hosts for, its time, and the two pictures side by side in
# OUT (bench/filters/out), to be looked at.
#   bench/filters/peer.sh [build-dir]      (RUNS=3)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../.."
build="${1:-build}"
runs="${RUNS:-3}"
out="${OUT:-$here/out}"

scripts/deps.sh --tests xvfb chromium python3-pil
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBRISVANE_TESTS=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target brisvane-capture >/dev/null
PEER_TMP="$(mktemp -d)"
source bench/peer/lib.sh
peer_node_deps
# capture-website must not fetch a browser of its own: it drives Debian's.
[ -d "$here/node_modules/capture-website" ] ||
  (cd "$here" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --ignore-scripts --no-audit --no-fund --loglevel=error)
XVFB_PID="" SERVER_PID=""
trap 'peer_stop "$XVFB_PID" "$SERVER_PID"; rm -rf "$PEER_TMP"' EXIT
SLOW_HOSTS_LOG=1 "$PEER_PYTHON" "$here/slow_hosts.py" "$PEER_TMP/port" /usr/share/doc 2>>"$PEER_TMP/asked" &
SERVER_PID=$!
peer_wait_file "$PEER_TMP/port"
peer_xvfb
mkdir -p "$out"
"$PEER_PYTHON" "$here/peer.py" "$build/app/brisvane-capture" "$here/peer.mjs" ":$DISPLAY_NUM" \
  "$(head -n1 "$PEER_TMP/port")" "$runs" "$PEER_TMP" "$out"
