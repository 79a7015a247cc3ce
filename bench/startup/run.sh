#!/usr/bin/env bash
# One page as one cold command, the way most scripts call a capture tool:
# brisvane-capture (starting its own Xvfb) beside a cold Chromium script
# (node, puppeteer-core, launch, load, full-page JPEG, close).
#   bench/startup/run.sh [build-dir]      (RUNS=3, PAGES=bench/startup/pages.txt)
# Serves /usr/share/doc on 127.0.0.1; each page is saved RUNS times by each
# side in turn, the order swapped every round. Prints the medians per page
# and the median of the per-page ratios.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../.."
build="${1:-build}"
runs="${RUNS:-3}"
pages="${PAGES:-$here/pages.txt}"

PEER_TMP="$(mktemp -d)"
source bench/peer/lib.sh
SERVER_PID=""
trap 'peer_stop "$SERVER_PID"; rm -rf "$PEER_TMP"' EXIT
# Node first: the documentation packages must not replace it.
peer_node_deps
docs=(debian-handbook debian-reference-ja git-doc libjs-mathjax-doc rust-doc python3-doc
  libjs-jquery-flot-docs libgtk-3-doc apache2-doc)
# Node's manual: NodeSource's nodejs carries it and conflicts with Debian's
# nodejs-doc, which apt would install by removing that node. Asked for only
# where the page is missing, as beside Debian's own nodejs.
[ -e /usr/share/doc/nodejs/api/fs.html ] || docs+=(nodejs-doc)
scripts/deps.sh --tests chromium xvfb "${docs[@]}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target brisvane-capture >/dev/null
peer_node
peer_serve /usr/share/doc
"$PEER_PYTHON" "$here/cold.py" "$build/app/brisvane-capture" "$PEER_DIR" "$SERVER_PORT" "$pages" \
  "$runs" "$PEER_TMP"
