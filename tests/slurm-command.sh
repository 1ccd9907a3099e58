#!/bin/bash
# docker-trelvik-slurm's own logic, with no cluster and no engine: fake sbatch, docker and judge
# on PATH record what they are asked and answer as told. The split over the tasks and the jobs'
# options; a node whose image differs (said, nothing judged) and one that pulls the registry's;
# the merge of the parts with the real judge; a resubmission of exactly the tasks left without
# a part.
#   slurm-command.sh SLURM_COMMAND JUDGE
set -euo pipefail
slurm_command=$(realpath "$1") real_judge=$(realpath "$2")
image=$(sed -n 's/^image=//p' "$slurm_command")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir bin problem
failed=0
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    printf 'FAILED: %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3" >&2
    failed=1
  fi
}

# sbatch: its arguments, one line per call, and a job id.
cat >bin/sbatch <<'FAKE'
#!/bin/bash
if [ -n "${FAKE_SBATCH_REFUSES-}" ]; then echo "sbatch: error: invalid partition" >&2; exit 1; fi
echo "$*" >>"$FAKE_LOG/sbatch"
echo "$((100 + $(wc -l <"$FAKE_LOG/sbatch")))"
FAKE
# docker: the image's id is in $FAKE_LOG/id.IMAGE; a pull of REGISTRY/IMAGE gives the id in
# $FAKE_LOG/registry-id, a tag copies it.
cat >bin/docker <<'FAKE'
#!/bin/bash
echo "$*" >>"$FAKE_LOG/docker"
name() { echo "$FAKE_LOG/id.${1//\//_}"; }
case $1 in
  image) cat "$(name "${*: -1}")" 2>/dev/null ;;
  pull) cp "$FAKE_LOG/registry-id" "$(name "${*: -1}")" ;;
  tag) cp "$(name "$2")" "$(name "$3")" ;;
  *) exit 1 ;;
esac
FAKE
# The judge: a report of its sources, each WA; --merge is the real judge's.
cat >bin/judge <<FAKE
#!/bin/bash
[ "\$1" != --merge ] || exec "$real_judge" "\$@"
echo "\$*" >>"\$FAKE_LOG/judge"
if [ -n "\${FAKE_REFUSAL-}" ]; then echo "judged 0 of 2" >&2; echo "\$FAKE_REFUSAL" >&2; exit 2; fi
printf '{"problem": {"tests": 1}, "submissions": ['
comma=
for source in "\${@: -\${FAKE_SHARE}}"; do
  printf '%s{"source": "%s", "verdict": "WA", "tests": [{"name": "1", "verdict": "WA", "cpu_seconds": 0.01, "wall_seconds": 0.01, "memory_mib": 1, "exit_status": 0, "signal": 0, "output_bytes": 2, "cause": "", "feedback": "token 1", "stderr": ""}], "compile": {"status": 0, "seconds": 0.1, "messages": ""}}' \\
    "\$comma" "\$source"
  comma=,
