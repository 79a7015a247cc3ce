#!/usr/bin/env bash
# A list saved by GNU parallel over three ssh hosts, each with the Debian
# package installed, one host lost part way, and the run resumed.
#   sudo bench/cluster/run.sh [build-dir | PACKAGE.deb]     (PAGES=300, JOBS=2)
#
# The hosts are network namespaces on a bridge of the script's own, each
# with its own root (an overlay of this machine's, in a mount namespace of
# its own) into which the package (made from build-dir, or the one given)
# and Debian's openssh-server are installed with dpkg and apt, and its own
# sshd, with keys the script makes. The controller is a namespace on the
# same bridge: it serves PAGES pages of Debian's python3-doc (each under
# 400 KB of HTML, so that one JPEG holds it) over HTTP and
# runs GNU parallel. The images go to a folder all hosts share.
#
#   1. pages per second with 1, 2 and 3 hosts: the good lines, one shard a
#      host (--shard {}/K), JOBS pages at once on each;
#   2. the whole list (good lines and a few bad ones) in 6 shards over the
#      three hosts with --joblog and --retries 2, brisvane-capture with
#      --skip-existing --retries 1 --report; part way, one of host 2's
#      workers is killed (SIGKILL), then its sshd, and the host goes down;
#   3. the same command again with --resume-failed on hosts 1 and 3;
#   4. checks: every good line's image there and whole, none written twice,
#      no half-written file left, every bad line reported once in the
#      shards' last reports, and those reports joined give every line once.
#
# Only addresses of the script's own namespaces and loopback are used.
# Everything it makes (namespaces, bridge, sshd and every other process in
# them, keys, folders) is removed when it ends, also on failure or Ctrl-C.
# Needs root and a few minutes; not run by the tests.
set -euo pipefail
cd "$(dirname "$0")/../.."
source=${1:-build}
pages=${PAGES:-300}
jobs=${JOBS:-2}

exec 3>&2  # the script's own standard error, for the trap's words
fail() { echo "FAIL: $*" >&3; exit 1; }
step() { echo "== $(date +%T) $*"; }
[ "$(id -u)" -eq 0 ] || fail "needs root (network and mount namespaces, sshd)"

scripts/deps.sh parallel openssh-client iproute2 util-linux python3 python3-pil python3-doc \
  dpkg-dev file xvfb

# Names of this run's own, so that two runs (or another engineer's) never
# meet: the namespaces carry the script's process id, the bridge's subnet
# is drawn at random from 10.200-249.x.0/24.
tag="bvc$$"
net="10.$((200 + RANDOM % 50)).$((RANDOM % 250))"
ctl="$tag-ctl"
hosts=(h1 h2 h3)
work=$(mktemp -d "${TMPDIR:-/var/tmp}/brisvane-cluster.XXXXXX")
server= starters=()

