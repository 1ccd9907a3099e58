#!/bin/bash
# Prints the image that the build in directory BUILD was configured with (TRELVIK_IMAGE).
#   image-name.sh BUILD
set -euo pipefail
name=$(sed -n 's/^TRELVIK_IMAGE:STRING=//p' "$1/CMakeCache.txt")
[ -n "$name" ] || { echo "image-name.sh: $1 is not a configured build" >&2; exit 1; }
echo "$name"
