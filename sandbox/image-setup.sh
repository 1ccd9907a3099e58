#!/bin/sh
# Runs inside the image's root filesystem while the image is built (from build-image.sh, through
# a chroot): builds the jail and the entry point, installs the early
# compilation, precompiles the common headers and locks the file system down for the programs.
#   image-setup.sh SOURCE_DIR CXXFLAG...
# SOURCE_DIR holds jail/ (the jail's sources), report/ (the jail's report, which the judge reads),
# compare/ (the judge's default output validator), checktestdata/ (the interpreter of .ctd input
# validators),
# init.cpp, early-compile.sh and recipe.sh (the companion script's compile recipe), and in an image
# with the runtimes kotlin-compiler.tgz (Kotlin's compiler as its npm package holds it); the flags
# are the companion script's compiler flags.
set -eu
source_dir=$1
shift

# Linked statically: they start once or twice for every test the judge runs, and the dynamic
# loader would be a third of their time.
cxx() { g++ -std=c++17 -O2 -Wall -Wextra -Werror -static "$@"; }
cxx -I "$source_dir/report" -o /usr/local/bin/trelvik-jail "$source_dir"/jail/*.cpp \
  "$source_dir"/report/*.cpp
cxx -o /usr/local/bin/trelvik-init "$source_dir/init.cpp"
cxx -o /usr/local/bin/trelvik-compare "$source_dir"/compare/*.cpp
cxx -o /usr/local/bin/trelvik-checktestdata "$source_dir"/checktestdata/*.cpp
# The runner holds the jail's code too (all of jail/ but its main), to run each jail in a fork
# of its own rather than from the jail's binary.
jail_parts=
for part in "$source_dir"/jail/*.cpp; do
  [ "${part##*/}" = main.cpp ] || jail_parts="$jail_parts $part"
done
# shellcheck disable=SC2086 # the file names, one word each
cxx -I "$source_dir/compare" -I "$source_dir/jail" -I "$source_dir/report" \
  -o /usr/local/bin/trelvik-run-tests "$source_dir"/runner/*.cpp $jail_parts \
  "$source_dir"/report/*.cpp \
  "$source_dir/compare/default_validator.cpp" "$source_dir/compare/validator_protocol.cpp"
# Of Kotlin's release, the JVM compiler and the libraries it and a program load, in /opt/kotlin
# (its kotlin home), root's and readable by all: the JavaScript, WebAssembly and script tools
# and the sources stay out.
if [ -f "$source_dir/kotlin-compiler.tgz" ]; then
  install -d -m 755 /opt/kotlin /opt/kotlin/lib
  tar -xzf "$source_dir/kotlin-compiler.tgz" -C /opt/kotlin --strip-components=1 \
    --no-same-owner --no-same-permissions package/license package/build.txt \
    package/lib/kotlin-compiler.jar package/lib/kotlin-stdlib.jar \
    package/lib/kotlin-reflect.jar package/lib/kotlin-script-runtime.jar \
    package/lib/annotations-13.0.jar package/lib/kotlinx-coroutines-core-jvm.jar
  chmod -R u=rwX,go=rX /opt/kotlin
fi
# The script's recipe is root's alone, like the script: the program cannot read either.
install -d -m 700 /usr/local/lib/trelvik
install -m 600 "$source_dir/recipe.sh" /usr/local/lib/trelvik/recipe.sh
install -m 700 "$source_dir/early-compile.sh" /usr/local/lib/trelvik/early-compile.sh

# Precompiled forms of the headers that programs most often include first, made with exactly
# the script's flags: g++ takes HEADER.gch beside HEADER when the flags match, and quietly reads
# the header itself when they do not.
for header in bits/stdc++.h iostream; do
  path=$(echo "#include <$header>" | g++ "$@" -x c++ -E -H - 2>&1 >/dev/null | sed -n '1s/^\. //p')
  g++ "$@" -w -x c++-header "$path" -o "$path.gch"
  chmod 644 "$path.gch"
done

# The call's working directory, where the tool puts the script and the source, is root's alone:
# neither the compiler nor the program can read the script, even before it is made 700. The
# compiled program lies in /opt/trelvik, where its user may run it but not change it.
mkdir -p /sandbox /opt/trelvik
chmod 700 /sandbox
chmod 755 /opt/trelvik
# The program's only writable place is the engine's /dev/shm (a small tmpfs of each
# container's own): nothing on the container's layer, which lies on the host's disk, is open to
# all for writing.
chmod 755 /tmp /var/tmp
if [ -d /run/lock ]; then chmod 755 /run/lock; fi
rm -rf /var/cache/apt/archives/*.deb /var/lib/apt/lists/*
