#!/usr/bin/env bash
# Builds and runs the page benchmark: navigate, resize, draw and JPEG for
# pages of about 1, 10 and 40 megapixels, each in a process of its own.
#   bench/page/run.sh [build-dir]
# Works on a build folder that scripts/run.sh configured without the tests:
# the benchmarks are built with them, so this turns them on.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
scripts/deps.sh --tests
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBRISVANE_TESTS=ON >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target page_bench
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
run=()
if [ -z "${DISPLAY:-}" ]; then
  run=(xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96")
fi
for mp in 1 10 40; do
  "${run[@]}" "$build/bench/page/page_bench" "$mp" "$out/page-$mp.jpg" 2>/dev/null
done
