#!/bin/bash
# A throw-away Debian guest with a pure cgroup v2 hierarchy and its own engines (Docker with runc
# and crun, rootless podman), for testing the tool on the hosts most users have. Runs under
# qemu's software emulation: this machine's /dev/kvm runs only specially built guest kernels.
#
#   guest.sh build           build the guest's disk, kernel and initrd once (cached under
#                            /var/cache/trelvik-guest, built anew when its recipe or packages change)
#   guest.sh run [--disk FILE] COMMAND...
#                            boot a fresh copy of the guest (a qcow2 layer over the cached disk),
#                            wait for its sshd, run COMMAND on this host with GUEST_SSH and
#                            GUEST_SSH_ROOTLESS set to the ssh commands that reach the guest as
#                            root and as the user `rootless`, and always shut the guest down;
#                            bounded in time (TRELVIK_GUEST_SECONDS, default 2400). FILE is
#                            attached read-only as the guest's /dev/vdb: an image's tar file
#                            reaches the guest's engines that way much faster than through ssh,
#                            whose ciphers the emulation makes slow.
#
# Rootless podman stores its images with overlay there: left to itself it picks vfs, which
# copies the whole image for every container.
#
# The guest reaches nothing (qemu's user network with restrict=on); this host reaches it only
# on a loopback port forwarded to its sshd. Installs qemu-system-x86, qemu-utils, mmdebstrap,
# e2fsprogs and openssh-client when they are missing.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cache=/var/cache/trelvik-guest
packages=systemd-sysv,udev,dbus,apparmor,libpam-systemd,dbus-user-session,linux-image-amd64,initramfs-tools,openssh-server,docker.io,crun,podman,uidmap,slirp4netns,fuse-overlayfs,catatonit,iproute2,ifupdown,isc-dhcp-client,python3,python3-junitparser,libyaml-cpp0.7

need() {
  local missing=()
  for tool in "$@"; do command -v "${tool%%:*}" >/dev/null || missing+=("${tool#*:}"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing ${missing[*]}" >&2
  apt-get update -q >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" >&2
}

build() {
  if [ -f "$cache/$inputs/disk.raw" ]; then return 0; fi
  need mmdebstrap:mmdebstrap mkfs.ext4:e2fsprogs ssh-keygen:openssh-client
  # shellcheck source=../../sandbox/debian-sources.sh
  . "$here/../../sandbox/debian-sources.sh"
  rm -rf "$cache" && mkdir -p "$cache/$inputs"
  local root=$cache/$inputs/root
  echo "building the guest (Debian $codename, cgroup v2, Docker and podman)" >&2
  ssh-keygen -q -t ed25519 -N '' -f "$cache/$inputs/key"
  mmdebstrap --variant=apt --include="$packages" \
    --customize-hook='echo trelvik-guest >"$1/etc/hostname"' \
    --customize-hook='printf "/dev/vda / ext4 rw 0 1\n" >"$1/etc/fstab"' \
    --customize-hook='printf "auto lo\niface lo inet loopback\nauto ens3\niface ens3 inet dhcp\n" >"$1/etc/network/interfaces"' \
    --customize-hook="mkdir -p \"\$1/root/.ssh\" && cp $cache/$inputs/key.pub \"\$1/root/.ssh/authorized_keys\"" \
    --customize-hook='chroot "$1" useradd -m -s /bin/bash -u 1000 rootless' \
    --customize-hook='printf "rootless:100000:65536\n" >"$1/etc/subuid" && cp "$1/etc/subuid" "$1/etc/subgid"' \
    --customize-hook='mkdir -p "$1/var/lib/systemd/linger" && touch "$1/var/lib/systemd/linger/rootless"' \
    --customize-hook='mkdir -p "$1/home/rootless/.config/containers" && printf "[storage]\ndriver = \"overlay\"\n" >"$1/home/rootless/.config/containers/storage.conf" && chroot "$1" chown -R rootless: /home/rootless/.config' \
    --customize-hook="mkdir -p \"\$1/home/rootless/.ssh\" && cp $cache/$inputs/key.pub \"\$1/home/rootless/.ssh/authorized_keys\" && chroot \"\$1\" chown -R rootless: /home/rootless/.ssh" \
    --customize-hook='chroot "$1" systemctl enable ssh docker' \
    "$codename" "$root" "${sources[@]}" >&2
  cp "$root"/boot/vmlinuz-* "$cache/$inputs/vmlinuz"
  cp "$root"/boot/initrd.img-* "$cache/$inputs/initrd"
  mkfs.ext4 -q -d "$root" "$cache/$inputs/disk.raw" 4G
  rm -rf "$root"
}

# The exit trap's: the guest has mostly powered itself off by then, and a failed kill would be
# the script's status under errexit (it failed a run whose calls had all passed). The process
# name guards against a reused id, as qemu daemonized is no child of this shell.
stop_qemu() {
  if [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = qemu-system-x86 ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}

run() {
  local disk=() port status=0
  if [ "${1-}" = --disk ]; then
    disk=(-drive "file=$2,if=virtio,format=raw,readonly=on")
    shift 2
  fi
  build
  need qemu-system-x86_64:qemu-system-x86 qemu-img:qemu-utils ssh:openssh-client
  # Global: the exit trap needs them.
  work=$(mktemp -d)
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  qemu-img create -q -f qcow2 -F raw -b "$cache/$inputs/disk.raw" "$work/disk.qcow2"
  # One emulated CPU per host core, four at most: more than the host has only adds contention.
  local cpus
  cpus=$(nproc)
  ((cpus > 4)) && cpus=4
  qemu-system-x86_64 -accel tcg,thread=multi,tb-size=512 -cpu max -smp "$cpus" -m 4096 \
    -kernel "$cache/$inputs/vmlinuz" -initrd "$cache/$inputs/initrd" \
    -append "root=/dev/vda rw console=ttyS0 systemd.unified_cgroup_hierarchy=1" \
    -drive "file=$work/disk.qcow2,if=virtio,format=qcow2" \
    "${disk[@]}" \
    -netdev "user,id=net,restrict=on,hostfwd=tcp:127.0.0.1:$port-:22" -device virtio-net-pci,netdev=net \
    -display none -serial "file:$work/console.log" -pidfile "$work/qemu.pid" -daemonize
  pid=$(<"$work/qemu.pid")
  trap stop_qemu EXIT
  export GUEST_SSH="ssh -q -p $port -i $cache/$inputs/key -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null root@127.0.0.1"
  export GUEST_SSH_ROOTLESS=${GUEST_SSH/%root@127.0.0.1/rootless@127.0.0.1}
  local deadline=$((SECONDS + 300))
  until $GUEST_SSH true 2>/dev/null; do
    if ((SECONDS > deadline)) || ! kill -0 "$pid" 2>/dev/null; then
      echo "guest.sh: the guest's sshd did not answer; the end of its console:" >&2
      tail -n 30 "$work/console.log" >&2
      return 1
    fi
    sleep 2
  done
  timeout "${TRELVIK_GUEST_SECONDS:-2400}" "$@" || status=$?
  $GUEST_SSH poweroff 2>/dev/null || true
  for _ in $(seq 30); do kill -0 "$pid" 2>/dev/null || break; sleep 1; done
  return "$status"
}

# The cached guest is built anew when what builds it changes.
inputs=$( { declare -f build; echo "$packages"; } | sha256sum | cut -c1-16)

case ${1-} in
  build) build ;;
  run) shift; run "$@" ;;
  *) echo "usage: guest.sh build | run [--disk FILE] COMMAND..." >&2; exit 2 ;;
esac
