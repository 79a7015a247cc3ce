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
# libpng for the PNG writer beside the JPEG one in snapshot/ (the code
# before has none; linking it there costs nothing).
read -r -a libs <<<"$(pkg-config --cflags --libs cairomm-1.0 libjpeg libpng)"
g++ "${flags[@]}" -DBRISVANE_BENCH_BEFORE -I"$out/before" bench/jpeg/JpegBench.cc \
  "$out"/before/snapshot/*.cc "${libs[@]}" -o "$out/jpeg_bench_before"
g++ "${flags[@]}" -I. bench/jpeg/JpegBench.cc snapshot/*.cc "${libs[@]}" -o "$out/jpeg_bench_after"

echo "SnapshotToJpeg, quality 85, best of $repetitions; before = $(git rev-parse --short "$base"), after = working tree"
for height in "${heights[@]}"; do
  for code in before after; do
    "$out/jpeg_bench_$code" "$width" "$height" "$repetitions" || true
  done
done

# The reference encoder on the same pixels: its time, and whether our bytes
# are its bytes (the fnv column).
cjpeg="$(command -v cjpeg || true)"
if [ -z "$cjpeg" ]; then
  echo "cjpeg not found: no comparison"
  exit 0
fi
ppm="$(mktemp /tmp/brisvane-jpeg-bench-XXXXXX.ppm)"
jpg="${ppm%.ppm}.jpg"
trap 'rm -f "$ppm" "$jpg"' EXIT
for height in "${heights[@]}"; do
  "$out/jpeg_bench_after" --ppm "$width" "$height" "$ppm"
  best=0
  for _ in $(seq "$repetitions"); do
    start=$(date +%s%N)
    "$cjpeg" -dct float -baseline -quality 85 -outfile "$jpg" "$ppm"
    ns=$(($(date +%s%N) - start))
    if [ "$best" = 0 ] || [ "$ns" -lt "$best" ]; then best=$ns; fi
  done
  fnv=$("$out/jpeg_bench_after" --fnv "$jpg")
  printf 'cjpeg  %5d x %-5d %2d.%03d s best (encoding a PPM file)  %8d bytes  fnv %s\n' \
    "$width" "$height" $((best / 1000000000)) $((best / 1000000 % 1000)) "$(stat -c %s "$jpg")" "$fnv"
done
