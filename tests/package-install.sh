#!/bin/bash
# The Debian package, installed as a user would, in a throw-away root: a container from the
# project's image (a Debian system whose apt sources are this machine's mirror), with the
# engine's socket inside so that the installed tool and image command reach the engine.
#   package-install.sh DEB IMAGE
# Checks --help, --version, the manual pages, the image command (the installed files make the
# engine's image: it is current, so nothing is built), a call of the installed tool, the
# installed judge on the bundled example, and that removing the package leaves none of its files.
set -euo pipefail
deb=$(realpath "$1")
image=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
version=$(dpkg-deb -f "$deb" Version)

docker run --rm -i --entrypoint /bin/bash -v "$deb:/tmp/docker-trelvik.deb:ro" \
  -v "$here/../examples/hello.cpp:/tmp/hello.cpp:ro" -v "$here/../examples/judge:/tmp/judge:ro" \
  -v /var/run/docker.sock:/var/run/docker.sock "$image" -s "$version" <<'EOS'
set -euo pipefail
version=$1
fail() { echo "FAILED: $*" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive
chmod 1777 /tmp  # the image keeps it to root; apt needs it as usual
apt-get update -q >/dev/null
apt-get install -y -q --no-install-recommends /tmp/docker-trelvik.deb man-db >/dev/null 2>&1 ||
  fail "the package does not install"

help=$(docker-trelvik --help 2>&1 >/dev/null)
[ "$(head -n1 <<<"$help")" = "docker-trelvik [program.cpp]" ] || fail "--help: $help"
[ "$(docker-trelvik --version)" = "docker-trelvik $version" ] || fail "--version"
[ "$(man -w docker-trelvik)" = /usr/share/man/man1/docker-trelvik.1.gz ] || fail "man -w"
man docker-trelvik 2>/dev/null | grep -q "EXIT STATUS" || fail "the manual page does not show"
current=$(docker-trelvik-build-image --check 2>&1) || fail "image command: $current"
[[ $current == "image "*" is current ("* ]] ||
  fail "the installed files do not make the engine's image: $current"

mkdir /tmp/call && cd /tmp/call && cp /tmp/hello.cpp .
out=$(echo packaged | docker-trelvik hello.cpp) || fail "a call of the installed tool"
[ "$out" = "hello, packaged!" ] || fail "the call printed: $out"
man -w docker-trelvik-judge >/dev/null || fail "the judge's manual page"
judged=$(cd /tmp/judge && docker-trelvik-judge halves halves.cpp) || fail "the installed judge: $judged"
[ "$(tail -n1 <<<"$judged")" = "1 of 1 sources accepted" ] || fail "the judge printed: $judged"
cd /

mapfile -t files < <(dpkg -L docker-trelvik)
apt-get remove --purge -y -q docker-trelvik >/dev/null 2>&1 || fail "removal"
for file in "${files[@]}"; do
  if [ -f "$file" ] || [ -L "$file" ]; then fail "left after removal: $file"; fi
done
[ ! -e /usr/share/docker-trelvik ] || fail "left after removal: /usr/share/docker-trelvik"
echo "the package installs, works and goes whole"
EOS
