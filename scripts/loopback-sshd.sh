# shellcheck shell=bash
# Sourced: an sshd on a spare port of 127.0.0.1 in front of this machine's engine, key only, all
# of its files in one directory, for the remote-engine test and benchmark. Installs
# openssh-server when it is missing, without starting Debian's own sshd.
#   loopback_sshd_up DIR    start it; DIR/bin holds an `ssh` that uses DIR/ssh_config, whose
#                           host "trelvik-remote" is this sshd (DIR/ssh_config_shared: the same
#                           with connection sharing)
#   loopback_forward_engine DIR
#                           forward DIR/engine.sock to the engine's socket through it
#   loopback_sshd_down DIR  stop it (by its process id) and what was started through it
#   loopback_workdir        a fresh directory whose sshd is stopped and which is removed when
#                           the calling script exits; sets `work`, starts the sshd in
#                           $work/sshd and puts its `ssh` first on PATH

loopback_sshd_up() {
  local dir=$1
  if [ ! -x /usr/sbin/sshd ]; then
    echo "installing openssh-server" >&2
    local policy=/usr/sbin/policy-rc.d
    local had_policy=false
    [ -e "$policy" ] && had_policy=true
    if ! $had_policy; then printf '#!/bin/sh\nexit 101\n' >"$policy"; chmod 755 "$policy"; fi
    apt-get update -q >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y -q openssh-server >&2
    $had_policy || rm -f "$policy"
  fi
  mkdir -p "$dir/bin" /run/sshd
  ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$dir/client_key"
  cp "$dir/client_key.pub" "$dir/authorized_keys"
  local port
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  cat >"$dir/sshd_config" <<CONF
ListenAddress 127.0.0.1:$port
HostKey $dir/host_key
PidFile $dir/sshd.pid
AuthorizedKeysFile $dir/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
CONF
  echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$dir/host_key.pub")" >"$dir/known_hosts"
  cat >"$dir/ssh_config" <<CONF
Host trelvik-remote
  HostName 127.0.0.1
  Port $port
  User root
  IdentityFile $dir/client_key
  IdentitiesOnly yes
  UserKnownHostsFile $dir/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
CONF
  { cat "$dir/ssh_config"
    printf '  ControlMaster auto\n  ControlPath %s/control-%%C\n  ControlPersist 120\n' "$dir"
  } >"$dir/ssh_config_shared"
  printf '#!/bin/sh\nexec /usr/bin/ssh -F "%s/${TRELVIK_SSH_CONFIG:-ssh_config}" "$@"\n' "$dir" \
    >"$dir/bin/ssh"
  chmod 755 "$dir/bin/ssh"
  /usr/sbin/sshd -f "$dir/sshd_config" -E "$dir/sshd.log"
  for _ in $(seq 50); do
    if "$dir/bin/ssh" trelvik-remote true 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "the loopback sshd does not answer; its log:" >&2
  tail -n 20 "$dir/sshd.log" >&2
  return 1
}

loopback_forward_engine() {
  local dir=$1
  "$dir/bin/ssh" -NT -L "$dir/engine.sock:/var/run/docker.sock" trelvik-remote &
  echo $! >"$dir/forwarder.pid"
  for _ in $(seq 50); do [ -S "$dir/engine.sock" ] && return 0; sleep 0.1; done
  echo "the forwarded engine socket did not appear" >&2
  return 1
}

loopback_workdir() {
  work=$(mktemp -d)
  trap 'loopback_sshd_down "$work/sshd"; rm -rf "$work"' EXIT
  loopback_sshd_up "$work/sshd"
  export PATH=$work/sshd/bin:$PATH  # the client's ssh, with this configuration
}

loopback_sshd_down() {
  local dir=$1
  if [ -f "$dir/forwarder.pid" ]; then kill "$(cat "$dir/forwarder.pid")" 2>/dev/null || true; fi
  if [ -S "$(echo "$dir"/control-* 2>/dev/null | cut -d' ' -f1)" ]; then
    TRELVIK_SSH_CONFIG=ssh_config_shared "$dir/bin/ssh" -O exit trelvik-remote 2>/dev/null || true
  fi
  if [ -f "$dir/sshd.pid" ]; then kill "$(cat "$dir/sshd.pid")" 2>/dev/null || true; fi
}
