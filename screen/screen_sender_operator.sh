#!/usr/bin/env bash
# Runs screen_sender_operator_checks against the development server with the
# simulated operator's screen loaded (tools/devserver/operator/
# screen-devserver.mjs) on free ports and a fresh test PKI. The canvas is
# compared with the X framebuffer, so the check always runs on an Xvfb display
# of its own with a Wine prefix of its own (under the work folder): windows of
# tests running meanwhile on the shared display would show in the picture.
#   screen_sender_operator.sh <screen_sender_operator_checks.exe> <work folder> [gtest arguments...]
set -uo pipefail
exe=$(realpath "$1")
mkdir -p "$2"
base=$(cd "$2" && pwd)
shift 2
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
work=$(mktemp -d "$base/run.XXXXXX")
server_pid=
xvfb_pid=
own_prefix=0

export WINEDEBUG=${WINEDEBUG:--all}
unset WINEPREFIX DISPLAY
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="$base/wineprefix" WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
  own_prefix=1
fi
if [ -z "${DISPLAY:-}" ]; then
  for n in $(shuf -i 50-99); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
  done
  Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$display"
  for i in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
fi
if [ $own_prefix = 1 ] && [ ! -f "$WINEPREFIX/system.reg" ]; then
  bash "$repo/scripts/wineboot-init" >/dev/null 2>&1
  wineserver -w
fi
if [ $own_prefix = 1 ]; then
  # Wine's own service processes must not inherit (and hold open) ctest's pipes.
  wineserver -p
  wine cmd /c exit </dev/null >/dev/null 2>&1
fi

cleanup() {
  local status=$?
  [ -n "$server_pid" ] && { kill -TERM "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; }
  if [ $own_prefix = 1 ]; then wineserver -k >/dev/null 2>&1 || true; fi
  [ -n "$xvfb_pid" ] && { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }
  if [ $status != 0 ] && [ -s "$work/devserver.log" ]; then echo "--- devserver.log"; tail -n 40 "$work/devserver.log"; fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

node "$repo/tools/devserver/operator/screen-devserver.mjs" --port 0 --api-port 0 --crl-port 0 --pki "$work/pki" \
  >"$work/devserver.out" 2>"$work/devserver.log" &
server_pid=$!
for i in $(seq 1 200); do
  grep -q '^listening ' "$work/devserver.out" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { echo "development server did not start" >&2; exit 1; }
  sleep 0.05
done
port=$(sed -n 's/^listening //p' "$work/devserver.out")
[ -n "$port" ] || { echo "development server did not listen" >&2; exit 1; }

export VLN_SCREEN_DEVSERVER_PORT=$port VLN_SCREEN_DEVSERVER_CA="$work/pki/ca.pem"
wine "$exe" "$@" </dev/null
