#!/usr/bin/env bash
# The sweep of brisvane-capture's endings, limits and bad inputs
# (bench/endings/sweep.py): installs what it needs, builds the tool, runs it.
#   bench/endings/run.sh [build-dir] [sweep.py's options: --jobs 3 --repeat 1 --only 1,2 --out FILE]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
[ $# -gt 0 ] && shift
scripts/deps.sh python3 python3-pil xvfb bubblewrap
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel "$(( $(nproc) > 8 ? 8 : $(nproc) ))" --target brisvane-capture >/dev/null
exec /usr/bin/python3 bench/endings/sweep.py --build "$build" "$@"
