#!/bin/bash
# Installs, as root on Debian 12 or 13, the packages a step of the project needs that this machine
# lacks: each only when missing, with one line that names what it installs. Nothing else is
# assumed of the machine but Debian, root and its apt sources.
#   build-deps.sh [GROUP]...        install the packages of each GROUP (default: build)
#   build-deps.sh --list GROUP...   print the packages of the GROUPs, comma-separated, and
#                                   install nothing (the package's clean-chroot build reads it)
# The groups:
#   build    the tool's and the judge's build: the compiler, CMake, make and the judge's libraries
#   package  the Debian package (scripts/package.sh): dpkg-dev, file (CPack reads the binaries
#            with it) and lintian
#   test     the test suite (scripts/test.sh): GoogleTest, the static checkers, git, Python with the
#            JUnit reader, and the network and process tools the end-to-end scripts call
# The engine (scripts/engine.sh), the image's builder (mmdebstrap) and what single tests start
# (sshd, Slurm, qemu, chromium) are installed by the scripts that use them.
set -euo pipefail

packages_of() {
  case $1 in
    build) echo g++ cmake make pkg-config nlohmann-json3-dev libyaml-cpp-dev ;;
    package) echo dpkg-dev file lintian ;;
    test) echo libgtest-dev libgmock-dev python3 python3-junitparser clang-format clang-tidy \
            shellcheck git iproute2 procps openssl strace ;;
    *) echo "build-deps.sh: no group $1 (build, package, test)" >&2; return 1 ;;
  esac
}

list=false
if [ "${1-}" = --list ]; then list=true; shift; fi
[ $# -gt 0 ] || set -- build
wanted=()
for group in "$@"; do
  read -r -a names <<<"$(packages_of "$group")"
  wanted+=("${names[@]}")
done
if $list; then
  (IFS=,; echo "${wanted[*]}")
  exit 0
fi

needed=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    needed+=("$package")
done
[ ${#needed[@]} -eq 0 ] && exit 0
if [ "$(id -u)" != 0 ]; then
  echo "build-deps.sh: install ${needed[*]} (as root: apt-get install ${needed[*]})" >&2
  exit 1
fi
echo "build-deps.sh: installing ${needed[*]}" >&2
apt-get update -q >&2
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${needed[@]}" >&2
