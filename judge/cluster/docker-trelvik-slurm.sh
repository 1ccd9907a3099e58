#!/bin/bash
# docker-trelvik-slurm: judges a batch of sources on a Slurm cluster, as one job array whose
# tasks each judge their share with docker-trelvik-judge on the node Slurm gives them, and one
# job after the array that merges the tasks' parts into the batch's reports. Slurm alone decides
# where and how many run at once. See docker-trelvik-slurm(1).
#
#   docker-trelvik-slurm submit [options] BATCH PROBLEM SOURCE...
#   docker-trelvik-slurm resubmit [--wait] [--sbatch OPTION]... BATCH
#   docker-trelvik-slurm task BATCH       what each task of the array runs
#   docker-trelvik-slurm merge BATCH      what the job after the array runs
#
# BATCH is a directory every node reads and writes (a shared file system): the batch's settings,
# each task's list of sources, part, node and log, and the merged reports. Paths of the problem
# and the sources are taken from the directory submit ran in, which the tasks run in too.
set -euo pipefail

# The build puts its image's name here (CMake's configure_file).
image=@TRELVIK_IMAGE@
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
self=$here/$(basename "${BASH_SOURCE[0]}")
# The judge every task runs: the one beside this script unless DOCKER_TRELVIK_JUDGE names another.
judge=${DOCKER_TRELVIK_JUDGE:-$here/docker-trelvik-judge}
# The engine's client the build chose (the judge's own), unless DOCKER_TRELVIK_CLIENT names
# another.
docker=${DOCKER_TRELVIK_CLIENT:-@TRELVIK_DOCKER@}
# Sources per task when --tasks is not given: enough work for a task to outweigh its start.
sources_per_task=10
# The batch's settings, which submit writes to BATCH/batch.env and load reads back.
batch='' cwd='' problem='' registry='' image_id='' tasks=0 judge_options=()

usage() {
  cat <<'USAGE'
usage: docker-trelvik-slurm submit [--tasks N] [--at-once M] [--registry REGISTRY] [--wait]
                                   [--sbatch OPTION]... [--time-limit S] [--memory-limit MIB]
                                   [--first-failure] BATCH PROBLEM SOURCE...
       docker-trelvik-slurm resubmit [--wait] [--sbatch OPTION]... BATCH
       docker-trelvik-slurm task BATCH
       docker-trelvik-slurm merge BATCH
USAGE
}

fail() {
  echo "docker-trelvik-slurm: $*" >&2
  exit 2
}
usage_error() {
  echo "docker-trelvik-slurm: $*" >&2
  usage >&2
  exit 2
}

# The id of the image REFERENCE in this machine's engine; empty when it has none.
image_id() { "$docker" image inspect -f '{{.Id}}' "$1" 2>/dev/null || true; }

# load BATCH: the batch's settings, written by submit.
load() {
  batch=$(cd "$1" 2>/dev/null && pwd) || fail "$1: no batch directory"
  [ -f "$batch/batch.env" ] || fail "$batch: no batch of docker-trelvik-slurm's"
  # shellcheck source=/dev/null
  . "$batch/batch.env"
}

