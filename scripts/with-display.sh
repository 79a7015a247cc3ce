#!/usr/bin/env bash
# Runs a command on a virtual display of its own (Xvfb at 96 dpi), whatever
# display the user has: windows then never pop up on the user's screen, and
# tests that need the keyboard focus never fight the user for it. The X
# server picks a free display number itself (-displayfd), so runs side by
# side cannot race for one.
# Usage: scripts/with-display.sh COMMAND [ARG...]
set -euo pipefail

fifo_dir=$(mktemp -d)
trap 'rm -rf "$fifo_dir"' EXIT
mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 -dpi 96 3>"$fifo_dir/display" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$fifo_dir"' EXIT
if ! read -r -t 30 number <"$fifo_dir/display"; then
  echo "with-display: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$number"
unset WAYLAND_DISPLAY
status=0
"$@" || status=$?
exit "$status"
