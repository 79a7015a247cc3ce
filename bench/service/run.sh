#!/usr/bin/env bash
# The capture service beside a warm Chromium service of the bench's own.
#   bench/service/run.sh [build-dir]     (RUNS=3, CLIENTS="1 8 32", POOL=8, PAGES=100, ROUNDS=2)
# Serves Debian's documentation on 127.0.0.1 and asks, with CLIENTS clients
# at once (bench/service/load.js, persistent connections), for the 100 pages
# of the Python manual bench/peer/list.sh saves:
#   brisvane:          build/app/brisvane-capture --serve --jobs P --quality 85
#                      on a private Xvfb, its guard on (the pages' host is
#                      docs.test, which its test name map gives 127.0.0.1);
#   chromium-pages:    bench/service/chromium_service.js, one browser, P pages;
#   chromium-browsers: the same with P browsers, a page each;
# with P = the smaller of CLIENTS and POOL, both sides' pools alike. Every
# service is started, its pool ready, then warmed by one request a client
# (not timed), then asked for the 100 pages ROUNDS times over, timed: requests per second,
# median and 99th-percentile latency (from the request to the image's last
# byte), and the peak memory of the service's whole process tree (PSS, with
# Brisvane's X server's growth; the node driver's own is left out for
# Chromium). Then the small pages (bench/startup/small.txt, 5 requests each
# after one to warm, 1 client, a pool of 1): their median latency. The sides
# take turns, the order reversed every other run; the table gives the
# medians of the runs, Brisvane beside the better of Chromium's two.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../.."
build="${1:-build}"
runs="${RUNS:-3}"
clients_list="${CLIENTS:-1 8 32}"
pool="${POOL:-8}"
pages="${PAGES:-100}"
rounds="${ROUNDS:-2}"

scripts/deps.sh chromium python3-pil python3-doc git-doc libjs-mathjax-doc libjs-jquery-flot-docs xvfb curl
PEER_TMP="$(mktemp -d)"
source bench/peer/lib.sh
peer_node_deps
peer_node
XVFB_PID="" SERVER_PID="" SERVICE_PID=""
stop_service() {
  if [ -n "$SERVICE_PID" ]; then
    # treemem's command: asked to end, so that treemem writes its figures.
    local child
    child="$(pgrep -P "$SERVICE_PID" | head -1 || true)"
    [ -n "$child" ] && kill -TERM "$child" 2>/dev/null || true
    wait "$SERVICE_PID" 2>/dev/null || true
  fi
  SERVICE_PID=""
  peer_stop "$XVFB_PID"
  XVFB_PID=""
}
trap 'stop_service; peer_stop "$SERVER_PID"; rm -rf "$PEER_TMP"' EXIT

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel 6 --target brisvane-capture >/dev/null
capture="$build/app/brisvane-capture"

site=/usr/share/doc
peer_serve "$site"
base="127.0.0.1:$SERVER_PORT"
echo "127.0.0.1 docs.test" >"$PEER_TMP/hosts"

# The pages: every k-th page of the sorted Python manual, as list.sh takes them.
manual="$site/python3-doc/html"
mapfile -t all < <(cd "$manual" && find -L . -name '*.html' -not -path './_*' | sed 's|^\./||' | sort)
[ "${#all[@]}" -ge "$pages" ] || { echo "only ${#all[@]} pages in $manual" >&2; exit 1; }
for ((i = 0; i < pages; i++)); do echo "python3-doc/html/${all[i * ${#all[@]} / pages]}"; done >"$PEER_TMP/docs.paths"
grep -v '^#' bench/startup/small.txt | grep -v '^one-line.html$' | sed 's|^python3/|python3-doc/|' >"$PEER_TMP/small.paths"
for list in docs small; do
  sed "s|^|http://$base/|" "$PEER_TMP/$list.paths" >"$PEER_TMP/$list.chromium"
  sed "s|^|http://docs.test:$SERVER_PORT/|" "$PEER_TMP/$list.paths" >"$PEER_TMP/$list.brisvane"
