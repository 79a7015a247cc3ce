#!/usr/bin/env bash
# Time and peak memory of SnapshotToJpeg at page sizes, the snapshot code
# before the bands (BASE) beside the code as it is now, in the same run.
# Builds its own two programs, whatever build/ was configured with.
#   bench/jpeg/run.sh [out-dir]      BASE=<commit> to compare with another
set -euo pipefail
cd "$(dirname "$0")/../.."
out="${1:-build-bench-jpeg}"
base="${BASE:-1b4219e}"  # the last commit with one surface a bitmap
width=1250
heights=(10000 32000 60000)
repetitions="${REPETITIONS:-3}"

rm -rf "$out/before"
mkdir -p "$out/before"
git archive "$base" snapshot | tar -x -C "$out/before"
# The flags of the project's Release build, for both.
flags=(-std=c++17 -O3 -DNDEBUG -Wall -Wextra -Wpedantic)
read -r -a libs <<<"$(pkg-config --cflags --libs cairomm-1.0 libjpeg)"
g++ "${flags[@]}" -DBRISVANE_BENCH_BEFORE -I"$out/before" bench/jpeg/JpegBench.cc \
  "$out"/before/snapshot/*.cc "${libs[@]}" -o "$out/jpeg_bench_before"
g++ "${flags[@]}" -I. bench/jpeg/JpegBench.cc snapshot/*.cc "${libs[@]}" -o "$out/jpeg_bench_after"

echo "SnapshotToJpeg, quality 85, best of $repetitions; before = $(git rev-parse --short "$base"), after = working tree"
for height in "${heights[@]}"; do
  for code in before after; do
    "$out/jpeg_bench_$code" "$width" "$height" "$repetitions" || true
  done
done
