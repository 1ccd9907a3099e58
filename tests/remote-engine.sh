#!/bin/bash
# The tool against an engine on "another machine": this machine's engine behind an sshd on a
# spare loopback port (key only), reached in each way the README names, and a batch spread over
# two engines with GNU parallel.
#   remote-engine.sh TRACED_TOOL
# TRACED_TOOL is a build of the tool with its trace on: each call's container is taken from it,
# and only those are checked, since other users share the engine.
set -euo pipefail
tool=$(realpath "$1")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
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
# untraced FILE: the tool's standard error in FILE less its trace.
untraced() { grep -v -e '^docker_id: ' -e '^exec: ' "$1" || true; }
# left FILE...: the containers that the traces in FILE... name and that still exist.
left() {
  local id
  for id in $(sed -n 's/^docker_id: //p' "$@"); do
    if docker container inspect "$id" >/dev/null 2>&1; then echo "$id"; fi
  done
}
# call WAY ENV...: one call through WAY, checked for output, status and what it left.
call() {
  local way=$1
  shift
  local status=0 out
  out=$(echo "$way" | env "$@" "$tool" greeter.cpp 2>"$work/err") || status=$?
  if [ "$out" != "hello, $way" ] || [ "$status" != 3 ] || [ -n "$(untraced "$work/err")" ]; then
    echo "FAILED $way: status $status, output '$out', stderr: $(untraced "$work/err")" >&2
    failed=1
  elif ! grep -q '^docker_id: ' "$work/err"; then
    echo "FAILED $way: the trace named no container" >&2
    failed=1
  elif [ -n "$(left "$work/err")" ]; then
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
     [ -n "$(untraced "batch/s$i/main.cpp.err")" ]; then
    echo "FAILED batch source $i: $(cat "batch/s$i"/main.cpp.*)" >&2
    failed=1
  fi
done
[ "$failed" = 1 ] || echo "ok: a batch of 6 over two engines"
[ -z "$(left batch/s*/main.cpp.err)" ] || { echo "FAILED: the batch left containers" >&2; failed=1; }
exit "$failed"
