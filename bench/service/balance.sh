#!/usr/bin/env bash
# Three capture services behind a load balancer beside one.
#   sudo bench/service/balance.sh [build-dir]    (JOBS=4, CLIENTS=24, RUNS=3, PAGES=100, ROUNDS=2)
#
# Three hosts are network namespaces on a bridge of the script's own (as
# bench/cluster/run.sh makes them), each running build/app/brisvane-capture
# --serve on its own address (port 8080) with --jobs JOBS, its own Xvfb and a
# token, as a service beyond loopback must have. A controller namespace on
# the same bridge serves the Python manual over HTTP, runs Debian's HAProxy
# (leastconn, /healthz checks, JOBS connections a service at most, the rest
# queued in HAProxy) and the clients (bench/service/load.js, CLIENTS at
# once, the token sent through). The pages' host is docs.test, which the
# services' test name map gives the controller's address: their guard stays
# on. For each run, HAProxy with one service, then with all three, the same
# 100 pages ROUNDS times over after a warm-up: requests per second, median and 99th-percentile
# latency, and the ratio of three to one.
#
# Only addresses of the script's own namespaces and loopback are used.
# Everything it makes is removed when it ends, also on failure or Ctrl-C.
# Needs root; a few minutes; not run by the tests.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here/../.."
build=${1:-build}
jobs=${JOBS:-4}
clients=${CLIENTS:-24}
runs=${RUNS:-3}
pages=${PAGES:-100}
rounds=${ROUNDS:-2}

exec 3>&2
fail() { echo "FAIL: $*" >&3; exit 1; }
step() { echo "== $(date +%T) $*" >&2; }
[ "$(id -u)" -eq 0 ] || fail "needs root (network namespaces)"

scripts/deps.sh iproute2 python3 python3-doc xvfb curl
if ! command -v haproxy >/dev/null; then
  # Installed, not started: no service of the package may run on this
  # machine's network.
  guard=/usr/sbin/policy-rc.d
  made_guard=
  if [ ! -e "$guard" ]; then
    printf '#!/bin/sh\nexit 101\n' >"$guard"
    chmod 755 "$guard"
    made_guard=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends haproxy >/dev/null || true
  [ -n "$made_guard" ] && rm -f "$guard"
  command -v haproxy >/dev/null || fail "haproxy could not be installed"
fi
PEER_TMP=$(mktemp -d "${TMPDIR:-/tmp}/brisvane-balance.XXXXXX")
work=$PEER_TMP
source bench/peer/lib.sh
peer_node_deps

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --parallel 6 --target brisvane-capture >/dev/null
capture=$(realpath "$build/app/brisvane-capture")

