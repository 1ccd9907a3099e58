#!/bin/bash
# A batch judged across a Slurm cluster that this script makes and ends itself, from Debian's
# packages: munged, slurmctld, and three slurmd nodes, each in a network namespace of its own
# with its own host name, on a bridge with addresses made here; Debian's docker-registry (TLS,
# with a CA made here) on that network serves the image. The nodes reach this machine's engine
# through its socket.
#   slurm-cluster.sh SLURM_COMMAND TRACED_JUDGE
# 40 sources over the nodes get the verdicts one machine gives them; a node killed mid-batch
# leaves JE rows for its task's sources, named, and one resubmission completes them. Every
# container the traced judge names is gone at the end. Installs Slurm, munge, the registry and
# iproute2 when missing; skips (77) where network namespaces cannot be made.
set -euo pipefail
slurm_command=$(realpath "$1") judge=$(realpath "$2")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
project=$(cd "$here/.." && pwd)
image=$(sed -n 's/^image=//p' "$slurm_command")
SECONDS=0
say() { echo "== $* ($SECONDS s)" >&2; }

missing=()
for tool in slurmctld slurmd sbatch munged docker-registry openssl ip; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "installing Slurm, munge and the registry (${missing[*]} missing)"
  # The packages' own services stay down: the cluster here is this script's.
  made_policy=false
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d && chmod +x /usr/sbin/policy-rc.d
    made_policy=true
  fi
  apt-get update -q >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
    --no-install-recommends slurmctld slurmd slurm-client munge docker-registry openssl \
    iproute2 >&2
  if $made_policy; then rm -f /usr/sbin/policy-rc.d; fi
fi

id=$$
if ! ip netns add "tv$id-probe" 2>/dev/null; then
  echo "skipped: this machine cannot make network namespaces (ip netns add failed)"
  exit 77
fi
ip netns del "tv$id-probe"

work=$(mktemp -d)
chmod 755 "$work"  # munged wants its socket's directory open to all
bridge=tv${id}br
namespaces=(n1 n2 n3 reg)
pids=()
registry_certs=
failed=0

