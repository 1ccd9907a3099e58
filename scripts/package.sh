#!/bin/bash
# Builds the Debian package build-deb/docker-trelvik_VERSION_ARCH.deb: the tool built with
# Debian's hardening flags to find its script under /usr/share/docker-trelvik, and checks it
# with lintian (installed when missing), whose report it prints.
set -euo pipefail
project=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$project"
bash scripts/build-deps.sh

CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS) -Wl,-z,now"
export CXXFLAGS LDFLAGS
rm -rf build-deb
cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_TESTING=OFF -DTRELVIK_SANITIZE=OFF \
  -DTRELVIK_BIN_DIR=/usr/share/docker-trelvik/ \
  -DTRELVIK_JUDGE_SCRIPT=/usr/share/docker-trelvik/trelvik-judge.sh >/dev/null
cmake --build build-deb -j"$(nproc)" >/dev/null
(cd build-deb && cpack -G DEB >/dev/null)
deb=$(ls build-deb/docker-trelvik_*.deb)

if ! command -v lintian >/dev/null; then
  echo "installing lintian" >&2
  apt-get update -q >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y -q lintian >&2
fi
echo "lintian $deb:" >&2
lintian --info "$deb" >&2 || { echo "lintian reports errors" >&2; exit 1; }
echo "$deb"
