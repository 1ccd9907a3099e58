#!/bin/bash
# The tool and the judge on the cgroup v2 guest, run through `guest.sh run --disk IMAGE_TAR`:
# installs the guest builds, loads the image into the guest's Docker and the rootless user's
# podman, then runs the end-to-end cases that hold on every host (the verdicts the control
# group's files give, a killed tool's container, hostile calls at once, the judge's verdicts)
# through Docker with runc, Docker with crun and rootless podman; the soak run's short form under
# Docker; and a rootless engine that cannot hold the memory total.
#   v2-suite.sh DOCKER_BUILD PODMAN_BUILD
# DOCKER_BUILD holds docker-trelvik-judge built with TRELVIK_JUDGE_SCRIPT=
# /opt/trelvik-guest/trelvik-judge.sh, the traced tool and judge and the end-to-end test binaries;
# PODMAN_BUILD docker-trelvik built with TRELVIK_BIN_DIR=/opt/trelvik-guest/ and its traced form,
# for /usr/bin/podman, which the same test binaries ask (TRELVIK_TEST_CLIENT). The cases take the
# memory total the builds were made with, the same in both.
set -euo pipefail
docker_build=$1 podman_build=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
project=$(cd "$here/../.." && pwd)
: "${GUEST_SSH:?run this through guest.sh run --disk IMAGE_TAR}"
root=$GUEST_SSH rootless=$GUEST_SSH_ROOTLESS
failed=0
fail() {
  echo "FAILED $*" >&2
  failed=1
}
phase() { echo "== $* ($SECONDS s)"; }

phase "installing the builds, loading the image into Docker and rootless podman"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
tests=$stage/usr/local/libexec/trelvik-tests
install -D -m 755 "$docker_build/docker-trelvik-judge" "$stage/usr/local/bin/docker-trelvik-judge"
install -D -m 755 "$docker_build/tests/docker-trelvik-traced" "$stage/usr/local/bin/docker-trelvik-traced"
install -D -m 755 "$docker_build/tests/docker-trelvik-judge-traced" "$stage/usr/local/bin/docker-trelvik-judge-traced"
install -D -m 755 "$podman_build/docker-trelvik" "$stage/usr/local/bin/podman-trelvik"
install -D -m 755 "$podman_build/tests/docker-trelvik-traced" "$stage/usr/local/bin/podman-trelvik-traced"
install -D -m 755 "$docker_build/tests/e2e_test" "$tests/docker/e2e_test"
install -D -m 755 "$docker_build/tests/e2e_judge_test" "$tests/docker/e2e_judge_test"
install -D -m 644 "$project/docker-trelvik/trelvik.sh" "$stage/opt/trelvik-guest/trelvik.sh"
install -D -m 644 "$project/judge/container/trelvik-judge.sh" "$stage/opt/trelvik-guest/trelvik-judge.sh"
install -D -m 644 "$project/bench/soak.py" "$stage/opt/trelvik-project/bench/soak.py"
install -D -m 644 "$project/docker-trelvik/trelvik.sh" "$stage/opt/trelvik-project/docker-trelvik/trelvik.sh"
# The guest's directories keep their owners and modes: the stage's own (mktemp's 0700) would
# otherwise land on /.
tar -C "$stage" -c . | $root 'tar -x --no-same-owner --no-overwrite-dir -C / && chmod o+r /dev/vdb'
# One after the other: at once they took twice as long.
$root 'docker load -q -i /dev/vdb' >/dev/null || fail "docker load"
$rootless 'podman load -q -i /dev/vdb' >/dev/null || fail "podman load"

# The cases that hold on every host, by the names the test binaries give them.
tool_cases=(
  EndToEnd.ReadsInputAndKeepsOutputAndErrorApart
  EndToEnd/Hostile.IsStoppedWithAMessageNamingTheLimit/memory_bomb
  EndToEnd/Hostile.IsStoppedWithAMessageNamingTheLimit/fork_bomb
  EndToEnd.ProcessesTogetherOverTheMemoryTotalAreStoppedAndTheHostKeepsItsMemory
  Verdict/Limit.HoldsAtItsValue/huge_request
  EndToEnd/Limit.HoldsAtItsValue/cpu_past
  EndToEnd/Limit.HoldsAtItsValue/wall_past
  EndToEnd/Limit.HoldsAtItsValue/file_size_past
)
killed_case=EndToEnd.ContainerOfAKilledToolGoesAwayByItselfWithinAMinute
at_once_case=EndToEnd.HostileCallsAtOnceLeaveANormalCallAndTheHostAlone
judge_cases=(JudgeEndToEnd.GivesEachSourceItsVerdictAndEveryTestItsFigures)
# The emulated guest runs several times slower than its host: the cases' timeouts and their
# bounds' slack stretch by this much, the tool's limits do not.
time_scale=8

