#!/usr/bin/env bash
# 100 pages of a real documentation site, Brisvane beside Chromium.
#   bench/peer/list.sh [build-dir]        (RUNS=3, JOBS="1 4 8 12", PAGES=100)
# With SITE=docs, the pages are spread evenly over six manuals in turn instead:
# Python's, git's, the Rust book and its standard library, the Debian
# Handbook (English), Apache's (English) and MathJax's.
# Serves Debian's python3-doc (the Python manual: HTML, CSS, scripts, a few
# images) on 127.0.0.1 and writes a list of PAGES lines URL<TAB>OUTPUT.jpg,
# pages spread evenly over the whole manual. For each number of pages at once:
#   Chromium, in both of its configurations (puppeteer-core, headless,
#             viewport 1280 x 800, goto(load), fullPage JPEG 85):
#             pages:    one browser with JOBS pages at work;
#             browsers: JOBS browsers with a page at work each;
#   Brisvane: build/app/brisvane-capture --jobs JOBS --list FILE --quality 85
#             --width 1280 --timeout 60 on a private Xvfb, when that program is built
#             (only the Chromium side runs otherwise);
#   and, with FIBERS=PATH, an older brisvane-capture run the same way (the one
#   whose jobs shared one process, say).
# Pages per second is the list's length over the whole command's time (start-up
# included, on every side); memory is the peak of the sum over the process tree
# (PSS), plus the growth of Brisvane's X server, and the largest single
# process's peak. "written" counts the outputs that decode as whole JPEGs. The
# sides take turns, the order reversed every other run. Prints the medians as
# a table, Brisvane beside the better of Chromium's two at each number.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../.."
build="${1:-build}"
runs="${RUNS:-3}"
jobs_list="${JOBS:-1 4 8 12}"
fibers="${FIBERS:-}"
pages="${PAGES:-100}"

site_kind="${SITE:-python}"
manuals=(python3-doc/html git-doc rust-doc/html/book rust-doc/html/std debian-handbook/html/en-US
         apache2-doc/manual/en libjs-mathjax-doc/html)
extra=()
[ "$site_kind" = docs ] && extra=(git-doc rust-doc debian-handbook apache2-doc libjs-mathjax-doc)
scripts/deps.sh chromium python3-pil python3-doc xvfb "${extra[@]}"
PEER_TMP="$(mktemp -d)"
source bench/peer/lib.sh
peer_node_deps
peer_node
XVFB_PID="" SERVER_PID=""
trap 'peer_stop "$XVFB_PID" "$SERVER_PID"; rm -rf "$PEER_TMP"' EXIT

capture="$build/app/brisvane-capture"
# Built when the source has it; a tree without it benchmarks Chromium alone.
if grep -qs 'brisvane-capture' app/CMakeLists.txt app/*.cmake; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --parallel "$(nproc)" --target brisvane-capture >/dev/null || true
fi
sides=(chromium-pages chromium-browsers)
if [ -x "$capture" ]; then sides+=(brisvane); else echo "no $capture: Chromium only" >&2; fi
if [ -n "$fibers" ]; then
  [ -x "$fibers" ] || { echo "FIBERS=$fibers is not a program" >&2; exit 1; }
  sides+=(fibers)
fi

# Every k-th page of the sorted manual, so that every part of it is in the list.
pick() {  # FOLDER COUNT PREFIX: COUNT pages of FOLDER, spread evenly, as PREFIX/PATH
  local folder="$1" count="$2" prefix="$3" i
  local -a all
  mapfile -t all < <(cd "$folder" && find -L . -name '*.html' -not -path './_*' | sed 's|^\./||' | sort)
  if [ "${#all[@]}" -lt "$count" ]; then
    echo "only ${#all[@]} pages in $folder" >&2
    exit 1
  fi
  for ((i = 0; i < count; i++)); do echo "$prefix${all[i * ${#all[@]} / count]}"; done
}
chosen=()
if [ "$site_kind" = docs ]; then
  site=/usr/share/doc
  # The manuals in turn, a page of each, so that every stretch of the list mixes them.
  declare -a lists
  for ((m = 0; m < ${#manuals[@]}; m++)); do
    lists[m]="$(pick "$site/${manuals[m]}" $(((pages + ${#manuals[@]} - 1 - m) / ${#manuals[@]})) "${manuals[m]}/")"
  done
  for ((i = 0; i < pages; i++)); do
    m=$((i % ${#manuals[@]}))
    chosen+=("$(sed -n "$((i / ${#manuals[@]} + 1))p" <<<"${lists[m]}")")
  done
else
  site=/usr/share/doc/python3-doc/html
  mapfile -t chosen < <(pick "$site" "$pages" "")
fi
peer_serve "$site"

results="$PEER_TMP/results.tsv"
: >"$results"

# side jobs run: the whole list once, one line in $results.
one() {
  local side="$1" jobs="$2" run="$3" out="$PEER_TMP/out-$1-$2-$3" status=0 cmd
  local list="$out/list.txt" log="$out/log" i
  mkdir -p "$out"
  for ((i = 0; i < pages; i++)); do
    printf 'http://127.0.0.1:%s/%s\t%s/%03d.jpg\n' "$SERVER_PORT" "${chosen[i]}" "$out" "$i"
  done >"$list"
  local how
  case "$side" in
    brisvane | fibers)
      local program="$capture"
      [ "$side" = fibers ] && program="$fibers"
      peer_xvfb
      how=(env DISPLAY=":$DISPLAY_NUM" "$PEER_PYTHON" "$PEER_DIR/treemem.py" --watch "$XVFB_PID")
      cmd=("$program" --jobs "$jobs" --list "$list" --quality 85 --width 1280 --timeout 60)
      ;;
    chromium-*)
      # Headless, and the node driver is not the browser.
      how=(env -u DISPLAY "$PEER_PYTHON" "$PEER_DIR/treemem.py" --skip-root)
      cmd=(node "$PEER_DIR/list.js" "$jobs" "$list" "${side#chromium-}")
      ;;
  esac
  timeout 1800 "${how[@]}" --json "$log.mem" -- "${cmd[@]}" >"$log" 2>"$log.err" || status=$?
  peer_stop "$XVFB_PID"
  XVFB_PID=""
  local written mem
  written="$("$PEER_PYTHON" "$PEER_DIR/written.py" "$list")"
  mem="$(cat "$log.mem" 2>/dev/null || echo '{}')"
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$side" "$jobs" "$run" "$status" "$pages" "$written" \
    "$mem" >>"$results"
  echo "  $side, $jobs at once, run $run: exit $status, $written" >&2
  grep -h -m3 '^failed' "$log.err" "$log" | sed 's/^/    /' >&2 || true
  rm -rf "$out"
}

for ((run = 1; run <= runs; run++)); do
  for jobs in $jobs_list; do
    # Taking turns evens out a machine that grows busier or quieter over the run.
    order=("${sides[@]}")
    ((run % 2)) || mapfile -t order < <(printf '%s\n' "${sides[@]}" | tac)
    for side in "${order[@]}"; do one "$side" "$jobs" "$run"; done
  done
done
"$PEER_PYTHON" "$here/list_summary.py" "$results"
