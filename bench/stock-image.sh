#!/bin/bash
# Builds the benchmark's stock image: Debian's g++ from the mirror of this machine's apt
# configuration, as a user's own one-shot image would be, with none of the project's additions.
#   stock-image.sh IMAGE
set -euo pipefail
image=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../sandbox/debian-sources.sh
. "$here/../sandbox/debian-sources.sh"
mmdebstrap --variant=minbase --include=g++,libc6-dev "$codename" - "${sources[@]}" |
  docker import --change 'ENV LANG=C.UTF-8' --change 'WORKDIR /root' - "$image" >/dev/null
