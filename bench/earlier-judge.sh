#!/bin/bash
# Builds the judge as it was at an earlier commit of this repository, with the image that
# commit builds, so that a benchmark can measure it beside today's in the same run; prints the
# judge's path on standard output.
#   earlier-judge.sh COMMIT
# The build is kept under /var/cache/trelvik-bench/judge-COMMIT and made once; the image,
# trelvik-bench-judge-COMMIT, is built again by that commit's own script when it is missing.
set -euo pipefail
project=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ $# -eq 1 ] || { echo "usage: earlier-judge.sh COMMIT" >&2; exit 2; }
commit=$(git -C "$project" rev-parse --short=12 "$1^{commit}")
dir=/var/cache/trelvik-bench/judge-$commit
image=trelvik-bench-judge-$commit
if [ ! -x "$dir/build/docker-trelvik-judge" ]; then
  echo "earlier-judge.sh: building the judge of $commit in $dir" >&2
  rm -rf "$dir"
  mkdir -p "$dir/source"
  git -C "$project" archive "$commit" | tar -x -C "$dir/source"
  cmake -S "$dir/source" -B "$dir/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTRELVIK_IMAGE="$image" >/dev/null
  cmake --build "$dir/build" -j"$(nproc)" --target docker-trelvik-judge >/dev/null
fi
bash "$dir/source/sandbox/build-image.sh" --image "$image" >&2
echo "$dir/build/docker-trelvik-judge"