done
echo ']}'
exit 1
FAKE
chmod +x bin/*
export PATH=$work/bin:$PATH FAKE_LOG=$work DOCKER_TRELVIK_JUDGE=$work/bin/judge
export DOCKER_TRELVIK_CLIENT=$work/bin/docker
echo sha256:aaaa >"id.${image//\//_}"
echo sha256:aaaa >registry-id
sources=()
for i in 0 1 2 3 4; do
  echo "int main() {}" >"s$i.cpp"
  sources+=("s$i.cpp")
done

"$slurm_command" submit --tasks 3 --at-once 2 --registry reg:5000 --sbatch --partition=judge \
  --time-limit 2 batch problem "${sources[@]}" 2>submit.err
check "the split" "s0.cpp s3.cpp|s1.cpp s4.cpp|s2.cpp" \
  "$(for k in 0 1 2; do paste -sd' ' "batch/task-$k.sources"; done | paste -sd'|')"
check "the array job" \
  "--parsable --job-name=trelvik-judge --array=0-2%2 --no-requeue --chdir=$work --output=$work/batch/task-%a.log --open-mode=append --partition=judge $work/batch/task.sh" \
  "$(sed -n 1p sbatch)"
check "the merge job" \
  "--parsable --job-name=trelvik-merge --dependency=afterany:101 --chdir=$work --output=$work/batch/merge.log --open-mode=append --partition=judge $work/batch/merge.sh" \
  "$(sed -n 2p sbatch)"
check "the batch directory's modes" "700" "$(stat -c %a batch)"
# A name the judge would read as an option (or not judge at all), and a directory others may
# write to: refused before anything is submitted.
echo "int main() {}" >./--time-limit=10
mkdir open && chmod 777 open
status=0
"$slurm_command" submit fresh problem ./--time-limit=10 2>refused.err || status=$?
check "a name the judge would not judge" \
  "2 docker-trelvik-slurm: ./--time-limit=10: neither C (.c), C++ (.cc .cpp .cxx .c++ .C) nor Python 3 (.py) by its extension" \
  "$status $(cat refused.err)"
status=0
"$slurm_command" submit open problem s0.cpp 2>refused.err || status=$?
check "a batch directory others may write to" \
  "2 docker-trelvik-slurm: open: a batch directory must be yours and writable by you alone (chmod go-w)" \
  "$status $(cat refused.err)"
check "nothing submitted for either" "2" "$(wc -l <sbatch)"
status=0
"$slurm_command" submit --tasks 3 batch problem s0.cpp 2>again.err || status=$?
check "a second batch in the same directory" "2 docker-trelvik-slurm: $work/batch holds a batch already: resubmit it, or name another" \
  "$status $(cat again.err)"

# Task 0: the node's image is another; no pull (the registry has the same other one).
echo sha256:bbbb >"id.${image//\//_}"
echo sha256:bbbb >registry-id
status=0
SLURM_ARRAY_TASK_ID=0 SLURMD_NODENAME=n7 "$slurm_command" task batch 2>task0.err || status=$?
check "a node whose image differs" \
  "1 node n7 runs image $image as sha256:bbbb, the batch was started with sha256:aaaa" \
  "$status $(cat batch/task-0.failure)"
check "nothing judged there" "" "$(cat judge 2>/dev/null)"
# Task 1: the registry has the batch's image; the node pulls it and judges its share.
: >docker
echo sha256:aaaa >registry-id
SLURM_ARRAY_TASK_ID=1 SLURMD_NODENAME=n8 SLURM_CPUS_PER_TASK=4 FAKE_SHARE=2 \
  "$slurm_command" task batch 2>task1.err
check "the pull" "pull --quiet reg:5000/$image|tag reg:5000/$image $image" \
  "$(grep -E '^(pull|tag)' docker | paste -sd'|')"
check "the judge's command" "--json --time-limit 2 --jobs 4 -- problem s1.cpp s4.cpp" "$(cat judge)"
check "task 1's node" "n8" "$(cat batch/task-1.node)"
# Task 2 never ran. The merge: every source, in the batch's order.
status=0
"$slurm_command" merge batch >merge.out 2>merge.err || status=$?
check "the merge's status, and its file" "3 3" "$status $(cat batch/status)"
rows=$(python3 -c '
import json
for s in json.load(open("batch/report.json"))["submissions"]:
    print(s["source"], s["verdict"], s.get("judge_error", ""))')
check "the merged rows" "s0.cpp JE no part reports it: task 0: node n7 runs image $image as sha256:bbbb, the batch was started with sha256:aaaa
s1.cpp WA 
s2.cpp JE no part reports it: task 2 never started
s3.cpp JE no part reports it: task 0: node n7 runs image $image as sha256:bbbb, the batch was started with sha256:aaaa
s4.cpp WA " "$rows"
check "the merge names the resubmission" \
  "docker-trelvik-slurm: tasks 0,2 of $work/batch left no part; judge them again with: docker-trelvik-slurm resubmit $work/batch" \
  "$(cat merge.err)"
[ -s batch/report.xml ] && [ -s batch/report.html ] && grep -q 's2.cpp' batch/summary.txt ||
  { echo "FAILED: the merge's other reports" >&2; failed=1; }

# Resubmitted: tasks 0 and 2 alone, their old state gone.
"$slurm_command" resubmit --sbatch --partition=other batch 2>resubmit.err
check "the resubmitted array" "--array=0,2" "$(sed -n 3p sbatch | grep -o -- '--array=[^ ]*')"
check "the resubmitted merge" "--dependency=afterany:103" "$(sed -n 4p sbatch | grep -o -- '--dependency=[^ ]*')"
check "task 0's failure gone" "" "$(cat batch/task-0.failure 2>/dev/null)"
check "task 1's part kept" "yes" "$([ -s batch/task-1.json ] && echo yes)"

# A judge that refuses the problem on that node: its own word in the failure.
status=0
SLURM_ARRAY_TASK_ID=0 SLURMD_NODENAME=n9 FAKE_REFUSAL="docker-trelvik-judge: problem: no such directory" \
  "$slurm_command" task batch 2>task0.err || status=$?
check "a judge that refused" "1 the judge ended with 2: docker-trelvik-judge: problem: no such directory" \
  "$status $(cat batch/task-0.failure)"
check "its words in the task's log too" "judged 0 of 2" "$(grep -m1 judged task0.err)"

# sbatch refusing: said, status 2, and the batch left to resubmit.
status=0
FAKE_SBATCH_REFUSES=1 "$slurm_command" submit refused problem s0.cpp 2>refused.err || status=$?
check "sbatch refusing" "2 docker-trelvik-slurm: sbatch did not take the array job (its message above); resubmit $work/refused once it can" \
  "$status $(tail -n 1 refused.err)"
exit "$failed"
