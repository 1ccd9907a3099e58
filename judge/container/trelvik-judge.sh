#!/bin/bash
# Companion script of docker-trelvik-judge, run by the judge inside the container as root:
#   ./trelvik-judge.sh compile SOURCE [PYTHON]
#                                       compile SOURCE once, with the image's copy of the tool's
#                                       recipe (its flags, limits and early compilation); a
#                                       Python one for PYTHON (python3, the default, or pypy3)
#   ./trelvik-judge.sh run SOURCE       run the compiled program on every test of the bundle
#   ./trelvik-judge.sh judge SOURCE [PYTHON]
#                                       compile, then run where it compiled: where the memory
#                                       total stays the compiler's for the program
#   ./trelvik-judge.sh validate NAME    run the bundle's validator, an input validator, on every
#                                       test's input (NAME names no source: none is copied)
#   ./trelvik-judge.sh answers NAME     run the bundle's validator, the output validator, on every
#                                       test's answer given as a team's output
#
# The judge has copied this script, SOURCE (a file, or a directory's files as one archive),
# bundle.tar (the tests, their settings and the package's validator) and, where the package adds
# files to SOURCE's language, include.tar into the working directory. Everything this script
# writes on standard output is the judge's report; the program's and the validator's own
# streams go to files, so nothing they print can pass for a verdict. The report:
#   compile STATUS BYTES            then BYTES of the compiler's messages
#   compiled MICROSECONDS           (the judge step, where it compiled) the step's time so far;
#                                   the run step's report follows
#   validator STATUS BYTES          (custom validators) then BYTES of its build's messages
#   test INDEX VALIDATOR            the validator's exit status (42 accepted, 43 wrong answer), or
#                                   -1 when the program failed and it did not run; then blocks:
#   program BYTES                   the program's jail's report, as it wrote it (empty: none)
#   validator BYTES                 the validator's jail's report (empty: none, or the default
#                                   comparator, which runs without one)
#   stderr BYTES                    the first 4 KiB of the program's standard error
#   output BYTES                    of a test not accepted, the first 2000 bytes of its output
#   feedback BYTES                  the validator's feedback
# or, for the validate and answers steps, after the validator's line:
#   input INDEX STATUS              the validator's exit status (42: valid, accepted); then blocks:
#   validator BYTES                 its jail's report
#   message BYTES                   the first 4 KiB of its output (of an output validator, of its
#                                   judgemessage.txt where it wrote one)
#   end                             the run step got through: a report without it was cut short
#   failed BYTES                    in any step, instead of the rest: the script itself failed,
#                                   BYTES of why (step_failed)
# Each block is BYTES bytes and a line end. The judge reads the jails' reports (see
# sandbox/report/run_report.h) and decides the verdict; this script decides nothing.
#
# What the program can reach: its binary, and a workspace that its jail makes anew for every
# test and empties after it (under WORKSPACE, a file system of its own; /dev/shm is root's alone
# from the first test on). The
# tests, the answers and the validator lie under /opt/trelvik/judge, root's and the validator's
# group's alone (checked before the first test); the validator works in /dev/trelvik-validator,
# made anew for it each time under a user of its own, on a file system the program cannot fill.
# From the recipe: COMPILE_CPU COMPILE_WALL CXXFLAGS LDFLAGS source_path uid scratch sources early jail binary messages status prepare_source compile_once install_program
set -u
started=$EPOCHREALTIME
step=$1
# shellcheck source=../../docker-trelvik/trelvik.sh
. /usr/local/lib/trelvik/recipe.sh "${2-}"

# Writes "WORDS BYTES", a line end, then the file's first BYTES bytes (at most LIMIT bytes, of
# text: what a NUL byte ends is left out). Read by the shell itself: no process for it. A file
# that is a link is not followed.
report_file() {
  local words=$1 file=$2 limit=$3 text='' LC_ALL=C
  [ -f "$file" ] && [ ! -L "$file" ] && IFS= read -r -d '' -n "$limit" text <"$file"
  report_text "$words" "$text"
}
# Writes "WORDS BYTES", a line end, then TEXT; BYTES counted in bytes, not characters.
report_text() {
  local LC_ALL=C
  printf '%s %d\n%s' "$1" "${#2}" "$2"
}
# Ends the step as the judge's error: the record "failed BYTES" with WHY, which the judge shows in
# the source's row, and the same line on standard error. Every failure of the script's own goes
# through here.
step_failed() {
  echo "trelvik-judge.sh: $1" >&2
  report_text failed "$1"
  echo
  exit 126
}

