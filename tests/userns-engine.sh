#!/bin/bash
# A call against a second engine that maps its containers' users into a user namespace
# (dockerd --userns-remap=default), as hosts that harden their engine run it.
#   userns-engine.sh TOOL
# The second engine has its own socket, data root, exec root, pid file and bridge, so the
# first engine and its network are left alone. It gets the image from the first engine, and is
# stopped, by its own process id, and removed at the end.
set -euo pipefail
tool=$(realpath "$1")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
image=${2:?usage: userns-engine.sh TOOL IMAGE}

if [ "$(id -u)" != 0 ] || ! command -v dockerd >/dev/null; then
  echo "skipped: needs root and dockerd" >&2
  exit 77
fi

if ! command -v ip >/dev/null; then
  echo "installing iproute2" >&2
  apt-get update -q >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y -q iproute2 >&2
fi

work=$(mktemp -d)
chmod 755 "$work"  # the remapped root must reach the data root
bridge=trelvik-ns$$
daemon=""
cleanup() {
  if [ -n "$daemon" ] && kill "$daemon" 2>/dev/null; then
    for _ in $(seq 100); do kill -0 "$daemon" 2>/dev/null || break; sleep 0.2; done
  fi
  ip link del "$bridge" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A bridge of its own, with an address on it alone: the calls' containers have no network.
ip link add "$bridge" type bridge
ip addr add 10.254.$(($$ % 250)).1/24 dev "$bridge"
ip link set "$bridge" up

socket=$work/docker.sock
setsid dockerd --userns-remap=default --host "unix://$socket" --data-root "$work/data" \
  --exec-root "$work/exec" --pidfile "$work/docker.pid" --bridge "$bridge" \
  --iptables=false --ip6tables=false --ip-masq=false </dev/null >"$work/dockerd.log" 2>&1 &
daemon=$!
for _ in $(seq 120); do
  if docker -H "unix://$socket" info >/dev/null 2>&1; then break; fi
  sleep 0.5
done
if ! docker -H "unix://$socket" info 2>/dev/null | grep -q userns; then
  echo "the second engine did not come up with user namespaces; its log:" >&2
  tail -n 20 "$work/dockerd.log" >&2
  exit 1
fi
docker save "$image" | docker -H "unix://$socket" load -q >/dev/null

cd "$work"
cp "$here/../docker-trelvik/trelvik.sh" .
cat >prog.cpp <<'CPP'
#include <iostream>
#include <string>
#include <unistd.h>
int main() {
  std::string name;
  std::cin >> name;
  std::cout << "hello, " << name << " from " << getuid() << "\n";
  return 3;
}
CPP
status=0
out=$(echo remapped | DOCKER_HOST="unix://$socket" "$tool" prog.cpp 2>"$work/err") || status=$?
err=$(<"$work/err")
left=$(docker -H "unix://$socket" ps -aq)
failed=0
# The call's own sandbox user id, one of the range the tool hands out.
uid=${out##* from }
[[ $out == "hello, remapped from "* ]] && ((uid >= 60706 && uid <= 61183)) ||
  { echo "output: '$out'" >&2; failed=1; }
[ "$status" = 3 ] || { echo "status: $status" >&2; failed=1; }
[ -z "$err" ] || { echo "stderr: $err" >&2; failed=1; }
[ -z "$left" ] || { echo "containers left: $left" >&2; failed=1; }
if [ "$failed" = 0 ]; then echo "a call under --userns-remap=default works"; fi
exit "$failed"
