#!/bin/bash
# Companion script of docker-trelvik, run inside the container as "./trelvik.sh SOURCE".
# Compiles SOURCE as C++ and runs the result with the caller's standard streams.
# Exit status: the compiler's when compilation fails, otherwise the program's, or 128 + signal
# (with a line on standard error naming the signal) when a signal ended the program.
set -u

# Compiler flags; a change here takes effect on the next call.
CXXFLAGS=(-std=gnu++20 -O2 -pipe)

source_path=$1
# A name that starts with "-" must not be read as an option.
case $source_path in
  /*) ;;
  *) source_path=./$source_path ;;
esac

binary=$(mktemp /tmp/trelvik-program.XXXXXX) || exit 1
g++ "${CXXFLAGS[@]}" -o "$binary" -x c++ "$source_path" -x none || exit
"$binary"
status=$?
if ((status > 128)) && signal=$(kill -l $((status - 128)) 2>/dev/null); then
  echo "killed by signal SIG$signal" >&2
fi
exit "$status"
