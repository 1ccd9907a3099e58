#!/bin/bash
# Builds everything with warnings as errors and the sanitizers, then runs the test suite in named
# stages, each of which prints its time: the static checks (scripts/check.sh), the unit tier
# (ctest -L unit: no engine, seconds), the engine and the image, the end-to-end cases against
# them, and the cgroup v2 guest (tests/vm/, most of the time).
set -euo pipefail
project=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$project"
SECONDS=0
stage_started=0
stage() {
  if [ -n "${stage_name-}" ]; then
    echo "== stage $stage_name: $((SECONDS - stage_started)) s" >&2
  fi
  stage_name=$1 stage_started=$SECONDS
  [ -z "$stage_name" ] || echo "== stage $stage_name" >&2
}

stage build
bash scripts/build-deps.sh build package test
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DTRELVIK_WERROR=ON -DTRELVIK_SANITIZE=ON >/dev/null
cmake --build build-test -j"$(nproc)"
stage checks
bash scripts/check.sh build-test
stage unit
(cd build-test && ctest --output-on-failure -j"$(nproc)" -L unit)
stage "engine and image"
bash scripts/engine.sh
bash sandbox/build-image.sh --image "$(bash scripts/image-name.sh build-test)"
stage end-to-end
(cd build-test && ctest --output-on-failure -j"$(nproc)" -L e2e -LE guest)
stage guest
(cd build-test && ctest --output-on-failure -L guest)
stage ""
echo "== all stages: $SECONDS s" >&2
