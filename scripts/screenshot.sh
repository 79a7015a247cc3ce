#!/usr/bin/env bash
# Takes docs/screenshot.png: Brisvane's main window as it starts, on a
# virtual display of its own (Xvfb, 96 dpi). Builds the program if needed.
set -euo pipefail
cd "$(dirname "$0")/.."
out=docs/screenshot.png

if [ "${1:-}" != "--on-display" ]; then
  # What the picture is taken with, besides what the program needs.
  scripts/deps.sh xvfb xauth xdotool imagemagick
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBRISVANE_TESTS=OFF >/dev/null
  cmake --build build --parallel "$(nproc)" --target brisvane
  exec xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" "$0" --on-display
fi

# On the virtual display: start the program, wait for its window, grab it.
build/app/brisvane &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
if ! window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Brisvane _ 01$' | head -n 1) \
    || [ -z "$window" ]; then
  echo "the main window did not appear within 60 s" >&2
  exit 1
fi
# Mapped is not yet drawn: give the first frame a moment.
sleep 1
mkdir -p "$(dirname "$out")"
import -window "$window" "$out"
echo "wrote $out ($(identify -format '%wx%h' "$out"))"
