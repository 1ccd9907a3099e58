#!/bin/bash
# Builds the Debian package of the tool and the judge, built with Debian's hardening flags to find
# their scripts under /usr/share/docker-trelvik, and checks it with lintian, whose report it prints;
# any error or warning fails the build. Prints the package's path.
#   package.sh                   for this machine's release: build-deb/docker-trelvik_V+debN_ARCH.deb
#   package.sh --release NAME    for Debian NAME (bookworm, trixie), built as sbuild builds: in a
#                                clean chroot of that release made by mmdebstrap that holds only
#                                the build's declared dependencies (scripts/build-deps.sh --list
#                                build package), and checked by that release's lintian;
#                                build-deb-NAME/docker-trelvik_V+debN_ARCH.deb
# The version's +debN names the Debian release the package is for (12 bookworm, 13 trixie): its
# library dependencies are that release's.
set -euo pipefail
project=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$project"

release=
case ${1-} in
  "") ;;
  --release) release=${2-} ;;
  *) echo "usage: $0 [--release bookworm|trixie]" >&2; exit 2 ;;
esac
if [ "${1-}" = --release ] && { [ -z "$release" ] || [ $# -ne 2 ]; }; then
  echo "usage: $0 [--release bookworm|trixie]" >&2
  exit 2
fi

if [ -n "$release" ]; then
  out=$project/build-deb-$release
  rm -rf "$out" && mkdir -p "$out"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # The tree as it is, without builds or the repository: what a source package would hold.
  mkdir "$work/docker-trelvik"
  tar -C "$project" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$work/docker-trelvik" -xf -
  # shellcheck source=../sandbox/debian-sources.sh
  . "$project/sandbox/debian-sources.sh"
  echo "package.sh: building for Debian $codename in a clean chroot" >&2
  mmdebstrap --variant=apt --include="$(bash scripts/build-deps.sh --list build package)" \
    --customize-hook='mkdir "$1/build"' --customize-hook="copy-in $work/docker-trelvik /build" \
    --customize-hook='chroot "$1" sh -c "cd /build/docker-trelvik && bash scripts/package.sh >/dev/null"' \
    --customize-hook="cp \"\$1\"/build/docker-trelvik/build-deb/*.deb $out/" \
    "$codename" /dev/null "${sources[@]}" >&2
  deb=$(ls "$out"/docker-trelvik_*.deb)
  echo "$deb"
  exit 0
fi

bash scripts/build-deps.sh build package
suffix=+deb$(. /etc/os-release && echo "${VERSION_ID%%.*}")
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS) -Wl,-z,now"
export CXXFLAGS LDFLAGS
rm -rf build-deb
cmake -S . -B build-deb -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_TESTING=OFF -DTRELVIK_SANITIZE=OFF \
  -DTRELVIK_BIN_DIR=/usr/share/docker-trelvik/ -DTRELVIK_DEB_VERSION_SUFFIX="$suffix" \
  -DTRELVIK_JUDGE_SCRIPT=/usr/share/docker-trelvik/trelvik-judge.sh >/dev/null
cmake --build build-deb -j"$(nproc)" >/dev/null
(cd build-deb && cpack -G DEB >/dev/null)
deb=$(ls build-deb/docker-trelvik_*.deb)

echo "lintian $deb:" >&2
lintian --info --fail-on error,warning "$deb" >&2 || {
  echo "package.sh: lintian reports errors or warnings" >&2
  exit 1
}
echo "$deb"
