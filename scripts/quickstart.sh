#!/bin/bash
# Builds the tool, brings up the engine and the image, and runs the tool on the bundled example.
set -euo pipefail
project=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$project"
bash scripts/build-deps.sh

echo "building the tool" >&2
# This build finds its companion script in the source tree, wherever it is started.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DTRELVIK_SANITIZE=OFF \
  -DTRELVIK_BIN_DIR="$project/docker-trelvik/" >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
bash scripts/engine.sh
bash sandbox/build-image.sh --image "$(bash scripts/image-name.sh build)"

cd examples
echo '$ echo world | build/docker-trelvik hello.cpp' >&2
echo world | ../build/docker-trelvik hello.cpp
