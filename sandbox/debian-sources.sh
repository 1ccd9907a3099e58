# shellcheck shell=bash
# Sourced by the image builders: sets `codename` to `release` where that is set (another Debian
# release: bookworm, trixie), else to this machine's release, and `sources` to the apt source
# lines of that release on this machine's Debian mirror (and security mirror), as this machine's
# apt configuration names them. Installs mmdebstrap when it is missing.

if ! command -v mmdebstrap >/dev/null; then
  echo "installing mmdebstrap" >&2
  apt-get update -q >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y -q mmdebstrap >&2
fi

host_codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
codename=${release:-$host_codename}

# The mirrors of this machine's own release, each with the suite named after the release wanted.
debian_mirrors() {
  apt-get indextargets --format '$(ORIGIN)|$(CODENAME)|$(COMPONENT)|$(IDENTIFIER)|$(REPO_URI)' |
    awk -F'|' -v c="$host_codename" -v r="$codename" '
      $1 == "Debian" && $3 == "main" && $4 == "Packages" && ($2 == c || $2 == c "-security") {
        sub("^" c, r, $2); print $2 "|" $5 }' | sort -u
}
# The index targets name their origin only once the package lists are there.
if [ -z "$(debian_mirrors)" ]; then apt-get update -q >&2; fi

sources=()
while IFS='|' read -r suite uri; do
  if [ "$suite" = "$codename" ]; then
    sources+=("deb $uri $codename main" "deb $uri $codename-updates main")
  else
    sources+=("deb $uri $suite main")
  fi
done < <(debian_mirrors)
if [ ${#sources[@]} -eq 0 ]; then
  echo "no Debian $codename mirror in this machine's apt configuration" >&2
  exit 1
fi
