#!/usr/bin/env bash
# Runs a test program on an X server of its own that has little memory, so
# that the server refuses large pixmaps as a real one can.
#   limited_x_server.sh KILOBYTES PROGRAM [ARGS...]
set -euo pipefail
limit="$1"
shift
fifo="$(mktemp -u)"
mkfifo "$fifo"
(
  ulimit -v "$limit"
  exec Xvfb -displayfd 7 -screen 0 640x480x24 -dpi 96 -nolisten tcp 7>"$fifo" 2>/dev/null
) &
server=$!
trap 'kill "$server" 2>/dev/null || true; rm -f "$fifo"' EXIT
read -r display <"$fifo"
DISPLAY=":$display" "$@"
