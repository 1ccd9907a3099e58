#!/bin/bash
# Companion script of docker-trelvik, run by the tool inside the container as root:
#   ./trelvik.sh SOURCE
# Compiles SOURCE as C++ and runs the result with the caller's standard streams. The compiler
# and the program run as an unprivileged user with the limits below, inside a container that
# the tool started without network and with a memory and a process total (see trelvik-jail).
# They can write only to this container's /dev/shm, and cannot read this script: the working
# directory is root's alone, and the compiler reads its own copy of the source.
#
# Exit status: the compiler's when compilation fails; otherwise the program's, 128 + signal when
# a signal ended it, 137 when it ran out of wall-clock time or the memory total killed part of
# it, 152 when it ran out of CPU time, 126 when the sandbox could not be set up or held. When a
# limit or a signal stops the compiler or the program, one line on standard error says which.
# docs/design.md in the project tells how one call works as a whole.

# <recipe> From here to </recipe>: how SOURCE is compiled and installed. The image holds a copy
# of this block, with which it starts compiling as soon as the source has arrived; this script
# takes that result only when its own block yields the very same command for the very same
# bytes. The judge runs its programs with the image's copy.
# What the block gives those who source it (checked by scripts/check.sh):
# Exports: COMPILE_CPU COMPILE_WALL CXXFLAGS LDFLAGS source_path uid scratch sources early jail compile binary messages status prepare_source compile_once install_program

# Limits: seconds of CPU (all processes and threads together) and of wall-clock time, MiB of
# stack, MiB for one written file. Memory and processes are the container's totals, shared by
# the compiler and the program; the FALLBACK_ values are per-process limits for an engine that
# holds no such total. The program's stack is bounded by memory alone, so a deep recursion gets
# all of it; its threads keep glibc's default stack size.
COMPILE_CPU=20 COMPILE_WALL=30
RUN_CPU=10 RUN_WALL=20 RUN_STACK=unlimited
FILE_SIZE=64
FALLBACK_MEMORY=2048 FALLBACK_PROCESSES=64

# Compiler flags. The image holds precompiled headers made with exactly these flags; with other
# flags g++ reads the headers themselves, which is slower but works. The gold linker links a
# program in half the time of the default one.
CXXFLAGS=(-std=gnu++20 -O2 -pipe)
LDFLAGS=(-fuse-ld=gold)

set -u
source_path=$1
case $source_path in
  /*) ;;
  *) source_path=./$source_path ;;  # a name that starts with "-" is no option
esac

# The call's own unprivileged user for the compiler and the program, which the tool chose so that
# no other call on the engine has it (the container's TRELVIK_UID).
uid=${TRELVIK_UID-}
scratch=/dev/shm/trelvik
sources=$scratch/source
# The program's writable place, and in it the compiler's copy of the source under its own name.
prepare_source() {
  install -d -m 700 -o "$uid" -g "$uid" "$scratch" &&
    install -d -m 755 "$sources" "$sources/${source_path%/*}" &&
    cp -- "$source_path" "$sources/$source_path"
}

jail=(/usr/local/bin/trelvik-jail --env PATH=/usr/local/bin:/usr/bin:/bin --env HOME="$scratch"
      --env TMPDIR="$scratch" --env LANG=C.UTF-8 --uid "$uid" --file-size "$FILE_SIZE"
      --scratch "$scratch" --memory "$FALLBACK_MEMORY" --processes "$FALLBACK_PROCESSES")
# Run with no input, its messages into a file: the limit on one file's size bounds them, the same
# however the source is compiled.
compile=("${jail[@]}" --label compiler --dir "$sources" --cpu "$COMPILE_CPU" --wall "$COMPILE_WALL"
         --stack 64 -- g++ "${CXXFLAGS[@]}" "${LDFLAGS[@]}" -o "$scratch/program"
         -x c++ "$source_path" -x none)

# The image's early compilation, when there is one: its record lies where only root may write,
# and it holds the lock for as long as it runs, however it ends.
early=/opt/trelvik/early
# Whether the early compilation ran this very recipe on these very bytes. Claiming its directory
# first keeps it from starting at all.
early_compile_matches() {
  mkdir "$early" 2>/dev/null && return 1
  flock "$early.lock" true &&
    [ -e "$early/done" ] && [ "$(<"$early/recipe")" = "$(printf '%q ' "${compile[@]}")" ] &&
    [ "$(<"$early/source")" = "$(sha256sum <"$source_path")" ]
}
# Compiles SOURCE once: takes the early compilation's record when it is this recipe's on these
# bytes, compiles otherwise. Sets `messages` (the file of the compiler's messages) and `status`.
compile_once() {
  if early_compile_matches; then
    messages=$early/messages
    status=$(<"$early/status")
  else
    prepare_source || return 1
    messages=/opt/trelvik/messages
    "${compile[@]}" </dev/null >"$messages" 2>&1
    status=$?
  fi
}
# Out of the program's reach: it may run its binary but neither change nor replace it. Its
# writable place is all its own, the compiler's copy of the source gone.
binary=/opt/trelvik/program
install_program() {
  install -m 755 "$scratch/program" "$binary" && rm -rf "$scratch/program" "$sources"
}
# </recipe>

if [[ ! $uid =~ ^[1-9][0-9]*$ ]]; then
  echo "trelvik.sh: the container has no sandbox user id (TRELVIK_UID)" >&2
  exit 126
fi
compile_once || exit 1
if [ -s "$messages" ]; then cat "$messages" >&2; fi
((status == 0)) || exit "$status"
install_program || exit 1
exec "${jail[@]}" --dir "$scratch" --cpu "$RUN_CPU" --wall "$RUN_WALL" --stack "$RUN_STACK" \
  -- "$binary"
