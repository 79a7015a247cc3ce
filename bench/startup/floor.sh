#!/usr/bin/env bash
# One page as one cold command beside the least the engine takes for it:
# engine_floor (the engine started as brisvane-capture starts it for one
# page, the page loaded, the process gone at its load event) and the whole
# save, both on one running Xvfb, and the cold command with its own Xvfb.
#   bench/startup/floor.sh [build-dir]      (RUNS=5, PAGES=bench/startup/small.txt)
# Serves /usr/share/doc, with a page of one line of its own at one-line.html.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../.."
build="${1:-build}"
runs="${RUNS:-5}"
pages="${PAGES:-$here/small.txt}"

scripts/deps.sh --tests xvfb git-doc libjs-mathjax-doc python3-doc libjs-jquery-flot-docs
# scripts/run.sh configures build/ without the tests; the benchmarks come with them.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBRISVANE_TESTS=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target brisvane-capture engine_floor >/dev/null
PEER_TMP="$(mktemp -d)"
source bench/peer/lib.sh
XVFB_PID="" SERVER_PID=""
trap 'peer_stop "$XVFB_PID" "$SERVER_PID"; rm -rf "$PEER_TMP"' EXIT
site="$PEER_TMP/site"
mkdir -p "$site"
for entry in /usr/share/doc/*; do ln -s "$entry" "$site/"; done
printf '<!DOCTYPE html><title>One line</title><p>One line of text.\n' >"$site/one-line.html"
peer_serve "$site"
peer_xvfb
"$PEER_PYTHON" "$here/floor.py" "$build/app/brisvane-capture" "$build/bench/startup/engine_floor" \
  ":$DISPLAY_NUM" "$SERVER_PORT" "$pages" "$runs" "$PEER_TMP"
