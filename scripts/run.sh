#!/usr/bin/env bash
# Builds Brisvane (and its command-line tool, brisvane-capture) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBRISVANE_TESTS=OFF >/dev/null
cmake --build build --parallel "$(nproc)" --target brisvane brisvane-capture
exec build/app/brisvane