# Every process in our namespaces goes (the sshd of each host, whatever it
# started, the HTTP server, parallel), then the namespaces, whose veths and
# bridge go with them; a host's overlay is in its own mount namespace and
# goes with its last process. Then the folder.
cleanup() {
  local status=$? ns pid
  trap - EXIT INT TERM
  for ns in "$ctl" "${hosts[@]/#/$tag-}"; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -KILL 2>/dev/null || true
  done
  for pid in $server "${starters[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in $server "${starters[@]}"; do wait "$pid" 2>/dev/null || true; done
  for ns in "$ctl" "${hosts[@]/#/$tag-}"; do ip netns del "$ns" 2>/dev/null || true; done
  # A mount left behind would keep the folder; never cross into one.
  if grep -qF " $work/" /proc/self/mountinfo; then
    echo "left mounted under $work, not removed" >&3
  else
    rm -rf "$work"
  fi
  [ "$status" -eq 0 ] || echo "cluster run failed (exit $status)" >&3
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- the package ---------------------------------------------------------------
if [[ $source == *.deb ]]; then
  package=$(realpath "$source")
else
  step "making the package from $source"
  cmake -S . -B "$source" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$source" --parallel "$(nproc)" --target package >"$work/package.log" 2>&1 ||
    fail "the package could not be made: $(tail -5 "$work/package.log")"
  package=$(ls -t "$source"/brisvane_*_amd64.deb | head -1)
fi
[ -f "$package" ] || fail "no package at $package"
echo "package: $(basename "$package")"

# --- keys ----------------------------------------------------------------------
# Thrown away with the folder: a client key for the controller, a host key
# a host, and the known-hosts file that lets the client check them.
mkdir -p "$work/keys" "$work/srv/shots" "$work/ctl-home/.parallel"
chmod 700 "$work/keys"
ssh-keygen -q -t ed25519 -N '' -C "brisvane cluster bench" -f "$work/keys/client"
: >"$work/keys/known_hosts"
for i in 1 2 3; do
  ssh-keygen -q -t ed25519 -N '' -C "h$i" -f "$work/keys/h$i"
  echo "$net.1$i $(cut -d' ' -f1-2 "$work/keys/h$i.pub")" >>"$work/keys/known_hosts"
done
touch "$work/ctl-home/.parallel/will-cite"

# --- the network ---------------------------------------------------------------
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
  # Made in the namespaces themselves: no name of ours in this machine's.
  ip link add eth0 netns "$ns" type veth peer name "h$i" netns "$ctl"
  ip -n "$ctl" link set "h$i" master br0 up
  ip -n "$ns" addr add "$net.1$i/24" dev eth0
  ip -n "$ns" link set eth0 up
done

# --- the hosts -----------------------------------------------------------------
# Each host runs in a mount namespace of its own whose root is an overlay
# of this machine's, its changes in work/hN/upper: apt and dpkg install
# there (before the host joins its network namespace, while the archive can
# be reached), and sshd runs chrooted in it. The shared folder is /srv.
cat >"$work/host.sh" <<'EOF'
set -euo pipefail
i=$1 work=$2 net=$3 ns=$4 package=$5
layers=$work/h$i root=$work/h$i/root
mkdir -p "$layers"
mount --make-rprivate /
# The host's changes in memory: a layer apart from the root it lies over.
mount -t tmpfs tmpfs "$layers"
mkdir -p "$layers/upper" "$layers/over" "$root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$layers/upper,workdir=$layers/over" "$root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --rbind /sys "$root/sys"
mount -t tmpfs tmpfs "$root/tmp"
mount -t tmpfs tmpfs "$root/run"
mkdir -p "$root/srv" "$root/run/sshd"
mount --bind "$work/srv" "$root/srv"
# No service of the packages may start on this machine's network.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
cp "$package" "$root/tmp/brisvane.deb"
chroot "$root" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  openssh-server /tmp/brisvane.deb >"$work/h$i.install.log" 2>&1
rm -f "$root/usr/sbin/policy-rc.d"
install -m 600 "$work/keys/h$i" "$root/etc/ssh/bvc_host_key"
install -m 600 "$work/keys/client.pub" "$root/etc/ssh/bvc_authorized_keys"
cat >"$root/etc/ssh/bvc_sshd_config" <<CONF
ListenAddress $net.1$i
HostKey /etc/ssh/bvc_host_key
AuthorizedKeysFile /etc/ssh/bvc_authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PidFile /run/bvc_sshd.pid
CONF
echo ready >"$work/h$i.ready"
exec nsenter --net="/run/netns/$ns" chroot "$root" /usr/sbin/sshd -D -e -f /etc/ssh/bvc_sshd_config \
  2>>"$work/h$i.sshd.log"
EOF
step "installing $(basename "$package") and openssh-server on the hosts"
for i in 1 2 3; do
  unshare -m bash "$work/host.sh" "$i" "$work" "$net" "$tag-h$i" "$package" \
    >"$work/h$i.log" 2>&1 &
  starters+=($!)
done
for i in 1 2 3; do
  for ((t = 0; t < 600; t++)); do
    [ -e "$work/h$i.ready" ] && break
    kill -0 "${starters[i - 1]}" 2>/dev/null ||
      fail "host $i could not be set up: $(tail -5 "$work/h$i.log" "$work/h$i.install.log" 2>/dev/null)"
    sleep 0.5
  done
  [ -e "$work/h$i.ready" ] || fail "host $i took too long to set up"
done

ssh_command="ssh -i $work/keys/client -o UserKnownHostsFile=$work/keys/known_hosts \
-o StrictHostKeyChecking=yes -o BatchMode=yes -o ConnectTimeout=5"
# On the controller, with a home of its own for parallel's notes.
on_ctl() { ip netns exec "$ctl" env HOME="$work/ctl-home" "$@"; }
for i in 1 2 3; do
  for ((t = 0; t < 40; t++)); do
    on_ctl $ssh_command "root@$net.1$i" true 2>/dev/null && break
    sleep 0.25
  done
  version=$(on_ctl $ssh_command "root@$net.1$i" brisvane-capture --version) ||
    fail "no ssh to host $i: $(tail -3 "$work/h$i.sshd.log")"
  installed=$(on_ctl $ssh_command "root@$net.1$i" "dpkg-query -W -f='\${Package} \${Version}' brisvane")
  echo "host $i ($net.1$i): $version, package $installed"
done

# --- the pages -----------------------------------------------------------------
site=/usr/share/doc/python3-doc/html
portfile=$work/port
ip netns exec "$ctl" /usr/bin/python3 bench/peer/serve.py "$site" "$portfile" "$net.1" &
server=$!
for ((t = 0; t < 200; t++)); do [ -s "$portfile" ] && break; sleep 0.05; done
[ -s "$portfile" ] || fail "the HTTP server did not start"
port=$(cat "$portfile")
# Pages of under 400 KB of HTML: the few larger ones include every page too
# tall for one JPEG (the full index, the built-in types), which no try saves.
mapfile -t all < <(cd "$site" && find -L . -name '*.html' -not -path './_*' -size -400k |
  sed 's|^\./||' | sort)
[ "${#all[@]}" -ge "$pages" ] || fail "only ${#all[@]} pages in $site"
# The good lines, every k-th page of the manual; the whole list has a bad
# line after every 50th.
: >"$work/srv/good.txt"
: >"$work/srv/list.txt"
for ((i = 0; i < pages; i++)); do
  line=$(printf 'http://%s.1:%s/%s\t/srv/shots/%03d.jpg' "$net" "$port" "${all[i * ${#all[@]} / pages]}" "$i")
  echo "$line" >>"$work/srv/good.txt"
  echo "$line" >>"$work/srv/list.txt"
  ((i % 50 == 49)) && echo "a bad line after page $i, with no tab" >>"$work/srv/list.txt"
done
bad=$(grep -vc $'\t' "$work/srv/list.txt" || true)
echo "list: $pages pages and $bad bad lines"

# A web process that crashes now and then (seen here once in a few hundred
# pages) costs nothing but a try again.
capture="brisvane-capture --jobs $jobs --retries 1 --quality 85 --width 1280 --timeout 60"

# --- 1. pages per second with 1, 2 and 3 hosts ----------------------------------
declare -A rate
for count in 1 2 3; do
  rm -rf "$work/srv/shots" && mkdir "$work/srv/shots"
  logins=$(for ((i = 1; i <= count; i++)); do printf '1/root@%s.1%s,' "$net" "$i"; done)
  step "the good lines over $count host(s)"
  started=$(date +%s.%N)
  on_ctl parallel --ssh "$ssh_command" -S "${logins%,}" --halt never \
    "$capture --shard {}/$count --list /srv/good.txt" ::: $(seq "$count") ||
    fail "the good lines failed over $count host(s)"
  seconds=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN {printf "%.2f", b - a}')
  written=$(find "$work/srv/shots" -name '*.jpg' | wc -l)
  [ "$written" -eq "$pages" ] || fail "$written images of $pages over $count host(s)"
  rate[$count]=$(awk -v p="$pages" -v s="$seconds" 'BEGIN {printf "%.2f", p / s}')
  printf '%d host(s): %d pages in %.1f s, %s pages/s\n' "$count" "$pages" "$seconds" "${rate[$count]}"
done

# --- 2. the whole list, a host lost part way -------------------------------------
rm -rf "$work/srv/shots" && mkdir "$work/srv/shots"
# The same command in both runs, as --resume-failed asks; the report's name
# carries the remote shell's process id, so that no try's report overwrites
# another's.
run="$capture --skip-existing --shard {}/6 --report /srv/shots/report-{}-\$\$.jsonl --list /srv/list.txt"
step "the whole list in 6 shards over 3 hosts; host 2 goes down part way"
on_ctl parallel --ssh "$ssh_command" -S "1/root@$net.11,1/root@$net.12,1/root@$net.13" \
  --joblog "$work/joblog" --retries 2 --halt never "$run" ::: 1 2 3 4 5 6 \
  >"$work/run1.out" 2>"$work/run1.err" &
first=$!
h2="$tag-h2"
pids_of() {  # the processes of host 2 whose command line has $1
  local pid cmd
  for pid in $(ip netns pids "$h2"); do
    cmd=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || continue
    [[ $cmd == *"$1"* ]] && echo "$pid"
  done
  true
}
# Part way: a quarter of the images written, and host 2 at work.
worker=
for ((t = 0; t < 1200; t++)); do
  if [ "$(find "$work/srv/shots" -name '*.jpg' | wc -l)" -ge $((pages / 4)) ]; then
    worker=$(pids_of '--as-worker')
    worker=${worker%%$'\n'*}
    [ -n "$worker" ] && break
  fi
  sleep 0.25
done
[ -n "$worker" ] || fail "host 2 had no worker at work"
echo "killing host 2's worker $worker (SIGKILL), then its sshd"
kill -KILL "$worker"
sleep 2
pids_of sshd | xargs -r kill -KILL
# Without its sshd the host is gone: what it still ran ends as a host's
# processes end when it shuts down.
sleep 1
ip netns pids "$h2" | xargs -r kill -TERM 2>/dev/null || true
status=0
wait "$first" || status=$?
echo "first run: parallel's exit $status ($status jobs failed at the end); its joblog:"
cut -f1,2,4,7 "$work/joblog" | sed 's/^/  /'
echo "what brisvane-capture told:"
grep -h -e '^/srv/list.txt:' -e '^brisvane-capture:' "$work/run1.err" | sed 's/^/  /' | cut -c1-160 || true

# --- 3. resumed --------------------------------------------------------------------
step "resumed with --resume-failed on hosts 1 and 3"
status=0
on_ctl parallel --ssh "$ssh_command" -S "1/root@$net.11,1/root@$net.13" \
  --joblog "$work/joblog" --resume-failed --retries 2 --halt never "$run" ::: 1 2 3 4 5 6 \
  >"$work/run2.out" 2>"$work/run2.err" || status=$?
echo "resumed run: parallel's exit $status; the joblog now:"
cut -f1,2,4,7 "$work/joblog" | sed 's/^/  /'
echo "what brisvane-capture told:"
grep -h -e '^/srv/list.txt:' -e '^brisvane-capture:' "$work/run2.err" | sed 's/^/  /' | cut -c1-160 || true

# --- 4. checks ---------------------------------------------------------------------
step "checks"
/usr/bin/python3 bench/cluster/check.py "$work/srv/list.txt" "$work/srv/shots" /srv/shots
echo
echo "pages/s with 1, 2, 3 hosts ($jobs pages at once on each, all on this one machine):" \
  "${rate[1]}, ${rate[2]}, ${rate[3]}"
