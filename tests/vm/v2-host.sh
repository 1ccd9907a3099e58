#!/bin/bash
# The test command's run on a cgroup v2 host: builds the tool, the judge and their end-to-end
# test binaries for the guest (a small memory total, which fills in time under emulation; the
# companion scripts where the guest keeps them; one build for Docker, one for podman), builds and
# saves the small image (C and C++ alone), and runs tests/vm/v2-suite.sh in a fresh guest
# (tests/vm/guest.sh).
#   v2-host.sh BUILD_DIR IMAGE
# BUILD_DIR/guest-docker and BUILD_DIR/guest-podman hold the guest's builds.
# TRELVIK_GUEST=off skips it (status 77) for a quick run on a developer's machine.
set -euo pipefail
build_dir=$1 image=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
project=$(cd "$here/../.." && pwd)
memory=256
if [ "${TRELVIK_GUEST-}" = off ]; then
  echo "skipped: TRELVIK_GUEST=off" >&2
  exit 77
fi

configure_and_build() {
  local dir=$1 client=$2
  shift 2
  cmake -S "$project" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELVIK_DOCKER="$client" \
    -DTRELVIK_MEMORY="$memory" -DTRELVIK_IMAGE="$guest_image" -DTRELVIK_BIN_DIR=/opt/trelvik-guest/ \
    -DTRELVIK_JUDGE_SCRIPT=/opt/trelvik-guest/trelvik-judge.sh >/dev/null
  cmake --build "$dir" -j"$(nproc)" --target "$@" >/dev/null
}
SECONDS=0
# The guest's cases are the sandbox's, in C and C++: the image without the other languages'
# runtimes, which the emulated guest would load twice for nothing.
guest_image=$image-small
bash "$project/sandbox/build-image.sh" --image "$guest_image" --small >/dev/null
echo "== the guest's image $guest_image ($SECONDS s)"
configure_and_build "$build_dir/guest-docker" /usr/bin/docker docker-trelvik-judge \
  docker-trelvik-traced docker-trelvik-judge-traced e2e_test e2e_judge_test
configure_and_build "$build_dir/guest-podman" /usr/bin/podman docker-trelvik docker-trelvik-traced
echo "== the guest's builds ($SECONDS s)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
docker save -o "$work/image.tar" "$guest_image"
echo "== the image saved ($SECONDS s)"
bash "$here/guest.sh" run --disk "$work/image.tar" \
  bash "$here/v2-suite.sh" "$build_dir/guest-docker" "$build_dir/guest-podman"
