#!/bin/bash
# Where a batch's CPU goes, a source at a time: the judge with its clients (its rusage), the
# containers (the docker control group's cpuacct), dockerd and containerd (their /proc stat), and
# the rest of the machine's busy time (the runtime, its shims, the kernel; anything else running
# counts here too, so run it on a quiet machine). Needs cgroup v1's cpuacct, as this machine has.
#   bash bench/judge_cpu.sh JUDGE SOURCES [JOBS]
# SOURCES trivial sources of 20 tests each, judged once with --jobs JOBS (default: the judge's).
set -euo pipefail
judge=$(realpath "$1") n=$2 jobs=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir twenty
for i in $(seq 0 19); do
  echo "$i" >"twenty/$(printf %02d "$i").in"
  echo "$i" >"twenty/$(printf %02d "$i").ans"
done
srcs=()
for i in $(seq 1 "$n"); do
  printf '#include <cstdio>\n// %d\nint main() { int n; if (std::scanf("%%d", &n) == 1) std::printf("%%d\\n", n); }\n' \
    "$i" >"s$i.cpp"
  srcs+=("s$i.cpp")
done
ticks() { awk '/^cpu /{print $2+$3+$4+$7+$8}' /proc/stat; }   # user nice system irq softirq
pidcpu() { awk '{print $14+$15}' "/proc/$1/stat"; }
dpid=$(pidof dockerd | cut -d' ' -f1); cpid=$(pidof containerd | cut -d' ' -f1)
t0=$(ticks); d0=$(pidcpu "$dpid"); c0=$(pidcpu "$cpid"); g0=$(cat /sys/fs/cgroup/cpuacct/docker/cpuacct.usage)
s0=$(date +%s.%N)
/usr/bin/time -f "%U %S" -o judge.time "$judge" --json ${jobs:+--jobs "$jobs"} twenty "${srcs[@]}" \
  >out.json 2>/dev/null || true
s1=$(date +%s.%N)
sleep 3  # the removals aside
t1=$(ticks); d1=$(pidcpu "$dpid"); c1=$(pidcpu "$cpid"); g1=$(cat /sys/fs/cgroup/cpuacct/docker/cpuacct.usage)
hz=$(getconf CLK_TCK)
python3 - "$n" "$t0" "$t1" "$d0" "$d1" "$c0" "$c1" "$g0" "$g1" "$hz" "$s0" "$s1" <<'P'
import json, sys
if any(s["verdict"] != "AC" for s in json.load(open("out.json"))["submissions"]):
    sys.exit("judge_cpu: a source was not accepted; the figures would be no batch's")
n,t0,t1,d0,d1,c0,c1,g0,g1,hz,s0,s1=sys.argv[1:]
n=int(n); hz=float(hz)
total=(int(t1)-int(t0))/hz
daemons_d=(int(d1)-int(d0))/hz; daemons_c=(int(c1)-int(c0))/hz
cont=(int(g1)-int(g0))/1e9
u,s=open('judge.time').read().split()[-2:]
judge=float(u)+float(s)
rest=total-judge-cont-daemons_d-daemons_c
wall=float(s1)-float(s0)
print(f"{n} sources in {wall:.1f} s = {n/wall*60:.0f}/min; CPU per source: total {total/n*1000:.0f} ms: judge+clients {judge/n*1000:.0f}, containers {cont/n*1000:.0f}, dockerd {daemons_d/n*1000:.0f}, containerd {daemons_c/n*1000:.0f}, the rest (shims, runc, kernel) {rest/n*1000:.0f}")
P