tag="bvs$$"
net="10.$((200 + RANDOM % 50)).$((RANDOM % 250))"
ctl="$tag-ctl"
hosts=(h1 h2 h3)
services=() displays=()
cleanup() {
  local status=$? ns pid
  trap - EXIT INT TERM
  # The services end as they should (their X servers and folders with them).
  for pid in "${services[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${services[@]}"; do timeout 15 tail --pid="$pid" -f /dev/null 2>/dev/null || true; done
  for ns in "$ctl" "${hosts[@]/#/$tag-}"; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true
  done
  sleep 0.5
  for ns in "$ctl" "${hosts[@]/#/$tag-}"; do ip netns del "$ns" 2>/dev/null || true; done
  peer_stop "${displays[@]}"
  rm -rf "$work"
  [ "$status" -eq 0 ] || echo "balance run failed (exit $status)" >&3
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

step "three hosts and a controller on $net.0/24"
ip netns add "$ctl"
ip -n "$ctl" link set lo up
ip -n "$ctl" link add br0 type bridge
ip -n "$ctl" addr add "$net.1/24" dev br0
ip -n "$ctl" link set br0 up
for i in 1 2 3; do
  ns="$tag-h$i"
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip link add eth0 netns "$ns" type veth peer name "h$i" netns "$ctl"
  ip -n "$ctl" link set "h$i" master br0 up
  ip -n "$ns" addr add "$net.1$i/24" dev eth0
  ip -n "$ns" link set eth0 up
done

# The pages, from the controller.
site=/usr/share/doc/python3-doc/html
ip netns exec "$ctl" "$PEER_PYTHON" "$PEER_DIR/serve.py" "$site" "$work/port" "$net.1" &
disown  # ended with the namespace
peer_wait_file "$work/port"
port=$(cat "$work/port")
mapfile -t all < <(cd "$site" && find -L . -name '*.html' -not -path './_*' | sed 's|^\./||' | sort)
for ((i = 0; i < pages; i++)); do echo "http://docs.test:$port/${all[i * ${#all[@]} / pages]}"; done >"$work/pages"
echo "$net.1 docs.test" >"$work/hosts"
head -c 24 /dev/urandom | base64 | tr -d '/+=' >"$work/token"
chmod 600 "$work/token"

step "a service on each host, $jobs workers each"
for i in 1 2 3; do
  mkdir -m 700 "$work/h$i"
  # An X server each, started here: the hosts share this machine's /tmp,
  # where the sandboxed web processes find the display's socket, but not
  # its abstract sockets, by which X servers in different network
  # namespaces would each take display 0.
  peer_xvfb
  displays+=("$XVFB_PID")
  ip netns exec "$tag-h$i" env -u XDG_RUNTIME_DIR DISPLAY=":$DISPLAY_NUM" TMPDIR="$work/h$i" \
    BRISVANE_SERVE_TEST_HOSTS="$work/hosts" \
    "$capture" --serve "$net.1$i:8080" --token-file "$work/token" --jobs "$jobs" --quality 85 \
    --timeout 60 --queue 256 2>"$work/h$i.log" &
  services+=($!)
done
for i in 1 2 3; do
  for ((t = 0; t < 600; t++)); do
    ip netns exec "$ctl" curl -fs -o /dev/null "http://$net.1$i:8080/healthz" && break
    sleep 0.1
  done
  ip netns exec "$ctl" curl -fs -o /dev/null "http://$net.1$i:8080/healthz" ||
    fail "service $i never got ready: $(tail -3 "$work/h$i.log")"
done

# HAProxy over the first $1 services; its process id in $balancer.
balancer=
balance() {
  local count=$1 i
  {
    printf 'global\n  maxconn 4096\n'
    printf 'defaults\n  mode http\n  timeout connect 5s\n  timeout client 180s\n'
    printf '  timeout server 180s\n  timeout queue 180s\n'
    printf 'frontend capture\n  bind 127.0.0.1:8000\n  default_backend services\n'
    printf 'backend services\n  balance leastconn\n  option httpchk GET /healthz\n'
    printf '  http-check expect status 200\n'
    for ((i = 1; i <= count; i++)); do
      printf '  server s%d %s.1%d:8080 check inter 1s maxconn %d\n' "$i" "$net" "$i" "$jobs"
    done
  } >"$work/haproxy.cfg"
  ip netns exec "$ctl" haproxy -db -f "$work/haproxy.cfg" 2>"$work/haproxy.log" &
  balancer=$!
  for ((i = 0; i < 100; i++)); do
    ip netns exec "$ctl" curl -fs -o /dev/null http://127.0.0.1:8000/healthz && return 0
    sleep 0.1
  done
  fail "haproxy did not answer: $(tail -3 "$work/haproxy.log")"
}

results="$work/results.tsv"
: >"$results"
for ((run = 1; run <= runs; run++)); do
  order=(1 3)
  ((run % 2)) || order=(3 1)
  for count in "${order[@]}"; do
    balance "$count"
    ip netns exec "$ctl" node "$here/load.js" http://127.0.0.1:8000 "$work/pages" "$clients" \
      --warm "$clients" --rounds "$rounds" --token "$work/token" >"$work/load" 2>"$work/load.err" || true
    kill "$balancer" 2>/dev/null || true
    wait "$balancer" 2>/dev/null || true
    printf '%s\t%s\t%s\n' "$count" "$run" "$(cat "$work/load")" >>"$results"
    echo "  $count service(s), run $run: $(cut -c1-150 "$work/load")" >&2
    grep -h -m3 '^failed' "$work/load.err" | sed 's/^/    /' >&2 || true
  done
done

"$PEER_PYTHON" - "$results" "$jobs" "$clients" <<'EOF'
import json, statistics, sys
rows = [line.rstrip("\n").split("\t", 2) for line in open(sys.argv[1]) if line.strip()]
jobs, clients = sys.argv[2], sys.argv[3]
got = {}
for count, run, load in rows:
    got.setdefault(int(count), []).append(json.loads(load or "{}"))
def med(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None
print(f"\nBehind HAProxy, {jobs} workers a service, {clients} clients (medians of the runs)\n")
print("| services | req/s | median s | p99 s | failed |")
print("|---|---|---|---|---|")
rate = {}
for count in sorted(got):
    loads = got[count]
    rate[count] = med([l.get("rps") for l in loads])
    p50, p99 = med([l.get("p50") for l in loads]), med([l.get("p99") for l in loads])
    failed = sum(l.get("failed", 0) for l in loads)
    print(f"| {count} | {rate[count]:.2f} | {p50:.3f} | {p99:.3f} | {failed} |")
if rate.get(1) and rate.get(3):
    print(f"\nthree services / one: {rate[3] / rate[1]:.2f}")
EOF
