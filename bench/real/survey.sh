#!/usr/bin/env bash
# A survey of third-party pages that no other bench uses (bench/real/survey.txt:
# Debian's documentation made by many generators and in many languages, and
# pages of our own around libraries from npm), each saved by brisvane-capture
# at its defaults and by Chromium's full-page capture at 1280 × 800 (PNG, once
# loaded and its web fonts in; CHROMIUM_WAIT milliseconds more when given),
# served on 127.0.0.1.
#   bench/real/survey.sh [build-dir] [OUT-DIR]     (PAGES=bench/real/survey.txt, CHROMIUM_WAIT=MS)
# Prints a row a page: Chromium's height (its image's; with * its document's,
# where its capture failed), ours less our 50-pixel margin, the ratio, the
# mean SSIM of the first screens (the top 1280 × 800 of both, grayscale, 8 × 8
# windows) and our cold command's seconds; then how many pages are within 1 %
# in height and how many have an SSIM of at least 0.93. OUT-DIR keeps both
# images of every page, NAME.png with the two side by side (Chromium left,
# scaled down) and NAME.top.png with the two first screens. Look at them: a
# figure says that pages differ, the pictures say why.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../.."
build="${1:-build}"
out="${2:-$(mktemp -d /tmp/brisvane-survey.XXXXXX)}"
pages="${PAGES:-$here/survey.txt}"
mkdir -p "$out"
rm -f "$out/survey.jsonl"

# No nodejs-doc: it would replace a node that is not Debian's.
scripts/deps.sh --tests chromium python3-pil python3-numpy \
  python3-sphinx python3-sphinx-book-theme mkdocs mkdocs-material python3-nbconvert \
  libjs-mathjax libjs-requirejs \
  mypy-doc python-structlog-doc groonga-doc python-ipython-doc python-dask-doc python-flask-doc \
  python-setuptools-doc sphinx-doc python-django-doc python-nbsphinx-doc python-black-doc \
  doxygen-doc libeigen3-doc gnu-standards bash-doc ghc-doc qtbase5-doc-html libgtk-4-doc \
  libglib2.0-doc erlang-doc mkdocs-doc debian-handbook debian-reference-zh-cn \
  debian-reference-zh-tw debian-reference-ja
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel 8 --target brisvane-capture >/dev/null
PEER_TMP="$(mktemp -d)"
source bench/peer/lib.sh
peer_node_deps
peer_node
SERVER_PID=""
trap 'peer_stop "$SERVER_PID"; rm -rf "$PEER_TMP"' EXIT

# The survey's own libraries, pinned by its lock file, kept between runs.
[ -d "$here/survey/node_modules/vite" ] ||
  (cd "$here/survey" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
site="$PEER_TMP/site"
"$PEER_PYTHON" "$here/survey/make_site.py" "$here/survey/node_modules" "$site"
peer_serve "$site"

# name, URL and what, for the pages that are there; a missing one is told.
list="$PEER_TMP/list.tsv"
: >"$list"
while read -r name path what; do
  case "$name" in ''|'#'*) continue ;; esac
  if [ ! -e "$site/$path" ]; then
    echo "missing: $path" >&2
    continue
  fi
  printf '%s\thttp://127.0.0.1:%s/%s\t%s\n' "$name" "$SERVER_PORT" "$path" "$what" >>"$list"
done <"$pages"

# Chromium: one browser, a fresh context a page.
node "$here/survey/shots.js" "$list" "$out" 1280 >"$out/chromium.jsonl" 2>"$out/chromium.err"

printf '| page | what | Chromium | ours - 50 | ratio | SSIM, first screen | ours s |\n'
printf '|---|---|---|---|---|---|---|\n'
while IFS=$'\t' read -r name url what; do
  ours="$out/$name.brisvane.jpg"
  start=$(date +%s.%N)
  "$build/app/brisvane-capture" "$url" "$ours" 2>"$out/$name.brisvane.err" || true
  # Taller than one JPEG: the whole page as one PNG, timed as such.
  if [ ! -s "$ours" ] && grep -q -- '--split' "$out/$name.brisvane.err"; then
    ours="$out/$name.brisvane.png"
    start=$(date +%s.%N)
    "$build/app/brisvane-capture" "$url" "$ours" 2>>"$out/$name.brisvane.err" || true
  fi
  end=$(date +%s.%N)
  report="$(grep -F "\"name\":\"$name\"" "$out/chromium.jsonl" || true)"
  "$PEER_PYTHON" "$here/survey/compare.py" "$name" "$out" "$report" "$ours" \
    "$(echo "$end - $start" | bc)" "$what"
done <"$list"
"$PEER_PYTHON" "$here/survey/compare.py" --summary "$out"
echo "pictures in $out" >&2