done

results="$PEER_TMP/results.tsv"
: >"$results"

# Waits until the service at $1 answers /healthz with 200 (at most 120 s).
wait_ready() {
  local i
  for ((i = 0; i < 1200; i++)); do
    curl -fs -o /dev/null "$1/healthz" && return 0
    kill -0 "$SERVICE_PID" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# side clients run kind: one service started, warmed, measured, ended; a
# line in $results.
one() {
  local side="$1" clients="$2" run="$3" kind="$4" log="$PEER_TMP/$1-$2-$3-$4" p port="" i
  if [ "$kind" = small ]; then p=1; else p=$((clients < pool ? clients : pool)); fi
  case "$side" in
    brisvane)
      peer_xvfb
      env DISPLAY=":$DISPLAY_NUM" BRISVANE_SERVE_TEST_HOSTS="$PEER_TMP/hosts" \
        "$PEER_PYTHON" "$PEER_DIR/treemem.py" --watch "$XVFB_PID" --json "$log.mem" -- \
        "$capture" --serve 127.0.0.1:0 --jobs "$p" --queue 256 --quality 85 --timeout 60 \
        2>"$log.err" &
      SERVICE_PID=$!
      for ((i = 0; i < 300; i++)); do
        port="$(grep -o 'serving on http://127.0.0.1:[0-9]*' "$log.err" | sed 's/.*://' || true)"
        [ -n "$port" ] && break
        sleep 0.1
      done
      ;;
    chromium-*)
      env -u DISPLAY "$PEER_PYTHON" "$PEER_DIR/treemem.py" --skip-root --json "$log.mem" -- \
        node "$here/chromium_service.js" "$log.port" "$p" "${side#chromium-}" 2>"$log.err" &
      SERVICE_PID=$!
      for ((i = 0; i < 600; i++)); do
        [ -s "$log.port" ] && break
        sleep 0.1
      done
      port="$(cat "$log.port" 2>/dev/null || true)"
      ;;
  esac
  local list="$PEER_TMP/$kind.${side%%-*}" status=0
  if [ -z "$port" ] || ! wait_ready "http://127.0.0.1:$port"; then
    echo "  $side did not start: $(tail -3 "$log.err")" >&2
    status=1
  else
    local warm="$clients" times="$rounds"
    [ "$kind" = small ] && times=5 && warm=$(wc -l <"$list")
    node "$here/load.js" "http://127.0.0.1:$port" "$list" "$clients" --warm "$warm" --rounds "$times" \
      >"$log.load" 2>"$log.load.err" || status=$?
  fi
  stop_service
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$kind" "$side" "$clients" "$p" "$run" "$status" \
    "$(cat "$log.load" 2>/dev/null || echo '{}')" "$(cat "$log.mem" 2>/dev/null || echo '{}')" >>"$results"
  echo "  $kind, $side, $clients client(s), pool $p, run $run: $(cut -c1-160 "$log.load" 2>/dev/null)" >&2
  grep -h -m3 '^failed' "$log.load.err" 2>/dev/null | sed 's/^/    /' >&2 || true
}

for ((run = 1; run <= runs; run++)); do
  order=(brisvane chromium-browsers)
  ((run % 2)) || order=(chromium-browsers brisvane)
  for side in "${order[@]}"; do one "$side" 1 "$run" small; done
  for clients in $clients_list; do
    order=(brisvane chromium-pages chromium-browsers)
    # One browser with one page is the same as one browser a page.
    [ "$clients" -eq 1 ] && order=(brisvane chromium-browsers)
    ((run % 2)) || mapfile -t order < <(printf '%s\n' "${order[@]}" | tac)
    for side in "${order[@]}"; do one "$side" "$clients" "$run" docs; done
  done
done
"$PEER_PYTHON" "$here/summary.py" "$results"
