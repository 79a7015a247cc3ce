#!/usr/bin/env bash
# Builds Brisvane with its tests and runs every test, under a virtual display
# when none is set.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --tests
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBRISVANE_TESTS=ON >/dev/null
cmake --build build --parallel "$(nproc)"

run_ctest=(ctest --test-dir build --output-on-failure --timeout 600 -j "${CTEST_JOBS:-4}")
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "${run_ctest[@]}"
fi
exec "${run_ctest[@]}"
