#!/usr/bin/env bash
# Builds Brisvane with its tests and runs every test on a virtual display of
# its own (never the user's), with a home, a temporary folder and a runtime
# folder of their own. The tests leave nothing behind: each of the three
# must be empty afterwards, else the run fails and says what is left.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --tests
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBRISVANE_TESTS=ON >/dev/null
cmake --build build --parallel "$(nproc)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 0700 "$scratch/home" "$scratch/tmp" "$scratch/run"
status=0
env -u XDG_CONFIG_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME \
  HOME="$scratch/home" TMPDIR="$scratch/tmp" XDG_RUNTIME_DIR="$scratch/run" \
  scripts/with-display.sh \
  ctest --test-dir build --output-on-failure --timeout 600 -j "${CTEST_JOBS:-4}" || status=$?

left=$(cd "$scratch" && find home tmp run -mindepth 1 | sort | head -50)
if [ -n "$left" ]; then
  echo "test.sh: the tests left this behind (home: HOME, tmp: TMPDIR, run: XDG_RUNTIME_DIR):" >&2
  echo "$left" >&2
  [ "$status" -ne 0 ] || status=1
fi
exit "$status"
