#!/bin/bash
# Companion script of docker-trelvik, run by the tool inside the container as root:
#   ./trelvik.sh SOURCE
# Compiles SOURCE as C++ and runs the result with the caller's standard streams. The compiler
# and the program run under a user id of this call's own, with the limits below, without network
# and without write access to anything but this container's /dev/shm (see trelvik-jail).
#
# Exit status: the compiler's when compilation fails; otherwise the program's, 128 + signal when
# a signal ended it, 137 when it ran out of wall-clock time. When a limit or a signal stops the
# compiler or the program, one line on standard error says which.

# <recipe> From here to </recipe>: how SOURCE is compiled. The image holds a copy of this block,
# with which it starts compiling as soon as the source has arrived; this script takes that result
# only when its own block yields the very same command for the very same bytes.

# Limits: seconds of CPU and of wall-clock time, MiB of address space and of stack, processes
# and threads of the call's user, MiB for one written file. The program's stack is bounded by
# its address space alone, so a deep recursion gets all of it; its threads keep glibc's default
# stack size.
COMPILE_CPU=20 COMPILE_WALL=30 COMPILE_MEMORY=2048 COMPILE_PROCESSES=16
RUN_CPU=10 RUN_WALL=20 RUN_MEMORY=1024 RUN_STACK=unlimited RUN_PROCESSES=64
FILE_SIZE=64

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

# A user id of this call's own, derived from the container's name (its short identifier), so that
# process limits of concurrent calls, which count per user id across the whole host, do not add up.
if [[ $HOSTNAME =~ ^[0-9a-f]{8} ]]; then
  uid=$((1000000000 + 0x${HOSTNAME:0:8} % 1000000000))
else
  uid=$((1000000000 + $(cksum <<<"$HOSTNAME" | cut -d' ' -f1) % 1000000000))
fi
scratch=/dev/shm/trelvik
install -d -m 700 -o "$uid" -g "$uid" "$scratch" || exit 1

jail=(env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$scratch" TMPDIR="$scratch" LANG=C.UTF-8
      /usr/local/bin/trelvik-jail --uid "$uid" --file-size "$FILE_SIZE" --scratch "$scratch")
# Run with no input; it writes its messages on standard error.
compile=("${jail[@]}" --label compiler --dir "$PWD" --cpu "$COMPILE_CPU" --wall "$COMPILE_WALL"
         --memory "$COMPILE_MEMORY" --stack 64 --processes "$COMPILE_PROCESSES" --
         g++ "${CXXFLAGS[@]}" "${LDFLAGS[@]}" -o "$scratch/program" -x c++ "$source_path" -x none)
# </recipe>

# The image's early compilation, when there is one: its record lies where only root may write.
early=/opt/trelvik/early
# Whether the early compilation ran this very recipe on these very bytes. Claiming its directory
# first keeps it from starting at all.
early_compile_matches() {
  mkdir -p "${early%/*}" && mkdir "$early" 2>/dev/null && return 1
  local deadline=$((SECONDS + COMPILE_WALL + 5))
  while [ ! -e "$early/done" ] && ((SECONDS < deadline)); do sleep 0.01; done
  [ -e "$early/done" ] && [ "$(<"$early/recipe")" = "$(printf '%q ' "${compile[@]}")" ] &&
    [ "$(<"$early/source")" = "$(sha256sum <"$source_path")" ]
}
if early_compile_matches; then
  cat "$early/messages" >&2
  status=$(<"$early/status")
  ((status == 0)) || exit "$status"
else
  "${compile[@]}" </dev/null >&2 || exit
fi

# Out of the program's reach: it may run its binary but neither change nor replace it.
binary=/opt/trelvik/program
install -m 755 "$scratch/program" "$binary" && rm -f "$scratch/program" || exit 1
exec "${jail[@]}" --dir "$scratch" --cpu "$RUN_CPU" --wall "$RUN_WALL" --memory "$RUN_MEMORY" \
  --stack "$RUN_STACK" --processes "$RUN_PROCESSES" -- "$binary"
