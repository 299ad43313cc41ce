#!/usr/bin/env bash
# Runs the chat's Windows test program against the simulated operator:
#   run-with-chat-peer.sh WORK_BASE ARTIFACT_DIR TEST_EXE [test arguments...]
# Starts tools/devserver/operator/chat-peer.mjs on a free loopback port (its
# test PKI kept under WORK_BASE), passes the port and the CA to the program,
# and photographs the screen (import -window root) into ARTIFACT_DIR whenever
# the program asks for it by dropping NAME.request into its shot folder.
# WINEPREFIX and DISPLAY are used when set; otherwise a prefix is made under
# WORK_BASE and the screenshots are skipped.
set -uo pipefail
base=${1:?}; artifacts=${2:?}; test_exe=${3:?}; shift 3
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
mkdir -p "$base" "$artifacts"
work=$(mktemp -d "$base/run.XXXXXX")
pids=()

export WINEDEBUG=${WINEDEBUG:--all}
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="$base/wineprefix" WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then bash "$repo/scripts/wineboot-init" >/dev/null 2>&1; wineserver -w; fi
fi

cleanup() {
  local status=$?
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  if [ $status != 0 ] && [ -s "$work/peer.log" ]; then echo "--- peer.log"; tail -n 20 "$work/peer.log"; fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

node "$repo/tools/devserver/operator/chat-peer.mjs" --port 0 --pki "$base/pki" >"$work/peer.out" 2>"$work/peer.log" &
peer=$!
pids+=($peer)
port=""
for _ in $(seq 1 200); do
  port=$(sed -n 's/^listening //p' "$work/peer.out")
  [ -n "$port" ] && break
  kill -0 $peer 2>/dev/null || { echo "chat peer exited" >&2; exit 1; }
  sleep 0.05
done
[ -n "$port" ] || { echo "chat peer not ready" >&2; exit 1; }
export VLN_CHAT_PEER_PORT=$port VLN_CHAT_PEER_CA="Z:$base/pki/ca.pem"

if [ -n "${DISPLAY:-}" ] && command -v import >/dev/null; then
  mkdir -p "$work/shots"
  export VLN_CHAT_SHOT_DIR="Z:$work/shots"
  (
    while :; do
      for r in "$work"/shots/*.request; do
        [ -e "$r" ] || continue
        name=$(basename "$r" .request)
        import -window root "$artifacts/$name.png" 2>>"$work/peer.log"
        rm -f "$r"
        touch "$work/shots/$name.done"
      done
      sleep 0.1
    done
  ) &
  pids+=($!)
fi

wine "$test_exe" "$@"
