#!/bin/bash
# Builds the tool's image from Debian's packages and imports it into the engine: a root
# filesystem made by mmdebstrap from the mirror in this machine's apt configuration, with the
# jail and the precompiled headers of image-setup.sh.
#
#   build-image.sh --image NAME            build when the image is missing or older than its inputs
#   build-image.sh --image NAME --rebuild  build in any case
#   build-image.sh --image NAME --check    only say whether it is current (status 0) or not (1)
#   build-image.sh --image NAME --push REGISTRY
#                                          build when needed, then push it to REGISTRY (HOST:PORT)
#                                          as REGISTRY/NAME, for machines that pull it from there
#   build-image.sh --image NAME --small    (with any of the above) C and C++ alone: no Java
#                                          runtime, no Kotlin and no PyPy, about half the size
#
# NAME is the build's TRELVIK_IMAGE (scripts/image-name.sh reads it from a build directory; the
# package's docker-trelvik-build-image passes its own).
#
# The image carries the hash of its inputs in the label trelvik.inputs; that is how the script
# knows an image is current.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
project=$(dirname "$here")
# The compilers and runtimes of the judge's languages: C and C++ (and CPython, which the
# validators use too) in every image; Java and PyPy but in a small one.
packages=g++,libc6-dev,python3
runtimes=openjdk-17-jdk-headless,pypy3

image=
rebuild=false
check=false
push=
while [ $# -gt 0 ]; do
  case $1 in
    --image) image=${2-}; shift ;;
    --rebuild) rebuild=true ;;
    --check) check=true ;;
    --small) runtimes= ;;
    --push) push=${2-}; [ -n "$push" ] || image=; shift ;;
    *) image= ; break ;;
  esac
  shift
done
# Kotlin's compiler: Debian carries only its 1.3 of 2019, which today's Kotlin sources do not
# compile with, so it is JetBrains' release as the npm registry's kotlin-compiler package holds
# it, pinned by version and by the archive's hash, fetched once into this machine's cache and
# checked again whenever an image is built from it. Of it the image keeps the JVM compiler and the
# libraries a program may use.
kotlin_version=2.4.20
kotlin_sha256=c23dab400d7ce5ea8b6c909947c0ca5454189e4bb1108695b5f464500e5e950f
kotlin_cache=/var/cache/trelvik-kotlin
kotlin_archive=$kotlin_cache/kotlin-compiler-$kotlin_version.tgz
kotlin=
[ -z "$runtimes" ] || kotlin="kotlin-compiler $kotlin_version $kotlin_sha256"

# Puts the pinned Kotlin compiler's archive in the cache (npm fetches it; Debian's npm is
# installed where this machine has none), or fails with why.
fetch_kotlin() {
  if [ -f "$kotlin_archive" ] && echo "$kotlin_sha256  $kotlin_archive" | sha256sum -c --status
  then return 0; fi
  if ! command -v npm >/dev/null; then
    echo "installing npm, which fetches Kotlin's compiler" >&2
    apt-get update -q >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y -q npm >&2
  fi
  local fetched
  fetched=$(mktemp -d)
  echo "fetching kotlin-compiler $kotlin_version" >&2
  if ! (cd "$fetched" && npm pack --silent "kotlin-compiler@$kotlin_version" >/dev/null) ||
     ! echo "$kotlin_sha256  $fetched/kotlin-compiler-$kotlin_version.tgz" | sha256sum -c --status
  then
    rm -rf "$fetched"
    echo "$0: kotlin-compiler $kotlin_version could not be fetched, or is not the archive" \
      "pinned here (sha256 $kotlin_sha256)" >&2
    return 1
  fi
  mkdir -p "$kotlin_cache"
  mv "$fetched/kotlin-compiler-$kotlin_version.tgz" "$kotlin_archive"
  rm -rf "$fetched"
}

