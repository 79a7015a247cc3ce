#!/usr/bin/env bash
# Builds and runs the JPEG encoding benchmark.
#   bench/jpeg/run.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel "$(nproc)" --target jpeg_bench
exec "$build/bench/jpeg/jpeg_bench" "$(command -v cjpeg || echo /usr/bin/cjpeg)"
