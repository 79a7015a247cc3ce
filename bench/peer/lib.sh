# shellcheck shell=bash disable=SC2034  # the variables set here are for the caller
# Pieces shared by the side-by-side benchmarks; sourced, not run.
#   peer_deps PACKAGE...      install what is missing (Debian), as scripts/deps.sh does
#   peer_node_deps            node and npm, from Debian when missing
#   peer_node                 npm ci in bench/peer when node_modules is missing
#   peer_xvfb                 start a private Xvfb: sets XVFB_PID and DISPLAY_NUM
#   peer_serve FOLDER         serve FOLDER on 127.0.0.1: sets SERVER_PID and SERVER_PORT
#   peer_stop PID...          end the processes this script started
# Callers set PEER_TMP to a temporary folder of their own first.

PEER_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
PEER_ROOT="$(cd "$PEER_DIR/../.." && pwd)"
# Debian's python3, where python3-pil is installed, whatever python3 PATH finds first.
PEER_PYTHON=/usr/bin/python3

peer_deps() {
  "$PEER_ROOT/scripts/deps.sh" "$@"
}

# Debian's nodejs and npm, unless a node with npm is there already (e.g. NodeSource's,
# whose nodejs package brings npm and conflicts with Debian's).
peer_node_deps() {
  command -v node >/dev/null && command -v npm >/dev/null && return 0
  peer_deps nodejs npm
}

peer_node() {
  [ -d "$PEER_DIR/node_modules/puppeteer-core" ] && return 0
  # puppeteer-core drives the system's chromium; it must not fetch a browser of its own.
  (cd "$PEER_DIR" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
}

# Waits up to 10 s for FILE to hold a line; the servers write it once ready.
peer_wait_file() {
  local file="$1" i
  for ((i = 0; i < 200; i++)); do
    [ -s "$file" ] && return 0
    sleep 0.05
  done
  echo "timed out waiting for $file" >&2
  return 1
}

peer_xvfb() {
  local fdfile
  fdfile="$(mktemp "$PEER_TMP/display.XXXXXX")"
  # -displayfd picks a free display and writes its number once the server is ready.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 3>"$fdfile" 2>/dev/null &
  XVFB_PID=$!
  peer_wait_file "$fdfile"
  DISPLAY_NUM="$(head -n1 "$fdfile")"
}

peer_serve() {
  local portfile="$PEER_TMP/port.$$.$RANDOM"
  "$PEER_PYTHON" "$PEER_DIR/serve.py" "$1" "$portfile" &
  SERVER_PID=$!
  peer_wait_file "$portfile"
  SERVER_PORT="$(head -n1 "$portfile")"
}

peer_stop() {
  local pid
  for pid in "$@"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}