cleanup() {
  local pid ns
  for ns in "${namespaces[@]}"; do
    for pid in $(ip netns pids "tv$id-$ns" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
  done
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    timeout 10 tail --pid="$pid" -f /dev/null 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
  done
  # The links go with their host's ends: a namespace itself lives on while a closed socket of
  # its daemons still says goodbye.
  for ns in "${namespaces[@]}"; do
    ip link del "tv$id$ns" 2>/dev/null || true
    ip netns del "tv$id-$ns" 2>/dev/null || true
  done
  ip link del "$bridge" 2>/dev/null || true
  [ -z "$registry_certs" ] || rm -rf "$registry_certs"
  [ -z "${registry-}" ] || docker image rm "$registry/$image" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# An address block no route of this machine's covers.
for _ in $(seq 50); do
  net=10.$((RANDOM % 200 + 50)).$((RANDOM % 250))
  ip -4 route show | grep -q "^$net\." || ip -4 addr show | grep -q "inet $net\." || break
done
say "the cluster's network $net.0/24"
ip link add "$bridge" type bridge
ip addr add "$net.1/24" dev "$bridge"
ip link set "$bridge" up
declare -A address=([n1]=$net.11 [n2]=$net.12 [n3]=$net.13 [reg]=$net.2)
for ns in "${namespaces[@]}"; do
  ip netns add "tv$id-$ns"
  ip link add "tv$id$ns" type veth peer name eth0 netns "tv$id-$ns"
  ip link set "tv$id$ns" master "$bridge" up
  ip -n "tv$id-$ns" addr add "${address[$ns]}/24" dev eth0
  ip -n "tv$id-$ns" link set eth0 up
  ip -n "tv$id-$ns" link set lo up
done

# The registry, with a certificate for its address that the engine trusts for it alone.
registry=${address[reg]}:5000
mkdir -p "$work/tls" "$work/registry"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=trelvik test CA" \
  -keyout "$work/tls/ca.key" -out "$work/tls/ca.crt" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=${address[reg]}" \
  -keyout "$work/tls/registry.key" -out "$work/tls/registry.csr" 2>/dev/null
openssl x509 -req -in "$work/tls/registry.csr" -CA "$work/tls/ca.crt" -CAkey "$work/tls/ca.key" \
  -CAcreateserial -days 1 -extfile <(echo "subjectAltName=IP:${address[reg]}") \
  -out "$work/tls/registry.crt" 2>/dev/null
registry_certs=/etc/docker/certs.d/$registry
mkdir -p "$registry_certs"
cp "$work/tls/ca.crt" "$registry_certs/ca.crt"
cat >"$work/registry.yml" <<YAML
version: 0.1
log:
  level: warn
storage:
  filesystem:
    rootdirectory: $work/registry
http:
  addr: $registry
  tls:
    certificate: $work/tls/registry.crt
    key: $work/tls/registry.key
YAML
# Each daemon enters its network namespace alone (nsenter --net), keeping this machine's mounts:
# slurmd looks for the cgroup file system even where no plugin of its uses it.
nsenter --net="/run/netns/tv$id-reg" docker-registry serve "$work/registry.yml" >"$work/registry.log" 2>&1 &
pids+=($!)

# munge and Slurm, all in this script's directory.
dd if=/dev/urandom of="$work/munge.key" bs=1024 count=1 2>/dev/null
chmod 400 "$work/munge.key"
mkdir -m 755 "$work/munge"
munged -F --key-file="$work/munge.key" --socket="$work/munge/socket" \
  --pid-file="$work/munge/pid" --log-file="$work/munge/log" --seed-file="$work/munge/seed" \
  >"$work/munged.out" 2>&1 &
pids+=($!)
port=
for _ in $(seq 50); do
  port=$((RANDOM % 20000 + 20000))
  ss -Hltn "sport = :$port" | grep -q . || break
done
cpus=$(nproc)
node_cpus=$(((cpus + 2) / 3))
mkdir -p "$work/state" "$work/spool"
cat >"$work/slurm.conf" <<CONF
ClusterName=trelvik-test
SlurmctldHost=ctl($net.1)
SlurmctldPort=$port
SlurmdPort=6818
AuthType=auth/munge
AuthInfo=socket=$work/munge/socket
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool/%n
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd-%n.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd-%n.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
MailProg=/bin/true
# The nodes share this machine: each has the CPUs written here, not the machine's.
SlurmdParameters=config_overrides
ReturnToService=2
# A lost node is seen down within seconds; messages go straight to each node (the bridge does
# not forward between nodes).
SlurmdTimeout=6
TreeWidth=65533
KillWait=5
MinJobAge=600
NodeName=n1 NodeAddr=${address[n1]} CPUs=$node_cpus State=UNKNOWN
NodeName=n2 NodeAddr=${address[n2]} CPUs=$node_cpus State=UNKNOWN
NodeName=n3 NodeAddr=${address[n3]} CPUs=$node_cpus State=UNKNOWN
PartitionName=judge Nodes=n1,n2,n3 Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$work/slurm.conf
unshare --uts bash -c "hostname ctl && exec slurmctld -D -c -f '$SLURM_CONF'" \
  >"$work/slurmctld.out" 2>&1 &
pids+=($!)
for node in n1 n2 n3; do
  nsenter --net="/run/netns/tv$id-$node" unshare --uts bash -c \
    "hostname $node && exec slurmd -D -N $node -f '$SLURM_CONF'" >"$work/slurmd-$node.out" 2>&1 &
  pids+=($!)
done

# wait_for SECONDS WHAT COMMAND...: until COMMAND succeeds, or the test fails naming WHAT.
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    if ((SECONDS >= deadline)); then
      echo "FAILED: $what within $seconds s" >&2
      tail -n 5 "$work"/*.log "$work"/*.out >&2 || true
      exit 1
    fi
    sleep 0.5
  done
}
idle_nodes() { [ "$(sinfo -h -N -t idle -o %N | sort -u | wc -l)" = 3 ]; }
wait_for 60 "three idle nodes" idle_nodes
say "the cluster is up: nodes $(sinfo -h -N -o %N | sort -u | tr '\n' ' ')of $node_cpus CPUs each"

# The image into the registry, and back from it under the same id.
wait_for 20 "the registry listening" bash -c "exec 3<>/dev/tcp/${address[reg]}/5000"
bash "$project/sandbox/build-image.sh" --image "$image" --push "$registry" >&2
local_id=$(docker image inspect -f '{{.Id}}' "$image")
docker image rm "$registry/$image" >/dev/null
docker pull --quiet "$registry/$image" >/dev/null
[ "$(docker image inspect -f '{{.Id}}' "$registry/$image")" = "$local_id" ] ||
  { echo "FAILED: the registry's image is not $local_id" >&2; exit 1; }
say "the image pushed to $registry and pulled back as $local_id"

# The problem: the sum of a line's numbers, three tests.
cd "$work"
mkdir -p sums/data/sample sums/data/secret sources
printf 'problem_format_version: 2025-09\nname: Sums\nlimits:\n  time_limit: 5\n' >sums/problem.yaml
printf '1 2\n' >sums/data/sample/1.in && printf '3\n' >sums/data/sample/1.ans
printf '5 7 9\n' >sums/data/secret/1.in && printf '21\n' >sums/data/secret/1.ans
printf '100\n' >sums/data/secret/2.in && printf '100\n' >sums/data/secret/2.ans
# Source i of the 40: sources 0-2 take a second and a half a test (one in each task of three,
# which holds each task long enough to lose its node mid-way); the rest a mix of verdicts.
sum_body='long s = 0, x; while (std::scanf("%ld", &x) == 1) s += x;'
sources=()
for i in $(seq 0 39); do
  name=sources/s$(printf %02d "$i").cpp
  case $((i < 3 ? 9 : i % 5)) in
    9) body="$sum_body usleep(1500000); std::printf(\"%ld\\n\", s);" ;;
    0|2) body="$sum_body std::printf(\"%ld\\n\", s);" ;;
    1) body="$sum_body std::printf(\"%ld\\n\", s + 1);" ;;
    3) body="$sum_body return static_cast<int>(s % 7) + 1;" ;;
    4) body="return missing_$i;" ;;
  esac
  printf '#include <cstdio>\n#include <unistd.h>\n// source %d\nint main() { %s }\n' "$i" "$body" >"$name"
  sources+=("$name")
done

# rows REPORT: "SOURCE VERDICT TEST_VERDICTS" per source, the batch's order.
rows() {
  python3 -c '
import json, sys
for s in json.load(open(sys.argv[1]))["submissions"]:
    print(s["source"], s["verdict"], ",".join(t["verdict"] for t in s["tests"]), s.get("judge_error", ""))
' "$1"
}
# left LOG...: the containers the traced judge's LOGs name that still exist.
left() {
  local container
  for container in $(sed -n 's/^docker_id: //p' "$@" | sort -u); do
    if docker container inspect "$container" >/dev/null 2>&1; then echo "$container"; fi
  done
}

say "one machine: the judge over the 40 sources"
started=$SECONDS
status=0
timeout 600 "$judge" --json sums "${sources[@]}" >one.json 2>one.log || status=$?
one_seconds=$((SECONDS - started))
[ "$status" = 1 ] || { echo "FAILED: one machine's judge ended with $status" >&2; tail one.log >&2; exit 1; }
rows one.json >one.rows
export DOCKER_TRELVIK_JUDGE=$judge

say "the cluster: the same batch as an array of three tasks"
started=$SECONDS
status=0
timeout 600 "$slurm_command" submit --wait --tasks 3 --registry "$registry" \
  --sbatch "--cpus-per-task=$node_cpus" batch sums "${sources[@]}" >cluster.out 2>cluster.err ||
  status=$?
cluster_seconds=$((SECONDS - started))
if [ "$status" != 1 ] || ! rows batch/report.json >cluster.rows ||
  ! diff one.rows cluster.rows >&2; then
  echo "FAILED: the cluster's batch (status $status) differs from one machine's" >&2
  cat cluster.err batch/merge.log >&2 || true
  failed=1
fi
nodes_used=$(cat batch/task-*.node | sort -u | tr '\n' ' ')
grep -q "s00.cpp" batch/summary.txt || { echo "FAILED: no summary of the batch" >&2; failed=1; }
say "one machine $one_seconds s, the cluster $cluster_seconds s (nodes $nodes_used)"

say "the same batch as one task, on one node"
started=$SECONDS
status=0
timeout 600 "$slurm_command" submit --wait --tasks 1 --sbatch "--cpus-per-task=$node_cpus" \
  single sums "${sources[@]}" >single.out 2>single.err || status=$?
single_seconds=$((SECONDS - started))
if [ "$status" != 1 ] || ! rows single/report.json >single.rows || ! diff one.rows single.rows >&2
then
  echo "FAILED: the batch on one node (status $status) differs from one machine's" >&2
  cat single.err single/merge.log >&2 || true
  failed=1
fi

say "a node lost mid-batch"
status=0
timeout 600 "$slurm_command" submit --wait --tasks 3 --sbatch "--cpus-per-task=$node_cpus" \
  lost sums "${sources[@]}" >lost.out 2>lost.err &
submitter=$!
lost_task() { grep -lx n2 lost/task-*.node 2>/dev/null; }
wait_for 120 "a task on node n2" lost_task
lost_file=$(lost_task)
lost_index=${lost_file##*/task-}
lost_index=${lost_index%.node}
for pid in $(ip netns pids "tv$id-n2"); do kill -KILL "$pid" 2>/dev/null || true; done
say "node n2 killed while it judged task $lost_index"
wait "$submitter" || status=$?
# What the killed judge had no chance to remove, as a machine's reboot would: its work
# directory, which its task's log names.
for work_dir in $(sed -n 's|^exec: /bin/tar .* -f \(/tmp/docker-trelvik-judge\.[A-Za-z0-9]*\)/bundle\.tar .*|\1|p' \
  "lost/task-$lost_index.log"); do
  rm -rf -- "$work_dir"
done
rows lost/report.json >lost.rows || true
# Its task's sources (source i is task i % 3's) JE, naming the task and the node; the rest as
# one machine judged them.
expected_lost=$(awk -v k="$lost_index" '(NR - 1) % 3 != k' one.rows)
actual_kept=$(awk -v k="$lost_index" '(NR - 1) % 3 != k' lost.rows)
je_rows=$(awk -v k="$lost_index" '(NR - 1) % 3 == k' lost.rows)
if [ "$status" != 3 ] || [ "$expected_lost" != "$actual_kept" ] ||
  [ "$(grep -c " JE  no part reports it: task $lost_index on node n2 left no report of it$" <<<"$je_rows")" != \
    "$(wc -l <<<"$je_rows")" ]; then
  echo "FAILED: the batch that lost n2 (status $status):" >&2
  cat lost.rows lost.err >&2
  failed=1
fi
grep -q "resubmit" lost/merge.log || { echo "FAILED: the merge named no resubmission" >&2; failed=1; }

say "the lost task resubmitted"
status=0
timeout 600 "$slurm_command" resubmit --wait --sbatch "--cpus-per-task=$node_cpus" lost \
  >resubmit.out 2>resubmit.err || status=$?
if [ "$status" != 1 ] || ! rows lost/report.json >resubmitted.rows ||
  ! diff one.rows resubmitted.rows >&2; then
  echo "FAILED: the resubmission (status $status) did not complete the batch" >&2
  cat resubmit.err lost/merge.log >&2 || true
  failed=1
fi
grep -qx n2 "lost/task-$lost_index.node" &&
  { echo "FAILED: the resubmitted task ran on the lost node" >&2; failed=1; }

# The killed node's containers end by themselves (no step within their idle time); every other
# container was removed by its judge.
gone() { [ -z "$(left one.log batch/task-*.log single/task-*.log lost/task-*.log)" ]; }
if ! wait_for_quietly=$(wait_for 90 "the batch's containers gone" gone 2>&1); then
  echo "$wait_for_quietly" >&2
  for container in $(left one.log batch/task-*.log single/task-*.log lost/task-*.log); do
    docker rm -f "$container" >/dev/null 2>&1 || true
  done
  failed=1
fi
say "done"
echo "figures: 40 sources: the judge on this machine ($cpus CPUs) $one_seconds s; one node of" \
  "$node_cpus CPUs $single_seconds s; three nodes of $node_cpus CPUs $cluster_seconds s"
exit "$failed"
