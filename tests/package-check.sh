#!/bin/bash
# The Debian package, installed as a user would on the Debian system this runs in (as root, with
# an engine's socket reachable and the project's image current there):
#   package-check.sh DEB EXAMPLES
# Installs DEB with apt, checks --help, --version, the manual pages, the image command (the
# installed files make the engine's image: it is current, so nothing is built), a call of the
# installed tool on EXAMPLES/hello.cpp, the installed judge on EXAMPLES/judge, and that purging
# the package leaves none of its files.
set -euo pipefail
deb=$(realpath "$1")
examples=$(realpath "$2")
version=$(dpkg-deb -f "$deb" Version)
fail() { echo "FAILED ($deb): $*" >&2; exit 1; }
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q --no-install-recommends "$deb" man-db >/dev/null 2>&1 ||
  fail "the package does not install"

help=$(docker-trelvik --help 2>&1 >/dev/null)
[ "$(head -n1 <<<"$help")" = "docker-trelvik [program.cpp]" ] || fail "--help: $help"
# The tool's version is the package's without the release it was built for (+debN).
[ "$(docker-trelvik --version)" = "docker-trelvik ${version%%+*}" ] || fail "--version"
[ "$(man -w docker-trelvik)" = /usr/share/man/man1/docker-trelvik.1.gz ] || fail "man -w"
man docker-trelvik 2>/dev/null | grep -q "EXIT STATUS" || fail "the manual page does not show"
current=$(docker-trelvik-build-image --check 2>&1) || fail "image command: $current"
[[ $current == "image "*" is current ("* ]] ||
  fail "the installed files do not make the engine's image: $current"

call=$(mktemp -d)
cp "$examples/hello.cpp" "$call/"
out=$(cd "$call" && echo packaged | docker-trelvik hello.cpp) || fail "a call of the installed tool"
[ "$out" = "hello, packaged!" ] || fail "the call printed: $out"
man -w docker-trelvik-judge >/dev/null || fail "the judge's manual page"
cp -r "$examples/judge" "$call/judge"
judged=$(cd "$call/judge" && docker-trelvik-judge halves halves.cpp) ||
  fail "the installed judge: $judged"
[ "$(tail -n1 <<<"$judged")" = "1 of 1 sources accepted" ] || fail "the judge printed: $judged"
rm -rf "$call"

mapfile -t files < <(dpkg -L docker-trelvik)
apt-get remove --purge -y -q docker-trelvik >/dev/null 2>&1 || fail "removal"
for file in "${files[@]}"; do
  if [ -f "$file" ] || [ -L "$file" ]; then fail "left after removal: $file"; fi
done
[ ! -e /usr/share/docker-trelvik ] || fail "left after removal: /usr/share/docker-trelvik"
echo "$(basename "$deb") installs, works and goes whole"
