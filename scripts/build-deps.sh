#!/bin/bash
# Installs, as root on Debian, the packages the build and the tests need that a new machine may
# lack: the judge's libraries (nlohmann-json, yaml-cpp) and the JUnit reader its tests use.
set -euo pipefail
needed=()
for package in nlohmann-json3-dev libyaml-cpp-dev python3-junitparser; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    needed+=("$package")
done
[ ${#needed[@]} -eq 0 ] && exit 0
if [ "$(id -u)" != 0 ]; then
  echo "build-deps.sh: install ${needed[*]} (as root: apt-get install ${needed[*]})" >&2
  exit 1
fi
echo "installing ${needed[*]}" >&2
apt-get update -q >&2
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${needed[@]}" >&2
