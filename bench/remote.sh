#!/bin/bash
# How fast a call reaches an engine on another machine, in each way the README names: this
# machine's engine behind an sshd on a spare loopback port, against the engine reached directly.
# Prints medians of N calls of a hello world, the ways timed in turns; never fails on a timing.
#   bench/remote.sh [N] [TOOL]
set -euo pipefail
runs=${1:-7}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tool=$(realpath "${2:-$here/../build/docker-trelvik}")
# shellcheck source=../scripts/loopback-sshd.sh
. "$here/../scripts/loopback-sshd.sh"

loopback_workdir

cd "$work"
cp "$here/../docker-trelvik/trelvik.sh" .
printf '#include <iostream>\nint main() { int n; std::cin >> n; std::cout << "hello " << n << "\\n"; }\n' >hello.cpp
loopback_forward_engine "$work/sshd"

ways=(local ssh ssh-shared forwarded-socket)
environment_of() {
  case $1 in
    local) echo "DOCKER_HOST=unix:///var/run/docker.sock" ;;
    ssh) echo "DOCKER_HOST=ssh://trelvik-remote" ;;
    ssh-shared) echo "DOCKER_HOST=ssh://trelvik-remote TRELVIK_SSH_CONFIG=ssh_config_shared" ;;
    forwarded-socket) echo "DOCKER_HOST=unix://$work/sshd/engine.sock" ;;
  esac
}
declare -A samples
for round in $(seq 0 "$runs"); do
  for way in "${ways[@]}"; do
    start=$(date +%s.%N)
    # shellcheck disable=SC2046
    out=$(echo "$round" | env $(environment_of "$way") "$tool" hello.cpp 2>/dev/null) || out=failed
    seconds=$(echo "$(date +%s.%N) - $start" | bc)
    if [ "$out" != "hello $round" ]; then echo "failed: $way" >&2; continue; fi
    ((round == 0)) || samples[$way]+="$seconds "  # the first round warms up
  done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
local_median=$(median <<<"${samples[local]}")
echo "| way | seconds (median of $runs) | against local |"
echo "|---|---|---|"
for way in "${ways[@]}"; do
  m=$(median <<<"${samples[$way]}")
  printf '| %s | %.2f | %.2f |\n' "$way" "$m" "$(echo "$m / $local_median" | bc -l)"
done
