#!/bin/bash
# Calls of the tool through one engine of the guest: a call's output and status, and every
# verdict that the control group's files give, each named on stderr; then whether the engine
# holds any container of the tool's label (the guest is this run's own: nothing else starts one).
#   engine-calls.sh ENGINE SSH TOOL CLIENT MEMORY
# ENGINE names the engine in the output, SSH reaches the guest as the user the calls run as,
# TOOL is the tool's command there, CLIENT the engine's client the tool was built for, MEMORY the
# memory total (MiB) the tool was built with. Prints "ok: ..." per call; ends non-zero when any
# call did not end as it should.
set -euo pipefail
engine=$1 ssh=$2 tool=$3 client=$4 memory=$5
memory_line="memory limit exceeded: $memory MiB in total"
failed=0

# call NAME STATUS STDERR_PART STDIN STDOUT SOURCE: one call of SOURCE with STDIN, which must end
# with STATUS, print STDOUT (unless "-") and have STDERR_PART in its stderr.
call() {
  local name=$1 want_status=$2 want_err=$3 input=$4 want_out=$5 source=$6 status=0 result
  $ssh "mkdir -p call && cat > call/$name.cpp" <<<"$source"
  result=$($ssh "cd call && printf %s '$input' | timeout 120 $tool $name.cpp 2>$name.err; echo \"status \$?\"; cat $name.err")
  local out=${result%%status *} rest=${result##*status }
  status=${rest%%$'\n'*}
  local err=${rest#*$'\n'}
  [ "$rest" = "$status" ] && err=""
  if [ "$status" != "$want_status" ] || [[ $err != *"$want_err"* ]] ||
    { [ "$want_out" != - ] && [ "$out" != "$want_out" ]; }; then
    echo "FAILED $engine: $name: status $status (want $want_status), stdout: ${out:0:200}, stderr: ${err:0:400}" >&2
    failed=1
  else
    echo "ok: $engine: $name"
  fi
}

call output 0 "" 'v2' $'hello, v2\n' '#include <iostream>
#include <string>
int main() { std::string s; std::cin >> s; std::cout << "hello, " << s << "\n"; }'
call memory_total 137 "$memory_line" "" - '#include <cstring>
int main() { for (;;) std::memset(new char[1 << 20], 1, 1 << 20); }'
# Each child 40 % of the total: only the kernel's count of them together can stop them.
call memory_total_of_processes_together 137 "$memory_line" "" - "#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <vector>
int main() {
  for (int i = 0; i < 4; ++i)
    if (fork() == 0) { std::vector<char> block($((memory * 2 / 5))ul << 20, 1); sleep(15); std::printf(\"%d\", block[9]); _exit(0); }
  while (wait(nullptr) > 0) {}
}"
call single_request_over_the_total 5 "$memory_line" "" - '#include <cstdlib>
int main() { return std::malloc(100ul << 30) == nullptr ? 5 : 0; }'
call process_total 1 "process limit exceeded: 72 processes in total" "" - '#include <unistd.h>
int main() { for (int i = 0; i < 200; ++i) if (fork() < 0) return 1; pause(); }'
# Processes rather than threads: <thread> alone took the emulated compiler near its 20 s of CPU.
call cpu_time 152 "time limit exceeded: 10 s of CPU" "" - '#include <unistd.h>
int main() {
  for (int i = 0; i < 3; ++i) if (fork() == 0) break;
  for (volatile long j = 0;;) j = j + 1;
}'
call wall_time 137 "time limit exceeded: 20 s of wall time" "" - '#include <unistd.h>
int main() { for (;;) pause(); }'
call file_size 153 "file size limit exceeded: 64 MiB" "" - '#include <cstdio>
int main() { static char b[1 << 16]; FILE* f = std::fopen("endless", "w"); for (;;) std::fwrite(b, 1, sizeof b, f); }'

left=$($ssh "$client ps -aq --filter label=docker-trelvik")
if [ -n "$left" ]; then
  echo "FAILED $engine: containers of the calls left: $left" >&2
  failed=1
fi
exit "$failed"
