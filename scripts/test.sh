#!/usr/bin/env bash
# Builds Brisvane with its tests and runs every test on a virtual display of
# its own (never the user's).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --tests
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBRISVANE_TESTS=ON >/dev/null
cmake --build build --parallel "$(nproc)"
exec scripts/with-display.sh \
  ctest --test-dir build --output-on-failure --timeout 600 -j "${CTEST_JOBS:-4}"
