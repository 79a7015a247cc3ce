#!/usr/bin/env bash
# --block-ads: the converter's table for EasyList and EasyPrivacy, the first
# compilation and the loads after it, then the speed, in turn with and
# without the option: a page of 20 ad and tracker requests to loopback
# hosts that answer in 500 ms, and pages with nothing to block (Debian's
# documentation), all on one running Xvfb, the lists compiled in a cache of
# the script's own.
#   bench/filters/run.sh [build-dir]      (RUNS=11)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../.."
build="${1:-build}"
runs="${RUNS:-11}"

scripts/deps.sh --tests xvfb git-doc libjs-mathjax-doc python3-doc
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBRISVANE_TESTS=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target brisvane-capture filter_table >/dev/null
PEER_TMP="$(mktemp -d)"
source bench/peer/lib.sh
XVFB_PID="" SERVER_PID=""
trap 'peer_stop "$XVFB_PID" "$SERVER_PID"; rm -rf "$PEER_TMP"' EXIT

lists=/usr/share/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/uBlock0@raymondhill.net/assets/thirdparties/easylist
"$build/bench/filters/filter_table" "$lists/easylist.txt" "$lists/easyprivacy.txt"

"$PEER_PYTHON" "$here/slow_hosts.py" "$PEER_TMP/port" /usr/share/doc &
SERVER_PID=$!
peer_wait_file "$PEER_TMP/port"
peer_xvfb
"$PEER_PYTHON" "$here/bench.py" "$build/app/brisvane-capture" ":$DISPLAY_NUM" "$(head -n1 "$PEER_TMP/port")" \
  "$runs" "$PEER_TMP"
