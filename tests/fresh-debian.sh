#!/bin/bash
# The README's first command on a fresh minimal Debian system, as a new user meets it: a minbase
# system of RELEASE (bookworm, trixie) made by mmdebstrap from this machine's mirror, run as a
# container on this machine's engine with the engine's socket inside. There, from a copy of the
# project's tree: `bash scripts/quickstart.sh` must end with "hello, world!" with nothing installed
# before it; then `bash scripts/package.sh` builds the package (lintian clean), and that package
# and every DEB given (built elsewhere for RELEASE) install, work and purge (package-check.sh).
#   fresh-debian.sh RELEASE [DEB]...
# The fresh system is cached under /var/cache/trelvik-fresh by its release and package list, and
# the packages apt downloads inside it are kept there too (nothing installed is kept). The
# quickstart finds the engine's image current and builds none: the test refuses to start (77)
# when the default image is not current, rather than replace an image the engine's other users
# share. It removes the container and the image it imported, on success and failure.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
project=$(dirname "$here")
release=$1
shift
debs=()
for deb in "$@"; do debs+=("$(realpath "$deb")"); done

default_image=ferrowin/build-essential
if ! bash "$project/sandbox/build-image.sh" --image "$default_image" --check >/dev/null; then
  echo "fresh-debian.sh: $default_image is not current on this engine; the quickstart would" \
    "rebuild an image others share: skipped" >&2
  exit 77
fi

# shellcheck source=../sandbox/debian-sources.sh
. "$project/sandbox/debian-sources.sh"
cache=/var/cache/trelvik-fresh
recipe="minbase ${sources[*]}"
key=$(echo "$codename $recipe" | sha256sum | cut -c1-16)
system=$cache/$codename-$key.tar
mkdir -p "$cache/apt-$codename"
if [ ! -f "$system" ]; then
  echo "fresh-debian.sh: making a fresh $codename system" >&2
  rm -rf "$cache/$codename"-*.tar*
  mmdebstrap --variant=minbase --format=tar --quiet "$codename" "$system.part" "${sources[@]}"
  mv "$system.part" "$system"
fi

work=$(mktemp -d)
tag=trelvik-fresh-$codename:$$-$RANDOM
container=
cleanup() {
  [ -z "$container" ] || docker rm -f "$container" >/dev/null 2>&1 || true
  docker image rm "$tag" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
docker import "$system" "$tag" >/dev/null

# The project's files as a clone has them (tracked, and new ones not ignored), without builds.
mkdir "$work/tree" "$work/debs"
(cd "$project" && git ls-files -co --exclude-standard -z | tar --null -T - -cf -) |
  tar -C "$work/tree" -xf -
for deb in "${debs[@]}"; do cp "$deb" "$work/debs/"; done

container=trelvik-fresh-$codename-$$
# The system is fresh but for the mirror's cache: apt keeps its downloads in /var/cache/apt.
# TRELVIK_TEST_CPUSET (0-1, say) holds the system to those processors, as a smaller machine would.
cpus=()
[ -z "${TRELVIK_TEST_CPUSET-}" ] || cpus=(--cpuset-cpus "$TRELVIK_TEST_CPUSET")
docker run --rm -i --name "$container" "${cpus[@]}" \
  -v /var/run/docker.sock:/var/run/docker.sock \
  -v "$work/tree:/tmp/docker-trelvik-source:ro" -v "$work/debs:/tmp/debs:ro" \
  -v "$cache/apt-$codename:/var/cache/apt/archives" \
  "$tag" /bin/bash -s <<'EOS'
set -euo pipefail
fail() { echo "FAILED: $*" >&2; exit 1; }
cp -r /tmp/docker-trelvik-source /root/docker-trelvik
cd /root/docker-trelvik
SECONDS=0
out=$(bash scripts/quickstart.sh) || fail "the quickstart ended with status $?"
[ "$(tail -n1 <<<"$out")" = "hello, world!" ] || fail "the quickstart printed: $out"
echo "the quickstart said hello in $SECONDS s" >&2
SECONDS=0
deb=$(bash scripts/package.sh) || fail "scripts/package.sh ended with status $?"
echo "scripts/package.sh built $(basename "$deb") in $SECONDS s" >&2
for package in "$deb" /tmp/debs/*.deb; do
  [ -f "$package" ] || continue
  bash tests/package-check.sh "$package" examples
done
EOS