# cases ENGINE SSH BINARY TOOL CLIENT CASE...: the end-to-end binary BINARY (under the guest's
# tests directory) with the traced TOOL, built for the engine's CLIENT, filtered to CASE...,
# each named in the output. The guest's engines are this run's own: no foreign containers run
# beside the cases.
cases() {
  local engine=$1 ssh=$2 binary=$3 tool=$4 client=$5 filter
  shift 5
  filter=$(IFS=:; echo "$*")
  if $ssh "export TRELVIK_TEST_TIME_SCALE=$time_scale TRELVIK_TEST_FOREIGN_CONTAINERS=off \
        TRELVIK_TEST_CLIENT=$client TRELVIK_TEST_TOOL=/usr/local/bin/$tool \
        TRELVIK_TEST_JUDGE=/usr/local/bin/docker-trelvik-judge-traced \
        TRELVIK_TEST_SCRIPT=/opt/trelvik-guest/trelvik.sh &&
      timeout 1800 /usr/local/libexec/trelvik-tests/$binary --gtest_brief=1 --gtest_filter='$filter' </dev/null" 2>&1 |
    sed "s|^|$engine: |"; then
    echo "ok: $engine: $binary: $# cases"
  else
    fail "$engine: $binary"
  fi
}

phase "Docker with runc"
$root 'docker info --format "{{.CgroupVersion}} {{.DefaultRuntime}}"' | grep -qx "2 runc" ||
  fail "docker-runc: the guest's Docker is not on cgroup v2 with runc"
cases docker-runc "$root" docker/e2e_test docker-trelvik-traced /usr/bin/docker "${tool_cases[@]}" \
  "$killed_case" "$at_once_case"

phase "the judge under Docker"
cases docker-runc "$root" docker/e2e_judge_test docker-trelvik-traced /usr/bin/docker \
  "${judge_cases[@]}"

phase "the soak run's short form under Docker"
# As many at once as the guest has CPUs (guest.sh gives it four at most): four on two emulated
# CPUs came within 12 s of the soak's 90 s bound per call, a measure of the emulation rather
# than of the tool.
$root 'cd /opt/trelvik-project && python3 bench/soak.py --tool /usr/local/bin/docker-trelvik-traced --calls 16 --concurrency $(nproc) --restarts 0 --check' \
  2> >(tr '\r' '\n' | tail -n 3 >&2) ||
  fail "docker-runc: the soak run"

phase "Docker with crun"
# runc moved away once the engine is up again (it will not start without it): every container
# of this part must be crun's.
$root 'printf "%s\n" "{\"runtimes\": {\"crun\": {\"path\": \"/usr/bin/crun\"}}, \"default-runtime\": \"crun\"}" >/etc/docker/daemon.json &&
  systemctl restart docker && mv /usr/sbin/runc /usr/sbin/runc.away &&
  docker info --format "{{.CgroupVersion}} {{.DefaultRuntime}}"' | grep -qx "2 crun" ||
  fail "docker-crun: the guest's Docker did not come back with crun"
cases docker-crun "$root" docker/e2e_test docker-trelvik-traced /usr/bin/docker "${tool_cases[@]}"

phase "rootless podman"
$rootless 'podman info --format "{{.Host.CgroupsVersion}} {{.Host.OCIRuntime.Name}} {{.Host.Security.Rootless}}"' |
  grep -qx "v2 crun true" || fail "podman-rootless: not rootless podman with crun on cgroup v2"
cases podman-rootless "$rootless" docker/e2e_test podman-trelvik-traced /usr/bin/podman \
  "${tool_cases[@]}" "$killed_case"

phase "rootless podman without the memory controller"
# The user's service delegates no memory controller and nothing in the user's slice accounts
# memory, so the user's group has none: the call must be refused, never run without its total.
$root 'mkdir -p /etc/systemd/system.conf.d /etc/systemd/system/user@1000.service.d &&
  printf "%s\n" "[Manager]" "DefaultMemoryAccounting=no" >/etc/systemd/system.conf.d/no-memory.conf &&
  printf "%s\n" "[Service]" "Delegate=" "Delegate=cpu pids" >/etc/systemd/system/user@1000.service.d/no-memory.conf &&
  systemctl daemon-reexec && systemctl stop user@1000.service && systemctl start user@1000.service &&
  ! grep -qw memory /sys/fs/cgroup/user.slice/user-1000.slice/user@1000.service/cgroup.controllers' ||
  fail "podman-rootless: the memory controller could not be taken from the user"
status=0
err=$($rootless 'mkdir -p call && cd call && echo "int main() {}" >empty.cpp &&
  timeout 120 podman-trelvik empty.cpp </dev/null 2>&1 >/dev/null') || status=$?
if [ "$status" = 125 ] && [[ $err == *memory.max* ]]; then
  echo "ok: podman-rootless: refused without the memory controller: $err"
else
  fail "podman-rootless: without the memory controller: status $status (125), stderr: $err"
fi

phase "done"
exit "$failed"
