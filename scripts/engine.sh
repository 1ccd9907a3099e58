#!/bin/bash
# Makes a Docker engine answer. One that answers already (DOCKER_HOST and contexts included) is
# used as it is; otherwise, as root on Debian, this installs docker.io when dockerd is missing,
# starts dockerd in the background with its log in /var/log/trelvik-dockerd.log, and waits until
# it answers. Exits non-zero, with a message, when no engine answers in the end.
#   engine.sh            as above
#   engine.sh --restart  stop the dockerd that this script started (its pid is in
#                        /var/run/trelvik-dockerd.pid) and start it again, as an engine's
#                        restart does to the calls under way; refuses for any other engine
set -u

if [ "${1-}" = --restart ]; then
  pid=$(cat /var/run/trelvik-dockerd.pid 2>/dev/null || true)
  if [ -z "$pid" ] || [ "$(cat "/proc/$pid/comm" 2>/dev/null)" != dockerd ] ||
     ! kill "$pid" 2>/dev/null; then
    echo "engine.sh: no dockerd that this script started; not restarting" >&2
    exit 1
  fi
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    echo "engine.sh: dockerd $pid did not stop" >&2
    exit 1
  fi
fi

if docker info >/dev/null 2>&1; then exit 0; fi

if [ "$(id -u)" != 0 ]; then
  echo "engine.sh: no Docker engine answers; start one, or run this as root to have it started" >&2
  exit 1
fi

if ! command -v dockerd >/dev/null || [ ! -x /usr/bin/docker ]; then
  echo "engine.sh: installing docker.io" >&2
  apt-get update -q >&2 && DEBIAN_FRONTEND=noninteractive apt-get install -y -q docker.io >&2 || {
    echo "engine.sh: could not install docker.io" >&2
    exit 1
  }
  # The client alone may be what was missing: an engine may answer already (a socket from outside).
  if docker info >/dev/null 2>&1; then exit 0; fi
fi

log=/var/log/trelvik-dockerd.log
echo "engine.sh: starting dockerd (log: $log)" >&2
setsid dockerd </dev/null >>"$log" 2>&1 &
echo $! >/var/run/trelvik-dockerd.pid

for _ in $(seq 120); do
  if docker info >/dev/null 2>&1; then exit 0; fi
  if ! kill -0 $! 2>/dev/null && ! pgrep -x dockerd >/dev/null; then break; fi
  sleep 0.5
done
echo "engine.sh: dockerd did not answer; the end of its log:" >&2
tail -n 20 "$log" >&2
exit 1
