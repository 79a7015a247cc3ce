#!/usr/bin/env bash
# Whole tall pages, Brisvane beside Chromium, in the same run.
#   bench/pages/run.sh [build-dir]        (RUNS=3, HEIGHTS="10000 32000 60000 150000 450000")
# Writes a page 1250 px wide and HEIGHT tall of text, photos (JPEG and PNG)
# and tables, serves it on 127.0.0.1, and saves it RUNS times with each side,
# the sides taking turns:
#   Brisvane: build/bench/page/page_bench URL OUT.jpg 1250 (navigate, resize to
#             the scroll size + 50, draw, JPEG 85; above 65 500 rows in parts,
#             as --split writes them), on a private Xvfb;
#   Chromium: puppeteer-core, viewport 1250 x 800, goto(load), fullPage JPEG 85.
# Time is from "go" to the file written. Memory is the peak of the sum over each
# side's whole process tree (PSS), plus the growth of the side's own X server.
# Every output is checked: exact size, and every band and photo in its place
# (across the parts). Chromium cannot save pages above 65 535 rows: those runs
# are told, not counted. Then, for Brisvane alone, the floor (BENCH_FLOOR=1):
# the drawing alone and cjpeg on the same pixels, beside the save's time.
# With BEFORE=BUILD-DIR (an older build of page_bench, say main's), that
# build's page_bench takes its turn as well, for the figures before and after.
# Prints the medians as tables; the machine is shared, so read the ratios.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../.."
build="${1:-build}"
runs="${RUNS:-3}"
heights="${HEIGHTS:-10000 32000 60000 150000 450000}"
before="${BEFORE:-}"
if [ -n "$before" ] && [ ! -x "$before/bench/page/page_bench" ]; then
  echo "BEFORE=$before has no bench/page/page_bench" >&2
  exit 1
fi

scripts/deps.sh --tests chromium python3-pil
# scripts/run.sh configures build/ without the tests; the benchmarks come with them.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBRISVANE_TESTS=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target page_bench >/dev/null
PEER_TMP="$(mktemp -d)"
source bench/peer/lib.sh
peer_node_deps
peer_node
XVFB_PID="" SERVER_PID=""
trap 'peer_stop "$XVFB_PID" "$SERVER_PID"; rm -rf "$PEER_TMP"' EXIT

site="$PEER_TMP/site"
for h in $heights; do "$PEER_PYTHON" "$here/make_page.py" "$site" "$h"; done
peer_serve "$site"
results="$PEER_TMP/results.tsv"
: >"$results"

# side height run: one save on a fresh X server, one line in $results.
one() {
  local side="$1" h="$2" run="$3" out="$PEER_TMP/$1-$2-$3.jpg" log="$PEER_TMP/$1-$2-$3.log"
  local url="http://127.0.0.1:$SERVER_PORT/page-$h.html" width height status=0 cmd skip=()
  local files="$out"
  if [ "$side" = brisvane ] || [ "$side" = floor ] || [ "$side" = before ]; then
    cmd=("$build/bench/page/page_bench" "$url" "$out" 1250)
    [ "$side" = before ] && cmd[0]="$before/bench/page/page_bench"
    width=1300 height=$((h + 50))
  else
    cmd=(node "$PEER_DIR/shot.js" "$url" "$out" 1250)
    width=1250 height=$h skip=(--skip-root)  # the node driver is not the browser
  fi
  peer_xvfb
  if [ "$side" = floor ]; then
    DISPLAY=":$DISPLAY_NUM" BENCH_FLOOR=1 timeout 600 "${cmd[@]}" >"$log" 2>"$log.err" || status=$?
    echo '{}' >"$log.mem"
  else
    DISPLAY=":$DISPLAY_NUM" timeout 300 "$PEER_PYTHON" "$PEER_DIR/treemem.py" "${skip[@]}" \
      --watch "$XVFB_PID" --json "$log.mem" -- "${cmd[@]}" >"$log" 2>"$log.err" || status=$?
  fi
  peer_stop "$XVFB_PID"
  XVFB_PID=""
  # page_bench names the files it wrote (the parts of a tall page).
  if [ "$side" != chromium ]; then files="$(sed -n 's/^files: //p' "$log")"; files="${files:-$out}"; fi
  local check mem
  if [ "$status" -eq 0 ]; then
    check="$("$PEER_PYTHON" "$here/check.py" "$files" "$site/page-$h.json" "$width" "$height" || true)"
  else
    check="$(grep -h -m1 '^failed' "$log.err" "$log" | head -n1 || true)"
    check="${check:-failed: exit $status}"
  fi
  mem="$(cat "$log.mem" 2>/dev/null || echo '{}')"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$side" "$h" "$run" "$status" "$width" \
    "$height" "$check" "$mem" "$(tr '\n\t' '  ' <"$log")" >>"$results"
  echo "  $side $h px run $run: $check" >&2
  rm -f "$out" ${files//,/ }
}

for ((run = 1; run <= runs; run++)); do
  for h in $heights; do
    # Taking turns evens out a machine that grows busier or quieter over the run.
    sides=(brisvane chromium)
    [ -n "$before" ] && sides+=(before)
    ((run % 2)) || mapfile -t sides < <(printf '%s\n' "${sides[@]}" | tac)
    for side in "${sides[@]}"; do one "$side" "$h" "$run"; done
  done
done
# The floor, Brisvane alone, after the sides' turns (its extra drawings are
# not in the figures above).
for ((run = 1; run <= runs; run++)); do
  for h in $heights; do one floor "$h" "$run"; done
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
"$PEER_PYTHON" "$here/summary.py" "$results"
