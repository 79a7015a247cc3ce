#!/usr/bin/env bash
# Builds Brisvane and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBRISVANE_TESTS=OFF >/dev/null
cmake --build build --parallel "$(nproc)" --target brisvane
exec build/app/brisvane
