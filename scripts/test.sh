#!/bin/bash
# Builds everything with warnings as errors and the sanitizers, runs the static checks
# (scripts/check.sh), brings up the engine and the image, and runs the whole test suite,
# end-to-end cases included.
set -euo pipefail
project=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$project"
bash scripts/build-deps.sh

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DTRELVIK_WERROR=ON -DTRELVIK_SANITIZE=ON >/dev/null
cmake --build build-test -j"$(nproc)"
bash scripts/check.sh build-test
bash scripts/engine.sh
bash sandbox/build-image.sh --image "$(bash scripts/image-name.sh build-test)"
cd build-test
ctest --output-on-failure -j"$(nproc)"
