#!/bin/bash
# Companion script of docker-trelvik-judge, run by the judge inside the container as root:
#   ./trelvik-judge.sh compile SOURCE   compile SOURCE once, with the image's copy of the tool's
#                                       recipe (its flags, limits and early compilation)
#   ./trelvik-judge.sh run SOURCE       run the compiled program on every test of the bundle
#
# The judge has copied this script, SOURCE and bundle.tar (the tests, their settings and the
# package's validator) into the working directory. Everything this script writes on standard
# output is the judge's report; the program's and the validator's own streams go to files, so
# nothing they print can pass for a verdict. The report:
#   compile STATUS BYTES            then BYTES of the compiler's messages
#   validator STATUS BYTES          (custom validators) then BYTES of its compiler's messages
#   test INDEX KEY=VALUE... feedback=BYTES   then BYTES of the validator's feedback, one line a test
# with the keys of trelvik-jail's report (status, exit or signal, cause, cpu_seconds,
# wall_seconds, finished_at, max_rss_kib), output_bytes, and validator: the validator's exit
# status (42 accepted, 43 wrong answer), or -1 when the program failed and it did not run. For
# an interactive problem the validator's own report follows, its keys prefixed "validator_".
# The recipe, sourced below, sets uid, scratch, jail, compile, binary, messages and status.
# shellcheck disable=SC2154
set -u
step=$1
# shellcheck source=/dev/null
. /usr/local/lib/trelvik/recipe.sh "$2"
if [[ ! $uid =~ ^[1-9][0-9]*$ ]]; then
  echo "trelvik-judge.sh: the container has no sandbox user id (TRELVIK_UID)" >&2
  exit 126
fi

# Writes "WORDS BYTES", a line end, then the file's first BYTES bytes (at most LIMIT bytes, of
# text: what a NUL byte ends is left out). Read by the shell itself: no process for it.
report_file() {
  local words=$1 file=$2 limit=$3 text=
  [ -f "$file" ] && LC_ALL=C IFS= read -r -d '' -n "$limit" text <"$file"
  LC_ALL=C printf '%s %d\n%s' "$words" "${#text}" "$text"
}

if [ "$step" = compile ]; then
  if ! compile_once; then
    echo "compile 126 0"
    exit 0
  fi
  report_file "compile $status" "$messages" $((64 << 20))
  ((status == 0)) && install_program
  exit 0
fi

judge=/opt/trelvik/judge
install -d -m 700 "$judge" && tar -x -f bundle.tar -C "$judge" || exit 126
# TIME_LIMIT, WALL_LIMIT, OUTPUT_MIB, VALIDATOR (default or custom), FIRST_FAILURE, VALIDATOR_CPU,
# VALIDATOR_WALL, written by the judge with every value quoted.
# shellcheck source=/dev/null
. "$judge/settings"

