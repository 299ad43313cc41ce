#!/usr/bin/env bash
# Runs a test program with the operator simulator's direct peer
# (tools/devserver/operator/direct-peer.mjs) on loopback, stopped afterwards.
#   run-with-operator.sh WORKDIR PROGRAM [ARGS...]
# PROGRAM ending in .exe runs under Wine; it finds the peer through
# VLN_DIRECT_OPERATOR_PORT.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$1; shift
mkdir -p "$work"
# werift's socket gets room for what may be in flight (tools/large-socket-buffers.cjs).
NODE_OPTIONS="--require $root/tools/large-socket-buffers.cjs" \
  node "$root/tools/devserver/operator/direct-peer.mjs" >"$work/operator.out" 2>"$work/operator.err" &
operator=$!
trap 'kill $operator 2>/dev/null; wait $operator 2>/dev/null' EXIT
for _ in $(seq 1 600); do  # up to 30 s for a loaded machine to start node
  VLN_DIRECT_OPERATOR_PORT=$(awk '$1 == "listening" {print $2; exit}' "$work/operator.out" 2>/dev/null)
  [ -n "$VLN_DIRECT_OPERATOR_PORT" ] && break
  sleep 0.05
done
[ -n "$VLN_DIRECT_OPERATOR_PORT" ] || { cat "$work/operator.err"; exit 1; }
export VLN_DIRECT_OPERATOR_PORT
case "$1" in
  *.exe) wine "$@" ;;
  *) "$@" ;;
esac
status=$?
[ $status = 0 ] || { echo "--- operator"; tail -n 30 "$work/operator.err"; }
exit $status