# Without the runtimes, no certificates either: nothing in the image uses them (Java's store
# needs them).
if [ -n "$runtimes" ]; then packages=$packages,$runtimes; else packages=$packages,ca-certificates-; fi
if [ -z "$image" ] || { $check && [ -n "$push" ]; }; then
  echo "usage: $0 --image NAME [--small] [--rebuild|--check|--push REGISTRY]" >&2
  exit 2
fi

# Pushes the image as REGISTRY/NAME when --push asked for it; the id said is what every machine
# that pulls it must have.
push_image() {
  [ -n "$push" ] || return 0
  local remote=$push/$image id
  id=$(docker image inspect -f '{{.Id}}' "$image")
  docker tag "$image" "$remote"
  docker push --quiet "$remote" >/dev/null
  echo "image $image pushed as $remote ($id)"
}

# The companion script: in the source tree, or beside this directory where a package put it.
script=$project/docker-trelvik/trelvik.sh
if [ ! -f "$script" ]; then script=$project/trelvik.sh; fi
# The compiler flags of the companion script, which the precompiled headers must match, and its
# compile recipe, with which the image compiles early.
flags_line=$(grep -m1 '^CXXFLAGS=(' "$script")
eval "$flags_line"
recipe=$(sed -n '/^# <recipe>/,/^# <\/recipe>/p' "$script")

# What the image is made of besides the packages and the recipe: hashed into its label, and
# copied into its build.
parts=(build-image.sh debian-sources.sh image-setup.sh early-compile.sh init.cpp jail compare report
       runner checktestdata)
inputs=$( { (cd "$here" && find "${parts[@]}" -type f | LC_ALL=C sort | xargs cat)
            echo "$recipe"; echo "$packages"; echo "$kotlin"; } | sha256sum | cut -c1-16)

current=$(docker image inspect -f '{{ index .Config.Labels "trelvik.inputs" }}' "$image" 2>/dev/null || true)
if [ "$current" = "$inputs" ] && ! $rebuild; then
  echo "image $image is current ($inputs)"
  push_image
  exit 0
fi
if $check; then
  echo "image $image is not current (${current:-missing}, its inputs are $inputs)"
  exit 1
fi

# shellcheck source=debian-sources.sh
. "$here/debian-sources.sh"

previous=$(docker image inspect -f '{{.Id}}' "$image" 2>/dev/null || true)
echo "building $image ($inputs) from Debian $codename; this takes a minute or two" >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$here" && cp -r "${parts[@]}" "$work/")
if [ -n "$kotlin" ]; then
  fetch_kotlin
  cp "$kotlin_archive" "$work/kotlin-compiler.tgz"
fi
echo "$recipe" >"$work/recipe.sh"

# Imported under a name of its own first: a build that fails half-way (the pipe ends early, the
# import takes what came) must never stand as the image, whose label would call it current.
staging="trelvik-image-building:$$"
trap 'rm -rf "$work"; docker image rm "$staging" >/dev/null 2>&1 || true' EXIT
mmdebstrap --variant=minbase --include="$packages" \
  --customize-hook="mkdir \"\$1/tmp/trelvik-setup\" && cp -r $work/* \"\$1/tmp/trelvik-setup/\"" \
  --customize-hook="chroot \"\$1\" /bin/sh /tmp/trelvik-setup/image-setup.sh /tmp/trelvik-setup ${CXXFLAGS[*]}" \
  --customize-hook="rm -rf \"\$1/tmp/trelvik-setup\"" \
  "$codename" - "${sources[@]}" |
  docker import \
    --change "LABEL trelvik.inputs=$inputs" \
    --change 'ENV PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin' \
    --change 'ENV LANG=C.UTF-8' \
    --change 'WORKDIR /sandbox' \
    --change 'USER root' \
    --change 'ENTRYPOINT ["/usr/local/bin/trelvik-init"]' \
    --change 'CMD ["sleep", "1000"]' \
    - "$staging" >/dev/null
docker tag "$staging" "$image"
# The image it replaces, unless a container or another tag still uses it.
if [ -n "$previous" ]; then docker image rm "$previous" >/dev/null 2>&1 || true; fi
echo "image $image built ($inputs)" >&2
push_image
