#!/usr/bin/env bash
# Builds Brisvane (and its command-line tool, brisvane-capture) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBRISVANE_TESTS=OFF >/dev/null
cmake --build build --parallel "$(nproc)" --target brisvane brisvane-capture
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'EOF'
run.sh: built, but there is no display for Brisvane's window (neither DISPLAY
nor WAYLAND_DISPLAY is set). Run it in a desktop session, or over ssh -X
(X11 forwarding). Without a window, the command-line tool saves a page the
same way, on an X server of its own:
  build/app/brisvane-capture https://example.org/ page.jpg
  build/app/brisvane-capture --help
EOF
  exit 1
fi
exec build/app/brisvane
