#!/bin/bash
# The tool against an engine on "another machine": this machine's engine behind an sshd on a
# spare loopback port (key only), reached in each way the README names, and a batch spread over
# two engines with GNU parallel.
#   remote-engine.sh TOOL
set -euo pipefail
tool=$(realpath "$1")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
image=ferrowin/build-essential
# shellcheck source=../scripts/loopback-sshd.sh
. "$here/../scripts/loopback-sshd.sh"

loopback_workdir
export DOCKER_CONFIG=$work/docker-config

cd "$work"
cp "$here/../docker-trelvik/trelvik.sh" .
cat >greeter.cpp <<'CPP'
#include <iostream>
#include <string>
int main() {
  std::string name;
  std::getline(std::cin, name);
  std::cout << "hello, " << name << "\n";
  return 3;
}
CPP

failed=0
containers() { docker ps -aq --filter "ancestor=$image"; }
# call WAY ENV...: one call through WAY, checked for output, status and what it left.
call() {
  local way=$1
  shift
  local status=0 out
  out=$(echo "$way" | env "$@" "$tool" greeter.cpp 2>"$work/err") || status=$?
  if [ "$out" != "hello, $way" ] || [ "$status" != 3 ] || [ -s "$work/err" ]; then
    echo "FAILED $way: status $status, output '$out', stderr: $(<"$work/err")" >&2
    failed=1
  elif [ -n "$(containers)" ]; then
    echo "FAILED $way: a container was left" >&2
    failed=1
  else
    echo "ok: $way"
  fi
}

call ssh DOCKER_HOST=ssh://trelvik-remote
call ssh-shared DOCKER_HOST=ssh://trelvik-remote TRELVIK_SSH_CONFIG=ssh_config_shared
docker context create trelvik-remote --docker host=ssh://trelvik-remote >/dev/null
call context DOCKER_CONTEXT=trelvik-remote
loopback_forward_engine "$work/sshd"
call forwarded-socket DOCKER_HOST="unix://$work/sshd/engine.sock"

# A batch over two engines, the local one and the remote one, one engine per job slot.
if ! command -v parallel >/dev/null; then
  echo "installing parallel" >&2
  apt-get update -q >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y -q parallel >&2
fi
mkdir batch
for i in 1 2 3 4 5 6; do
  mkdir "batch/s$i"
  cp trelvik.sh "batch/s$i/"
  printf '#include <cstdio>\nint main() { std::puts("source %d"); return %d; }\n' "$i" "$i" \
    >"batch/s$i/main.cpp"
done
printf '%s\n' unix:///var/run/docker.sock "unix://$work/sshd/engine.sock" >engines
(cd batch && parallel --will-cite -j 2 \
  'cd {//} && DOCKER_HOST=$(sed -n {%}p ../../engines) '"'$tool'"' {/} </dev/null >{/}.out 2>{/}.err; echo $? >{/}.status' \
  ::: */main.cpp)
for i in 1 2 3 4 5 6; do
  if [ "$(<"batch/s$i/main.cpp.out")" != "source $i" ] || [ "$(<"batch/s$i/main.cpp.status")" != "$i" ] ||
     [ -s "batch/s$i/main.cpp.err" ]; then
    echo "FAILED batch source $i: $(cat "batch/s$i"/main.cpp.*)" >&2
    failed=1
  fi
done
[ "$failed" = 1 ] || echo "ok: a batch of 6 over two engines"
[ -z "$(containers)" ] || { echo "FAILED: the batch left containers" >&2; failed=1; }
exit "$failed"
