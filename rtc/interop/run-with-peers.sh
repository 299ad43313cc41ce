#!/usr/bin/env bash
# Runs a test program with the independent WebRTC peers (peer_host.mjs) and
# the development server (for its STUN) on loopback, both stopped afterwards.
#   run-with-peers.sh WORKDIR PROGRAM [ARGS...]
# PROGRAM ending in .exe runs under Wine. The program finds them through
# VLN_RTC_PEER_PORT and VLN_RTC_STUN_PORT.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$1; shift
mkdir -p "$work"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done; }
trap cleanup EXIT

wait_port() { # file word -> port
  local i
  for i in $(seq 1 600); do  # up to 30 s for a loaded machine to start node
    local p
    p=$(awk -v w="$2" '$1 == w {print $2; exit}' "$1" 2>/dev/null)
    if [ -n "$p" ]; then echo "$p"; return 0; fi
    sleep 0.05
  done
  return 1
}

# The peers' own UDP sockets get room for what may be in flight
# (tools/large-socket-buffers.cjs); the peer processes peer_host.mjs starts inherit it.
NODE_OPTIONS="--require $root/tools/large-socket-buffers.cjs" node "$here/peer_host.mjs" >"$work/peers.out" 2>"$work/peers.err" &
pids+=($!)
node "$root/tools/devserver/server.mjs" --port 0 --api-port 0 --crl-port 0 --quiet --pki "$work/pki" \
  >"$work/devserver.out" 2>"$work/devserver.err" &
pids+=($!)
VLN_RTC_PEER_PORT=$(wait_port "$work/peers.out" listening) || { cat "$work/peers.err"; exit 1; }
VLN_RTC_STUN_PORT=$(wait_port "$work/devserver.out" listening) || { cat "$work/devserver.err"; exit 1; }
export VLN_RTC_PEER_PORT VLN_RTC_STUN_PORT
case "$1" in
  *.exe) wine "$@" ;;
  *) "$@" ;;
esac
status=$?
[ $status = 0 ] || { echo "--- peers"; tail -n 30 "$work/peers.err"; }
exit $status