# submit_jobs TASKS WAIT SBATCH_OPTION...: the array of the tasks TASKS (Slurm's list, "0-9" or
# "2,5"), and the merge after it; with WAIT true, waits for the merge and ends with its status.
submit_jobs() {
  local tasks=$1 wait=$2 array merge status
  shift 2
  array=$(sbatch --parsable --job-name=trelvik-judge --array="$tasks" --no-requeue \
    --chdir="$cwd" --output="$batch/task-%a.log" --open-mode=append "$@" "$batch/task.sh") ||
    fail "sbatch did not take the array job (its message above); resubmit $batch once it can"
  array=${array%%;*}
  echo "$array" >>"$batch/jobs"
  local merge_options=(--parsable --job-name=trelvik-merge --dependency="afterany:$array"
                       --chdir="$cwd" --output="$batch/merge.log" --open-mode=append "$@")
  rm -f "$batch/status"
  merge=$(sbatch "${merge_options[@]}" "$batch/merge.sh") ||
    fail "sbatch did not take the merge job (its message above); array job $array runs without it"
  merge=${merge%%;*}
  echo "$merge" >>"$batch/jobs"
  if $wait; then
    echo "docker-trelvik-slurm: tasks $tasks of the batch are array job $array; job $merge" \
      "merges them" >&2
    # squeue each second until the merge has left the queue (sbatch --wait would look again
    # only after 2, 8, then 32 s). A controller that does not answer for a while is asked
    # again; one that no longer knows the job has forgotten it after its end.
    local queued unanswered=0
    while :; do
      if queued=$(squeue -h -j "$merge" -o %i 2>/dev/null); then
        [ -n "$queued" ] || break
        unanswered=0
      elif [ -f "$batch/status" ] || ((++unanswered >= 600)); then
        break
      fi
      sleep 1
    done
    cat "$batch/summary.txt" 2>/dev/null || true
    status=$(cat "$batch/status" 2>/dev/null) ||
      { echo "docker-trelvik-slurm: the merge (job $merge) ended without a report" >&2; exit 3; }
    exit "$status"
  fi
  echo "docker-trelvik-slurm: tasks $tasks of the batch are array job $array; job $merge merges" \
    "them into $batch/report.json, report.xml, report.html and summary.txt" >&2
}

