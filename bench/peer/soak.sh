#!/usr/bin/env bash
# Memory over a long list: brisvane-capture on PAGES lines of Debian's Python
# manual (its pages over and over), once for each worker replacement setting.
#   bench/peer/soak.sh [build-dir]   (PAGES=1500, JOBS=8, WORKER_PAGES="0 50 100 200 400")
# For each --worker-pages value: pages per second, the peak of the whole
# process tree's memory (PSS, with the X server's growth), and its median
# over the first and the last fifth of the run: flat when the last is within
# a tenth of the first. The outputs go to a hundred files, replaced as the
# list goes round, so the disk holds a hundred images at most.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../.."
build="${1:-build}"
pages="${PAGES:-1500}"
jobs="${JOBS:-8}"
settings="${WORKER_PAGES:-0 50 100 200 400}"

scripts/deps.sh python3-doc xvfb
PEER_TMP="$(mktemp -d)"
source bench/peer/lib.sh
XVFB_PID="" SERVER_PID=""
trap 'peer_stop "$XVFB_PID" "$SERVER_PID"; rm -rf "$PEER_TMP"' EXIT

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target brisvane-capture >/dev/null
capture="$build/app/brisvane-capture"

site=/usr/share/doc/python3-doc/html
peer_serve "$site"
mapfile -t all < <(cd "$site" && find -L . -name '*.html' -not -path './_*' | sed 's|^\./||' | sort)
list="$PEER_TMP/list.txt"
mkdir -p "$PEER_TMP/out"
for ((i = 0; i < pages; i++)); do
  printf 'http://127.0.0.1:%s/%s\t%s/out/%02d.jpg\n' "$SERVER_PORT" "${all[i % ${#all[@]}]}" \
    "$PEER_TMP" "$((i % 100))"
done >"$list"

results="$PEER_TMP/results.tsv"
: >"$results"
for setting in $settings; do
  peer_xvfb
  trace="$PEER_TMP/trace-$setting.tsv"
  status=0
  env DISPLAY=":$DISPLAY_NUM" "$PEER_PYTHON" "$PEER_DIR/treemem.py" --watch "$XVFB_PID" \
    --json "$PEER_TMP/mem-$setting.json" --trace "$trace" -- \
    "$capture" --jobs "$jobs" --worker-pages "$setting" --list "$list" --quality 85 --width 1280 \
    2>"$PEER_TMP/err-$setting" || status=$?
  peer_stop "$XVFB_PID"
  XVFB_PID=""
  failed=$(grep -c "^$list:" "$PEER_TMP/err-$setting" || true)
  printf '%s\t%s\t%s\t%s\n' "$setting" "$status" "$failed" "$trace" >>"$results"
  echo "  --worker-pages $setting: exit $status, $failed lines not written" >&2
done

"$PEER_PYTHON" - "$results" "$pages" "$jobs" "$PEER_TMP" <<'EOF'
import json, statistics, sys
results, pages, jobs, tmp = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
print(f"\nC. Memory over {pages} pages at {jobs} at once (MB, the whole process tree's PSS"
      " with the X server's growth)\n")
print("| --worker-pages | pages/s | peak | median, first fifth | median, last fifth | last / first "
      "| flat | not written |")
print("|---|---|---|---|---|---|---|---|")
for line in open(results):
    setting, status, failed, trace = line.rstrip("\n").split("\t")
    mem = json.load(open(f"{tmp}/mem-{setting}.json"))
    samples = [(float(t), int(kb)) for t, kb, _ in (l.split("\t") for l in open(trace))]
    end = samples[-1][0]
    first = [kb for t, kb in samples if t <= end / 5]
    last = [kb for t, kb in samples if t >= end * 4 / 5]
    a, b = statistics.median(first) / 1024, statistics.median(last) / 1024
    label = "never (0)" if setting == "0" else setting
    print(f"| {label} | {pages / mem['seconds']:.2f} | {mem['sum_kb'] / 1024:.0f} | {a:.0f} "
          f"| {b:.0f} | {b / a:.2f} | {'yes' if b / a <= 1.1 else 'no'} | {failed} |")
EOF