validator=(/usr/local/bin/trelvik-compare)
if [ "$VALIDATOR" = custom ]; then
  # Compiled in the jail as the program's user, from the package's C or C++ sources; run the
  # same way, with limits of its own that never count against the program.
  build=$scratch/validator
  rm -rf "$build" && install -d -m 755 -o "$uid" -g "$uid" "$build" &&
    cp -r "$judge/validator/." "$build/" && chown -R "$uid:$uid" "$build" || exit 126
  shopt -s nullglob
  cxx=("$build"/*.cpp "$build"/*.cc "$build"/*.cxx "$build"/*.c++)
  c=("$build"/*.c)
  if ((${#cxx[@]} > 0)); then compiler=(g++ "${CXXFLAGS[@]}" -x c++ "${cxx[@]}" -x none); else
    compiler=(gcc -O2 -pipe "${c[@]}"); fi
  shopt -u nullglob
  "${jail[@]}" --label validator --dir "$build" --cpu "$COMPILE_CPU" --wall "$COMPILE_WALL" \
    --stack 64 -- "${compiler[@]}" -I "$build" -o "$build/run" -lm </dev/null \
    >/opt/trelvik/validator-messages 2>&1
  built=$?
  report_file "validator $built" /opt/trelvik/validator-messages $((1 << 20))
  ((built == 0)) || exit 0
  install -m 755 "$build/run" /opt/trelvik/validator && rm -rf "$build" || exit 126
  validator=("${jail[@]}" --label validator --dir "$scratch" --cpu "$VALIDATOR_CPU"
             --wall "$VALIDATOR_WALL" --stack 64 -- /opt/trelvik/validator)
fi

# An interactive problem's validator runs beside the program, under a user of its own (so that
# neither jail's cleanup ends the other), in a scratch space of its own; each jail counts the
# CPU time of its own user's processes alone.
if [ "${INTERACTIVE-0}" = 1 ]; then
  validator_scratch=/dev/shm/trelvik-validator
  validator=("${jail[@]}" --label validator --uid "$VALIDATOR_UID" --dir "$validator_scratch"
             --scratch "$validator_scratch" --cpu "$VALIDATOR_CPU" --wall "$VALIDATOR_WALL"
             --cpu-count own --stack 64 --report "$judge/validator-meta" -- /opt/trelvik/validator)
  pipes=/opt/trelvik/pipes
fi

# Reads a jail's report FILE into `facts`, each key after PREFIX; sets `cause` and `exit`.
read_report() {
  local file=$1 prefix=$2 key value
  cause=x exit=x
  [ -f "$file" ] || return 0
  while IFS='=' read -r key value; do
    facts+=("$prefix$key=$value")
    [ "$key" = cause ] && cause=$value
    [ "$key" = exit ] && exit=$value
  done <"$file"
  rm -f "$file"
}

# Each test in a scratch space of its own; the cleanup of the jail has ended everything of the
# program before the next one starts. A test costs the shell as few processes as it can: the
# jail and the program, and the comparator, but for a scratch space to empty or a custom
# validator's files.
case_dir=/opt/trelvik/case
feedback=/dev/shm/trelvik-feedback
install -d -m 755 "$case_dir" && install -d -m 700 -o "$uid" -g "$uid" "$feedback" || exit 126
shopt -s nullglob dotglob
while read -r index; do
  left=("$scratch"/*)
  ((${#left[@]} == 0)) || find "$scratch" -mindepth 1 -delete 2>/dev/null
  out=$judge/out err=$judge/err meta=$judge/meta
  verdict=-1
  mapfile -t args <"$judge/tests/$index.args"
  facts=()
  if [ "${INTERACTIVE-0}" = 1 ]; then
    # The validator's standard output is the program's input and the other way round, through
    # two pipes that root opens for them; the validator gets the test's input and answer.
    rm -rf "$pipes" "$validator_scratch" && install -d -m 700 "$pipes" &&
      install -d -m 700 -o "$VALIDATOR_UID" -g "$VALIDATOR_UID" "$validator_scratch" \
        "$validator_scratch/feedback" &&
      mkfifo -m 600 "$pipes/to_program" "$pipes/to_validator" &&
      cp "$judge/tests/$index.in" "$case_dir/input" &&
      cp "$judge/tests/$index.ans" "$case_dir/answer" || exit 126
    # Opened in this order on both sides, so that neither waits for the other for ever.
    "${validator[@]}" "$case_dir/input" "$case_dir/answer" "$validator_scratch/feedback/" \
      "${args[@]}" >"$pipes/to_program" <"$pipes/to_validator" 2>"$judge/validator-err" &
    "${jail[@]}" --dir "$scratch" --cpu "$TIME_LIMIT" --wall "$WALL_LIMIT" --stack unlimited \
      --file-size "$OUTPUT_MIB" --cpu-count own --report "$meta" -- "$binary" \
      <"$pipes/to_program" >"$pipes/to_validator" 2>"$err"
    wait "$!"
    verdict=$?
    read_report "$meta" ""
    read_report "$judge/validator-meta" validator_
    message=$validator_scratch/feedback/judgemessage.txt
    rm -rf "$pipes"
  else
    "${jail[@]}" --dir "$scratch" --cpu "$TIME_LIMIT" --wall "$WALL_LIMIT" --stack unlimited \
      --file-size "$OUTPUT_MIB" --report "$meta" -- "$binary" \
      <"$judge/tests/$index.in" >"$out" 2>"$err"
    read_report "$meta" ""
    message=$feedback/judgemessage.txt
    if [ -z "$cause" ] && [ "$exit" = 0 ]; then
      if [ "$VALIDATOR" = custom ]; then
        # The package's validator reads the test's input and answer from a place of this test's
        # own, gone before the program runs again, and writes its feedback afresh.
        rm -rf "$feedback" && install -d -m 700 -o "$uid" -g "$uid" "$feedback" &&
          cp "$judge/tests/$index.in" "$case_dir/input" &&
          cp "$judge/tests/$index.ans" "$case_dir/answer" || exit 126
        "${validator[@]}" "$case_dir/input" "$case_dir/answer" "$feedback/" "${args[@]}" \
          <"$out" >/dev/null 2>"$judge/validator-err"
        verdict=$?
        rm -f "$case_dir/input" "$case_dir/answer"
      else
        # The comparator is the judge's own and runs as root: it reads the test's files where
        # they lie, and writes its feedback only when it rejects.
        "${validator[@]}" "$judge/tests/$index.in" "$judge/tests/$index.ans" "$feedback/" \
          "${args[@]}" <"$out" >/dev/null 2>"$judge/validator-err"
        verdict=$?
      fi
    fi
  fi
  printf 'test %s %s validator=%d ' "$index" "${facts[*]}" "$verdict"
  # Feedback only from a validator that ran and did not accept.
  if [ "$verdict" = 42 ] || [ "$verdict" = -1 ]; then report_file feedback /dev/null 0; else
    report_file feedback "$message" $((64 << 10)); fi
  echo
  if [ "$FIRST_FAILURE" = 1 ] && [ "$verdict" != 42 ]; then break; fi
done <"$judge/tests/list"
rm -rf "$case_dir"