submit() {
  local at_once='' wait=false sbatch_options=()
  tasks=0
  while [ $# -gt 0 ]; do
    case $1 in
      --tasks|--at-once|--registry|--sbatch|--time-limit|-t|--memory-limit|-m)
        [ $# -ge 2 ] || usage_error "$1 needs a value"
        case $1 in
          --tasks) tasks=$2 ;;
          --at-once) at_once=$2 ;;
          --registry) registry=$2 ;;
          --sbatch) sbatch_options+=("$2") ;;
          *) judge_options+=("$1" "$2") ;;
        esac
        shift ;;
      --first-failure) judge_options+=("$1") ;;
      --wait) wait=true ;;
      -h|--help) usage; exit 0 ;;
      -*) usage_error "unknown option $1" ;;
      *) break ;;
    esac
    shift
  done
  [ $# -ge 3 ] || usage_error "a batch directory, a problem and at least one source are needed"
  local dir=$1 problem=$2
  shift 2
  local sources=("$@") source
  for source in "${sources[@]}"; do
    case $source in *$'\n'* | *$'\t'*) fail "$source: a source's name may hold no tab or newline" ;; esac
    # What the judge takes as a source (its language by the extension): a name it would refuse
    # is refused here, before any node spends time on the batch.
    case $source in
      *.c | *.cc | *.cpp | *.cxx | *.c++ | *.C | *.py) ;;
      *) fail "$source: neither C (.c), C++ (.cc .cpp .cxx .c++ .C) nor Python 3 (.py) by its extension" ;;
    esac
    [ -f "$source" ] || fail "$source: no such source"
  done
  [ -e "$problem" ] || fail "$problem: no such problem"
  [[ $tasks =~ ^[0-9]+$ ]] || usage_error "--tasks takes a whole number, not \"$tasks\""
  [ -z "$at_once" ] || [[ $at_once =~ ^[1-9][0-9]*$ ]] ||
    usage_error "--at-once takes a whole number from 1, not \"$at_once\""
  ((tasks > 0)) || tasks=$(((${#sources[@]} + sources_per_task - 1) / sources_per_task))
  ((tasks <= ${#sources[@]})) || tasks=${#sources[@]}
  command -v sbatch >/dev/null || fail "no sbatch here: submit runs where Slurm's commands do"

  # The image every node must run: this machine's, or the registry's when one is named.
  local id
  id=$(image_id "$image")
  if [ -z "$id" ] && [ -n "$registry" ]; then
    "$docker" pull --quiet "$registry/$image" >/dev/null || fail "cannot pull $registry/$image"
    id=$(image_id "$registry/$image")
  fi
  [ -n "$id" ] || fail "this machine's engine has no image $image (docker-trelvik-build-image" \
    "builds it, --push puts it in a registry)"

  # Every task runs the batch's batch.env as a script: the directory is its owner's alone.
  if [ ! -e "$dir" ]; then mkdir -p -- "$(dirname -- "$dir")" && mkdir -m 700 -- "$dir"; fi
  local owner mode
  read -r owner mode < <(stat -L -c '%u %a' -- "$dir")
  [ "$owner" = "$(id -u)" ] && (((8#$mode & 8#022) == 0)) ||
    fail "$dir: a batch directory must be yours and writable by you alone (chmod go-w)"
  batch=$(cd -- "$dir" && pwd)
  [ ! -e "$batch/batch.env" ] || fail "$batch holds a batch already: resubmit it, or name another"
  cwd=$(pwd)
  {
    printf '%s=%q\n' cwd "$cwd" problem "$problem" registry "$registry" judge "$judge" \
      image_id "$id" tasks "$tasks"
    printf 'judge_options=('
    [ ${#judge_options[@]} -eq 0 ] || printf ' %q' "${judge_options[@]}"
    printf ' )\n'
  } >"$batch/batch.env.new"
  printf '%s\n' "${sources[@]}" >"$batch/sources"
  local i
  for ((i = 0; i < tasks; ++i)); do : >"$batch/task-$i.sources"; done
  # Source i is task i % tasks's: neighbours in an archive (one person's tries, one slow
  # problem) spread over the tasks.
  for i in "${!sources[@]}"; do
    printf '%s\n' "${sources[i]}" >>"$batch/task-$((i % tasks)).sources"
  done
  printf '#!/bin/bash\nexec %q task %q\n' "$self" "$batch" >"$batch/task.sh"
  printf '#!/bin/bash\nexec %q merge %q\n' "$self" "$batch" >"$batch/merge.sh"
  chmod +x "$batch/task.sh" "$batch/merge.sh"
  mv "$batch/batch.env.new" "$batch/batch.env"
  echo "docker-trelvik-slurm: ${#sources[@]} sources in $tasks tasks, image $id" >&2
  submit_jobs "0-$((tasks - 1))${at_once:+%$at_once}" "$wait" "${sbatch_options[@]}"
}

# The tasks whose part is missing or holds a judge's error, as Slurm's list ("2,5").
failed_tasks() {
  local i list=
  for ((i = 0; i < tasks; ++i)); do
    if [ ! -s "$batch/task-$i.json" ] || grep -q '"verdict": *"JE"' "$batch/task-$i.json"; then
      list+=${list:+,}$i
    fi
  done
  echo "$list"
}

resubmit() {
  local wait=false sbatch_options=()
  while [ $# -gt 0 ]; do
    case $1 in
      --sbatch) [ $# -ge 2 ] || usage_error "$1 needs a value"; sbatch_options+=("$2"); shift ;;
      --wait) wait=true ;;
      -*) usage_error "unknown option $1" ;;
      *) break ;;
    esac
    shift
  done
  [ $# -eq 1 ] || usage_error "resubmit takes one batch directory"
  load "$1"
  local list i
  list=$(failed_tasks)
  if [ -z "$list" ]; then
    echo "docker-trelvik-slurm: every task of $batch has its part; nothing to resubmit" >&2
    exit 0
  fi
  for i in ${list//,/ }; do
    rm -f "$batch/task-$i.json" "$batch/task-$i.node" "$batch/task-$i.failure" \
      "$batch/task-$i.err"
  done
  submit_jobs "$list" "$wait" "${sbatch_options[@]}"
}

# task BATCH: judges the share of the array task SLURM_ARRAY_TASK_ID into task-K.json, or says
# in task-K.failure why this node cannot.
task() {
  load "$1"
  local k=${SLURM_ARRAY_TASK_ID:?task runs as a task of the batch\'s array job}
  local node=${SLURMD_NODENAME:-$(hostname)} id
  echo "$node" >"$batch/task-$k.node"
  # cannot WHY: this node cannot judge its share.
  cannot() {
    echo "$*" >"$batch/task-$k.failure"
    echo "docker-trelvik-slurm: task $k on node $node: $*" >&2
    exit 1
  }
  id=$(image_id "$image")
  if [ "$id" != "$image_id" ] && [ -n "$registry" ]; then
    if ! "$docker" pull --quiet "$registry/$image" >/dev/null ||
      ! "$docker" tag "$registry/$image" "$image"; then
      cannot "node $node cannot pull $registry/$image"
    fi
    id=$(image_id "$image")
  fi
  [ -n "$id" ] || cannot "node $node has no image $image"
  [ "$id" = "$image_id" ] ||
    cannot "node $node runs image $image as $id, the batch was started with $image_id"
  local sources=() jobs=() status
  mapfile -t sources <"$batch/task-$k.sources"
  [ -z "${SLURM_CPUS_PER_TASK-}" ] || jobs=(--jobs "$SLURM_CPUS_PER_TASK")
  # The judge's standard error goes to the task's log as it comes, and its last line into the
  # failure, should there be one.
  set +e
  "$judge" --json "${judge_options[@]}" "${jobs[@]}" -- "$problem" "${sources[@]}" \
    2>&1 >"$batch/task-$k.json.new" | tee "$batch/task-$k.err" >&2
  status=${PIPESTATUS[0]}
  set -e
  local said
  said=$(tail -n 1 "$batch/task-$k.err")
  # 1: a source was not accepted, 3: a judge's error, each in its row; anything else left no
  # report worth keeping.
  case $status in
    0|1|3) [ -s "$batch/task-$k.json.new" ] ||
      cannot "the judge ended with $status and no report${said:+: $said}" ;;
    *) rm -f "$batch/task-$k.json.new"; cannot "the judge ended with $status${said:+: $said}" ;;
  esac
  mv "$batch/task-$k.json.new" "$batch/task-$k.json"
  [ "$status" != 3 ] || exit 3
}

# merge BATCH: the parts as one report of every source, where a task that left no part gives
# its sources JE rows that say which task, on which node, and why.
merge() {
  load "$1"
  local i where=() parts=() sources=() status=0 lost=false
  for ((i = 0; i < tasks; ++i)); do
    if [ -f "$batch/task-$i.failure" ]; then
      where[i]="task $i: $(head -n 1 "$batch/task-$i.failure")"
    elif [ -f "$batch/task-$i.node" ]; then
      where[i]="task $i on node $(head -n 1 "$batch/task-$i.node") left no report of it"
    else
      where[i]="task $i never started"
    fi
    if [ -s "$batch/task-$i.json" ]; then parts+=("$batch/task-$i.json"); else lost=true; fi
  done
  # The batch's sources in their order, each with where its task was (source i is task
  # i % tasks's).
  mapfile -t sources <"$batch/sources"
  for i in "${!sources[@]}"; do
    printf '%s\t%s\n' "${sources[i]}" "${where[i % tasks]}"
  done >"$batch/merge.list"
  "$judge" --merge --json --sources "$batch/merge.list" --junit "$batch/report.xml" \
    --html "$batch/report.html" -- "${parts[@]}" >"$batch/report.json.new" || status=$?
  mv "$batch/report.json.new" "$batch/report.json"
  "$judge" --merge --sources "$batch/merge.list" -- "${parts[@]}" >"$batch/summary.txt" 2>/dev/null ||
    true
  cat "$batch/summary.txt"
  if $lost; then
    echo "docker-trelvik-slurm: tasks $(failed_tasks) of $batch left no part; judge them again" \
      "with: docker-trelvik-slurm resubmit $batch" >&2
  fi
  echo "$status" >"$batch/status"
  exit "$status"
}

[ $# -ge 1 ] || usage_error "a command is needed"
command=$1
shift
case $command in
  submit) submit "$@" ;;
  resubmit) resubmit "$@" ;;
  task) [ $# -eq 1 ] || usage_error "task takes one batch directory"; task "$1" ;;
  merge) [ $# -eq 1 ] || usage_error "merge takes one batch directory"; merge "$1" ;;
  -h|--help) usage ;;
  *) usage_error "unknown command $command" ;;
esac
