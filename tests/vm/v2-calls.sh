#!/bin/bash
# Calls of the tool on the cgroup v2 guest (run through guest.sh run): loads the project's image
# into the guest's engine, copies the tool and its script there, and checks a call's output and
# status and the verdicts that the control group's v2 files give.
#   v2-calls.sh TOOL SCRIPT_DIR IMAGE MEMORY
# TOOL is a build that finds its companion script in SCRIPT_DIR (its TRELVIK_BIN_DIR), where the
# script is put in the guest too, with the memory total MEMORY (its TRELVIK_MEMORY): a small one
# fills in time under emulation.
set -euo pipefail
tool=$1 script_dir=$2 image=$3 memory=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
: "${GUEST_SSH:?run this through guest.sh run}"
echo "loading $image into the guest" >&2
docker save "$image" | $GUEST_SSH docker load -q >/dev/null
$GUEST_SSH 'mkdir -p /root/call' && $GUEST_SSH 'cat > /usr/local/bin/docker-trelvik && chmod 755 /usr/local/bin/docker-trelvik' <"$tool"
$GUEST_SSH "mkdir -p '$script_dir' && cat > '$script_dir/trelvik.sh'" <"$here/../../docker-trelvik/trelvik.sh"

failed=0
# check NAME STATUS STDERR SOURCE: one call of SOURCE in the guest.
check() {
  local name=$1 want_status=$2 want_err=$3 source=$4 status=0 err
  $GUEST_SSH "cat > /root/call/$name.cpp" <<<"$source"
  err=$($GUEST_SSH "cd /root/call && docker-trelvik $name.cpp </dev/null 2>&1 >/dev/null") || status=$?
  if [ "$status" != "$want_status" ] || [[ $err != *"$want_err"* ]]; then
    echo "FAILED $name: status $status, stderr: $err" >&2
    failed=1
  else
    echo "ok: $name"
  fi
}
$GUEST_SSH "cat > /root/call/hello.cpp" <<'CPP'
#include <iostream>
#include <string>
int main() { std::string s; std::cin >> s; std::cout << "hello, " << s << "\n"; }
CPP
out=$($GUEST_SSH 'cd /root/call && echo v2 | docker-trelvik hello.cpp' 2>&1) || true
if [ "$out" = "hello, v2" ]; then echo "ok: a call"; else echo "FAILED a call: $out" >&2; failed=1; fi
check memory 137 "memory limit exceeded: $memory MiB in total" '#include <cstring>
int main() { for (;;) { char* b = new char[1 << 20]; std::memset(b, 1, 1 << 20); } }'
check processes 1 "process limit exceeded: 72 processes in total" '#include <unistd.h>
int main() { for (int i = 0; i < 200; ++i) if (fork() < 0) return 1; pause(); }'
check cpu 152 "time limit exceeded: 10 s of CPU" '#include <thread>
#include <vector>
int main() { std::vector<std::thread> t; for (int i = 0; i < 4; ++i) t.emplace_back([] { for (volatile long j = 0;; j = j + 1) {} }); for (auto& x : t) x.join(); }'
check huge_request 5 "memory limit exceeded: $memory MiB in total" '#include <cstdlib>
int main() { return std::malloc(100ul << 30) == nullptr ? 5 : 0; }'
exit "$failed"