if [[ ! $uid =~ ^[1-9][0-9]*$ ]]; then
  step_failed "the container has no sandbox user id (TRELVIK_UID)"
fi

# The serve step: the steps of the later sources of this container, one after another, each asked
# for on standard input ("step BYTES STEP NAME PYTHON VARIABLE...", PYTHON "-" for none, then
# BYTES of the step's own standard input) and answered on standard output ("report BYTES", then
# what the step wrote there); it ends with its input. The judge's own variables alone pass to a
# step: the sandbox user id and which later source this is.
if [ "$step" = serve ]; then
  serve_input=/opt/trelvik/step-input serve_report=/opt/trelvik/step-report
  echo serving
  while read -r word size asked name python variables; do
    [ "$word" = step ] && [[ $size =~ ^[0-9]+$ ]] && [ -n "${name-}" ] || exit 1
    head -c "$size" >"$serve_input" || exit 1
    read -ra variables <<<"$variables"
    for variable in "${variables[@]}"; do
      case $variable in TRELVIK_UID=* | TRELVIK_LATER_SOURCE=*) ;; *) exit 1 ;; esac
    done
    [ "$python" != - ] || python=
    ( ((${#variables[@]} == 0)) || export "${variables[@]}"
      exec /bin/bash "$0" "$asked" "$name" ${python:+"$python"}) \
      <"$serve_input" >"$serve_report"
    printf 'report %d\n' "$(stat -c %s "$serve_report")" && cat "$serve_report" || exit 1
  done
  exit 0
fi

# A C source, a directory's files (SOURCE is then their archive, submission.c.tar or
# submission.cpp.tar), or a source that the package adds files to (include/, which the judge
# copies in as include.tar, to be put beside it), is compiled apart from the image's early
# compile: C with gcc, C++ with the recipe's flags, each with the recipe's jail, limits and
# paths, every file of its language in the source's directory together; the messages go to a
# file like the C++ compiler's.
# Puts SOURCE where its compiler reads it, the image's early compile kept away: that compile
# takes every source alone and for C++, so it must not start, or must have ended, before another
# compile writes the same program. A directory's files (the archive named for their language)
# go all beside each other.
sources_in_place() {
  mkdir "$early" 2>/dev/null || flock "$early.lock" true
  if [[ $source_path == *.tar ]]; then
    install -d -m 700 -o "$uid" -g "$uid" "$scratch" && install -d -m 755 "$sources" &&
      tar -x --no-same-owner -f "$source_path" -C "$sources"
  else
    prepare_source
  fi
}
# Sets `files` to the sources' files ending in each EXTENSION given, as "./NAME", in name order.
sources_ending_in() {
  local extension file
  files=()
  shopt -s nullglob
  for extension in "$@"; do
    for file in "$sources"/*."$extension"; do files+=("./${file##*/}"); done
  done
  shopt -u nullglob
}
# Copies what a compile made in DIR to HOME, out of the program's user's hands: root's, which
# the program may read and run but not change.
read_only_copy() {
  rm -rf "$2" && install -d -m 755 "$2" && cp -R --no-preserve=ownership,mode "$1/." "$2/" &&
    chown -R 0:0 "$2" && chmod -R u=rwX,go=rX "$2"
}

# Puts what the package adds to the source's language (include.tar, from its include/) beside
# the sources, over a file of the same name, the source's own and root's: the compiler reads them,
# nobody changes them.
included_in_place() {
  [ -f include.tar ] || return 0
  tar -x --no-same-owner -f include.tar -C "$sources" && chown -R 0:0 "$sources" &&
    chmod -R u+rwX,go+rX "$sources"
}

compile_apart() {
  sources_in_place && included_in_place || return 1
  local files=()
  if [[ ${source_path%.tar} == *.c ]]; then
    sources_ending_in c
    compiler=(gcc -std=gnu17 -O2 -pipe -o "$scratch/program" -x c "${files[@]}" -lm)
  else
    sources_ending_in cc cpp cxx c++ C
    compiler=(g++ "${CXXFLAGS[@]}" "${LDFLAGS[@]}" -o "$scratch/program" -x c++ "${files[@]}"
              -x none)
  fi
  messages=/opt/trelvik/messages
  "${jail[@]}" --label compiler --dir "$sources" --cpu "$COMPILE_CPU" --wall "$COMPILE_WALL" \
    --stack 64 -- "${compiler[@]}" </dev/null >"$messages" 2>&1
  status=$?
}

# A Python 3 source, or a directory's files (submission.py.tar): byte-compiled by CPython in the
# compiler's jail (the bytecode into the jail's scratch, thrown away), so that a syntax error is
# the compile's message, never a run-time error on every test. The program is then the
# interpreter on the entry file (__main__.py, else a single source's own file, else a directory's
# one .py file), from a copy that the program may read but not change.
python_home=/opt/trelvik/python
compile_python() {
  local python=${python_name:-python3}
  case $python in python3 | pypy3) ;; *) step_failed "no Python named $python" ;; esac
  command -v "$python" >/dev/null || step_failed "the image has no $python (built --small?)"
  sources_in_place && included_in_place || return 1
  local files=() entry=
  sources_ending_in py
  if [ -f "$sources/__main__.py" ]; then entry=__main__.py
  elif [[ $source_path != *.tar ]]; then entry=${source_path##*/}
  elif ((${#files[@]} == 1)); then entry=${files[0]#./}; fi
  messages=/opt/trelvik/messages
  "${jail[@]}" --label compiler --dir "$sources" --cpu "$COMPILE_CPU" --wall "$COMPILE_WALL" \
    --stack 64 --env PYTHONPYCACHEPREFIX="$scratch/bytecode" -- "$python" -m py_compile \
    "${files[@]}" </dev/null >"$messages" 2>&1
  status=$?
  if ((status == 0)) && [ -z "$entry" ]; then
    echo "no __main__.py, and more than one .py file to start from" >"$messages"
    status=1
  fi
  ((status == 0)) || return 0
  read_only_copy "$sources" "$python_home" &&
    printf '#!/bin/bash\nexec /usr/bin/%s %q "$@"\n' "$python" "$python_home/$entry" \
      >"$scratch/program"
}

# Java or Kotlin sources (submission.java.tar or submission.kt.tar, a single one under its own
# name: a public class must be in a file of its name, and a Kotlin file's functions are the class
# named after it): compiled in the compiler's jail, by javac or by Kotlin's compiler on the JVM,
# then the class that holds main found among what it made (one javap over all of them): the only
# one, else the one named after a source (Kotlin: main.kt's functions are MainKt), else Main. The
# classes go where the program may read but not change them; the run step starts the JVM on that
# class, its heap sized by the problem's memory limit, with Kotlin's library beside them.
java_home=/opt/trelvik/java
kotlin_home=/opt/kotlin
compile_jvm() {
  local language=$1 extension compiler library='' classes=$scratch/classes
  if [ "$language" = Java ]; then
    command -v javac >/dev/null || step_failed "the image has no Java compiler (built --small?)"
    extension=java
    compiler=(javac -encoding UTF-8 -d "$classes")
  else
    [ -f "$kotlin_home/lib/kotlin-compiler.jar" ] ||
      step_failed "the image has no Kotlin compiler (built --small?)"
    extension=kt library=$kotlin_home/lib/kotlin-stdlib.jar
    # One compiler thread and no optimising JIT: a contest source compiles in a few seconds of
    # CPU, where the JVM's defaults spend twice that on warming up.
    compiler=(java -Xmx1024m -Xss64m -XX:+UseSerialGC -XX:TieredStopAtLevel=1
              -Dkotlin.colors.enabled=false
              -cp "$kotlin_home/lib/kotlin-compiler.jar" org.jetbrains.kotlin.cli.jvm.K2JVMCompiler
              -kotlin-home "$kotlin_home" -no-reflect -d "$classes")
  fi
  sources_in_place && included_in_place || return 1
  local files=() file names=() main=
  sources_ending_in "$extension"
  messages=/opt/trelvik/messages
  local jailed=("${jail[@]}" --label compiler --dir "$sources" --cpu "$COMPILE_CPU"
                --wall "$COMPILE_WALL" --stack 64)
  "${jailed[@]}" -- "${compiler[@]}" "${files[@]}" </dev/null >"$messages" 2>&1
  status=$?
  # Kotlin's compiler names a file as "NAME" where the others say "./NAME", which is what the
  # judge turns into the name given.
  [ "$language" = Java ] || sed -i -E 's#^([^/:]+\.kt):([0-9]+):#./\1:\2:#' "$messages"
  ((status == 0)) || return 0
  while IFS= read -r file; do
    file=${file#"$classes"/}
    [[ $file == *'$'* ]] || names+=("$(echo "${file%.class}" | tr / .)")
  done < <(find "$classes" -name '*.class' | LC_ALL=C sort)
  local holders=()
  if ((${#names[@]} > 0)); then
    mapfile -t holders < <("${jailed[@]}" -- javap -cp "$classes" "${names[@]}" </dev/null 2>&1 |
      awk '/^[a-z ]*(class|interface|enum|record) / { for (i = 1; i <= NF; i++)
             if ($i ~ /^(class|interface|enum|record)$/) { name = $(i + 1); sub(/<.*/, "", name) } }
           /^  public static ([a-z]+ )*void main\(java\.lang\.String(\[\]|\.\.\.)\)/ {
             print name }')
  fi
  if ((${#holders[@]} == 1)); then main=${holders[0]}; else
    local named
    for file in "${files[@]}" "./Main.$extension"; do
      file=${file#./}
      named=${file%."$extension"}
      [ "$language" = Java ] || named=${named^}Kt
      for name in "${holders[@]}"; do [ "$name" = "$named" ] && main=$name && break 2; done
    done
  fi
  if [ -z "$main" ]; then
    if ((${#holders[@]} == 0)); then echo "no class holds public static void main(String[])"
    else echo "several classes hold main (${holders[*]}), and none is named after its file"; fi \
      >"$messages"
    status=1
    return 0
  fi
  read_only_copy "$classes" "$java_home" &&
    printf '%s\n%s\n' "$main" "$library" >"$java_home.main" &&
    printf '#!/bin/bash\nexit 127\n' >"$scratch/program"
}

# A container that judged a source before serves the next one (the judge's SourceContainer,
# which sets TRELVIK_LATER_SOURCE to the number of sources before it) only as a fresh one would:
# everything an earlier source, its compiler, program or validator could have left goes first,
# then this source's files, which come on the compile's standard input as a tar archive, go
# into a directory of their own, the steps' working directory. The jails end every process of
# their users and remove their message queues and semaphore sets at the end of each run, so
# anything of theirs still here is a fault: the step fails, and the judge judges the source
# again in a fresh container.
clear_earlier_source() {
  local status line real effective table entries=()
  for status in /proc/[0-9]*/status; do
    while read -r line; do
      [[ $line == Uid:* ]] || continue
      read -r _ real effective _ <<<"$line"
      ((real == 0 && effective == 0)) ||
        step_failed "a process of user $real is left in the container: it serves no other source"
      break
    done 2>/dev/null <"$status"
  done
  for table in msg sem shm; do
    mapfile -t entries <"/proc/sysvipc/$table"
    ((${#entries[@]} <= 1)) ||
      step_failed "a System V $table object is left in the container: it serves no other source"
  done
  # One process for all of it: every file of /dev/shm, of the workspace's file system and of the
  # feedback directory, every other source's directory, and the steps' own files.
  local leftovers=(/opt/trelvik/early /opt/trelvik/program /opt/trelvik/messages "$java_home"
                   "$java_home.main" "$python_home" /opt/trelvik/pipes
                   /opt/trelvik/judge/reports /opt/trelvik/judge/out /opt/trelvik/judge/err
                   /dev/trelvik-validator /dev/trelvik-validator-build) file
  shopt -s dotglob nullglob
  for file in /dev/shm/* /dev/trelvik-program/* /sandbox/* /opt/trelvik/judge/feedback/*; do
    [ "$file" = /sandbox/trelvik-judge.sh ] || leftovers+=("$file")
  done
  shopt -u dotglob nullglob
  rm -rf -- "${leftovers[@]}" || step_failed "what an earlier source left could not be cleared"
}
later=${TRELVIK_LATER_SOURCE-}
if [ -n "$later" ]; then
  [[ $later =~ ^[1-9][0-9]*$ ]] || step_failed "no later source numbered \"$later\""
  here=/sandbox/source-$later
  if [ "$step" = compile ] || [ "$step" = judge ]; then
    clear_earlier_source
    tar -x --no-same-owner --one-top-level="$here" -f - ||
      step_failed "the source's files could not be unpacked into $here"
  fi
  cd "$here" && exec </dev/null || step_failed "no directory $here"
fi

if [ "$step" = compile ] || [ "$step" = judge ]; then
  python_name=${3-}
  if [[ $2 == *.java.tar ]]; then compile_step=(compile_jvm Java)
  elif [[ $2 == *.kt.tar ]]; then compile_step=(compile_jvm Kotlin)
  elif [[ $2 == *.py || $2 == *.py.tar ]]; then compile_step=(compile_python)
  elif [[ $2 == *.c || $2 == *.tar ]] || [ -f include.tar ]; then compile_step=(compile_apart)
  else compile_step=(compile_once); fi
  "${compile_step[@]}" || step_failed "the source could not be prepared for the compiler"
  report_file "compile $status" "$messages" $((1 << 20))
  ((status == 0)) && install_program
  if [ "$step" = compile ] || ((status != 0)); then exit 0; fi
  now=${EPOCHREALTIME/./}
  echo "compiled $((now - ${started/./}))"
fi

judge=/opt/trelvik/judge
# The bundle goes in with the container's first source and stays for the later ones (which bring
# none): the same problem's. Its tests stay in the archive, which the runner reads where it lies
# (a file each would cost the container's file system, and its removal, more than the test's
# run); the validate and answers steps, which go through them here, unpack them.
unpacked=0
if [ ! -e "$judge/settings" ]; then
  members=(--anchored --exclude=tests)
  if [ "$step" = validate ] || [ "$step" = answers ]; then members=(); fi
  install -d -m 700 "$judge" && mv bundle.tar "$judge/bundle.tar" &&
    tar -x --no-same-owner -f "$judge/bundle.tar" -C "$judge" "${members[@]}" ||
    step_failed "the tests could not be unpacked into $judge"
  unpacked=1
fi
# TIME_LIMIT, WALL_LIMIT, OUTPUT_MIB, MEMORY_MIB, VALIDATOR (default or custom), FIRST_FAILURE, VALIDATOR_CPU,
# VALIDATOR_WALL, VALIDATOR_BUILD_CPU, VALIDATOR_BUILD_WALL (the package's compilation_time),
# VALIDATOR_UID, INTERACTIVE, WORKSPACE, written by the judge with every value quoted.
# shellcheck source=/dev/null
. "$judge/settings"
# Whatever modes the archive carried: root's, readable by the validator's group alone, and the
# program's user in neither. Checked, not assumed: the program never runs otherwise.
if ((unpacked)); then
  chown -R "0:$VALIDATOR_UID" "$judge" && chmod -R u=rwX,g=rX,o= "$judge" &&
    chmod 750 "$judge" || step_failed "the tests could not be closed to the program"
fi
# One look at the places the program's confinement rests on, for the checks here and before the
# run (a process costs a source more than the rest of this part): the tests, /dev/shm, and the
# program's workspace and its parent, by name.
declare -A looked=()
while read -r name modes device; do
  looked[$name]="$modes $device"
done < <(stat -c '%n %u:%g:%a %d' -- "$judge" "$judge/bundle.tar" /dev/shm \
           ${WORKSPACE:+"$WORKSPACE" "$WORKSPACE/.."} 2>/dev/null)
[[ ${looked[$judge]-} == "0:$VALIDATOR_UID:750 "* ]] || step_failed "$judge is open to the program"
[[ ${looked[$judge/bundle.tar]-} == "0:$VALIDATOR_UID:640 "* ]] ||
  step_failed "$judge is open to the program"
# From here on the program's only writable place is its workspace: the jail can make it anew
# with no entry of the program's beside it, and the program cannot rename it or leave a file
# outside it for the next test.
if [[ ${looked[/dev/shm]-} != *:755\ * ]]; then
  chmod 755 /dev/shm || step_failed "/dev/shm could not be closed to the program"
fi
shopt -s dotglob nullglob
shared=(/dev/shm/*)
shopt -u dotglob nullglob
if ((${#shared[@]} > 0)); then
  find /dev/shm -mindepth 1 -delete || step_failed "/dev/shm could not be closed to the program"
fi

feedback=$judge/feedback
validator_home=/dev/trelvik-validator
# Root's alone, and emptied for a later source with what else an earlier one left.
[ -d "$feedback" ] || install -d -m 700 "$feedback" || step_failed "no feedback directory $feedback"
# A validator whose script names /tmp (mktemp) finds its own workspace there: /tmp leads to it,
# made anew for every run and its user's alone. The program cannot write there, as it could not
# before; nothing else writes to /tmp from here on. Where the engine mounted a /tmp of its own,
# or it cannot be replaced, /tmp stays as the image has it (root's): only such a validator fails.
if [ ! -L /tmp ] && ! mountpoint -q /tmp; then rm -rf /tmp && ln -s "$validator_home" /tmp; fi \
  2>/dev/null || :
validator_jail=("${jail[@]}" --label validator --uid "$VALIDATOR_UID" --side validator
                --workspace "$validator_home" --dir "$validator_home" --scratch "$validator_home"
                --env HOME="$validator_home" --env TMPDIR="$validator_home")
# The package's validator, a program as the formats give one: a directory whose `build` script
# is run first (in the program's directory, which must then hold an executable `run`) or whose
# `run` is the program; else a checktestdata script (read by the image's interpreter); else one
# Python 3 file, or a directory with __main__.py; else C and C++ sources compiled together. It is built under its user in a copy on /dev's file system (the
# one place a jail may write), then runs from a copy on disk that is its user's alone, in a
# working directory of its own made anew for every run (on /dev, whose room is then all the
# run's), with limits of its own that never count against the program. Its build's messages, or
# why there is nothing to run, are the report's `validator` block.
validator_build=/dev/trelvik-validator-build
validator_program=/opt/trelvik/validator
prepare_validator() {
  local messages=$judge/validator-messages built=0 stage=$validator_build
  : >"$messages"
  install -d -m 700 -o "$VALIDATOR_UID" -g "$VALIDATOR_UID" "$stage" &&
    cp -R "$judge/validator/." "$stage/" && chown -R "$VALIDATOR_UID:$VALIDATOR_UID" "$stage" ||
    step_failed "the validator could not be copied to $stage"
  local builder=("${validator_jail[@]}" --cpu "${VALIDATOR_BUILD_CPU:-$COMPILE_CPU}"
                 --wall "${VALIDATOR_BUILD_WALL:-$COMPILE_WALL}" --stack 64)
  shopt -s nullglob
  local cxx=("$stage"/*.cpp "$stage"/*.cc "$stage"/*.cxx "$stage"/*.c++ "$stage"/*.C)
  local c=("$stage"/*.c) py=("$stage"/*.py) ctd=("$stage"/*.ctd)
  shopt -u nullglob
  if ((${#ctd[@]} == 1)) && [ ! -e "$stage/build" ] && [ ! -e "$stage/run" ]; then
    # A checktestdata script, read by the image's interpreter: read once first, so that a fault
    # of its syntax is the build's message.
    "${builder[@]}" --dir "$validator_home" -- /usr/local/bin/trelvik-checktestdata --check \
      "$stage/${ctd[0]##*/}" </dev/null >"$messages" 2>&1
    built=$?
    validator_command=(/usr/local/bin/trelvik-checktestdata "$validator_program/${ctd[0]##*/}")
  elif [ -e "$stage/build" ] || [ -e "$stage/run" ]; then
    if [ -e "$stage/build" ]; then
      "${builder[@]}" --dir "$stage" -- "$stage/build" </dev/null >"$messages" 2>&1
      built=$?
    fi
    if ((built == 0)) && [ ! -x "$stage/run" ]; then
      echo "the validator's directory holds no executable run" >>"$messages"
      built=1
    fi
    validator_command=("$validator_program/run")
  elif [ -e "$stage/__main__.py" ]; then
    validator_command=(python3 "$validator_program")
  elif ((${#py[@]} == 1 && ${#cxx[@]} + ${#c[@]} == 0)); then
    validator_command=(python3 "$validator_program/${py[0]##*/}")
  elif ((${#cxx[@]} + ${#c[@]} > 0)); then
    local compiler=(gcc -O2 -pipe "${c[@]}")
    ((${#cxx[@]} > 0)) && compiler=(g++ "${CXXFLAGS[@]}" -x c++ "${cxx[@]}" -x none)
    "${builder[@]}" --dir "$validator_home" -- "${compiler[@]}" -I "$stage" \
      -o "$stage/.compiled" -lm </dev/null >"$messages" 2>&1
    built=$?
    validator_command=("$validator_program/.compiled")
  else
    echo "the validator is none of C, C++ and Python 3, and has no build or run script" \
      >"$messages"
    built=1
  fi
  report_file "validator $built" "$messages" $((1 << 20))
  ((built == 0)) || { echo end; exit 0; }
  # What the build left: its user's, out of the program's reach and off the file system that the
  # validator's runs write to.
  install -d -m 700 -o "$VALIDATOR_UID" -g "$VALIDATOR_UID" "$validator_program" &&
    cp -R "$stage/." "$validator_program/" && rm -rf "$stage" &&
    chown -R "$VALIDATOR_UID:$VALIDATOR_UID" "$validator_program" ||
    step_failed "the validator's build could not be moved to $validator_program"
}
# Built once a container: a later source's run finds the build and the command to run it.
validator_built=$judge/validator-command
if [ "$VALIDATOR" = custom ]; then
  if [ -e "$validator_built" ]; then
    # shellcheck source=/dev/null
    . "$validator_built" && report_file "validator 0" "$judge/validator-messages" $((1 << 20))
  else
    prepare_validator
    declare -p validator_command >"$validator_built" ||
      step_failed "the validator's command could not be kept"
  fi
  validator=("${validator_jail[@]}" --cpu "$VALIDATOR_CPU" --wall "$VALIDATOR_WALL" --stack 64)
fi

# The validate step: the bundle's validator is an input validator, run on each test's input,
# its arguments after it; 42 says the input is valid. The answers step: the bundle's validator is
# the output validator, given each test's answer as the team's output (what the formats ask of
# a judge's answer); 42 accepts it. Its report and its first 4 KiB of output (standard output and
# error together, or an output validator's judgemessage.txt: its message) follow each status.
if [ "$step" = validate ] || [ "$step" = answers ]; then
  install -d -m 700 "$judge/reports" || step_failed "no report directory $judge/reports"
  while read -r index; do
    mapfile -t args <"$judge/tests/$index.args"
    input=$judge/tests/$index.in message=$judge/out
    if [ "$step" = answers ]; then
      args=("$input" "$judge/tests/$index.ans" "$validator_home/" "${args[@]}")
      input=$judge/tests/$index.ans
    fi
    "${validator[@]}" --report "$judge/reports/$index" -- "${validator_command[@]}" "${args[@]}" \
      <"$input" >"$judge/out" 2>&1
    echo "input $index $?"
    if [ "$step" = answers ] && [ -s "$validator_home/judgemessage.txt" ]; then
      message=$validator_home/judgemessage.txt
    fi
    report_file validator "$judge/reports/$index" 4096
    echo
    report_file message "$message" 4096
    echo
  done <"$judge/tests/list"
  echo end
  exit 0
fi
# A Java or Kotlin program: the JVM on the class that holds main, Kotlin's library beside it. Its
# heap may take the whole memory limit, so that the container's total, which counts the JVM's own
# memory too, is what stops it (an MLE, as for any program). Its stack is as deep as recursion in
# contests needs, but a quarter of the limit at most: a thread's stack is one writable request, and
# the jail refuses one larger than the limit as an MLE. One GC thread and one processor seen keep
# its threads few, and the spaces it reserves beside the heap (1 GiB of class space and 240 MiB of
# code cache by default) small.
if [ -f "$java_home.main" ]; then
  { read -r main_class && read -r library; } <"$java_home.main"
  stack_mib=$((MEMORY_MIB / 4 < 64 ? MEMORY_MIB / 4 : 64))
  java_options=(-Xmx"$MEMORY_MIB"m -Xss"$stack_mib"m -XX:+UseSerialGC -XX:ActiveProcessorCount=1
                -XX:CompressedClassSpaceSize=32m -XX:ReservedCodeCacheSize=32m)
  printf '#!/bin/bash\nexec /usr/bin/java %s -cp %q %q "$@"\n' "${java_options[*]}" \
    "$java_home${library:+:$library}" "$main_class" >"$binary" && chmod 755 "$binary" ||
    step_failed "the JVM program could not be set up"
fi
# The program's standard error reaches its file through the jail, which keeps the excerpt the
# report shows and drops the rest: the output limit is standard output's alone. Its workspace is
# on the file system the judge had the engine mount for it (WORKSPACE, root's), bounded in bytes
# and files; the jail makes it anew before each test and empties it after.
# A file system of its own: on a device other than its parent's.
read -r workspace_modes workspace_device <<<"${looked[$WORKSPACE]-}"
read -r _ parent_device <<<"${looked[$WORKSPACE/..]-}"
if [[ ${workspace_modes-} != 0:*:755 ]] || [ -z "${workspace_device-}" ] ||
  [ "$workspace_device" = "${parent_device-}" ]; then
  step_failed "the container has no workspace file system at $WORKSPACE"
fi
workspace=$WORKSPACE/workspace
program=("${jail[@]}" --workspace "$workspace" --dir "$workspace" --scratch "$WORKSPACE"
         --env HOME="$workspace" --env TMPDIR="$workspace" --cpu "$TIME_LIMIT"
         --wall "$WALL_LIMIT" --stack unlimited --file-size "$OUTPUT_MIB" --stderr-excerpt 4096)

# An interactive problem's validator runs beside the program, under its own user (so that
# neither jail's cleanup ends the other); each jail counts the CPU time of its own side alone.
if [ "${INTERACTIVE-0}" = 1 ]; then
  # The validator's jail starts beside the program's: a program that forks until refused must
  # leave it what it needs (its jail, sweeper and process, and the runner's).
  program+=(--cpu-count own --leave-processes 8)
  pipes=/opt/trelvik/pipes
  install -d -m 700 "$pipes" && mkfifo -m 600 "$pipes/to_program" "$pipes/to_validator" ||
    step_failed "no pipes in $pipes"
fi

# Every test, in trelvik-run-tests: the jail runs the program in a workspace made anew for each
# test, and the cleanup of the jail has ended everything of the program, reaped its processes
# and removed its message queues before the next one starts. A clean run's output is judged by
# the default validator in the runner's own process (root, reading the tests where they lie) or
# by the package's validator in its jail. Each jail's report comes to the runner through a pipe
# of its own (never one an earlier jail left) and goes to the judge as it is: the runner reads
# none of them. A test costs the jail and the program, and a package's validator.
runner=(/usr/local/bin/trelvik-run-tests --judge "$judge" --tests "$judge/bundle.tar"
        --validator-home "$validator_home"
        --program "${#program[@]}" "${program[@]}" --binary "$binary")
if [ "$FIRST_FAILURE" = 1 ]; then runner+=(--first-failure); fi
if [ "${INTERACTIVE-0}" = 1 ]; then runner+=(--pipes "$pipes"); fi
if [ "$VALIDATOR" = custom ]; then
  runner+=(--validator "${#validator[@]}" "${validator[@]}"
           --command "${#validator_command[@]}" "${validator_command[@]}")
fi
exec "${runner[@]}"
