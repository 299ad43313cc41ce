#!/usr/bin/env bash
# Runs the operator picker's Wine tests against the development support
# server on ports it picks for this run (the test program reads them from
# VLN_TEST_LINE_PORT and VLN_TEST_API_PORT):
#   run-operator-tests.sh WORK_BASE TRUST_TOOL TEST_EXE ARTIFACT_DIR [test arguments...]
# Makes a fresh test PKI, trusts its CA inside the Wine prefix only (and
# removes it again), runs the program and turns its screenshot into
# ARTIFACT_DIR/operator-cards.png. Uses WINEPREFIX and DISPLAY when set;
# otherwise makes a prefix under WORK_BASE and starts an Xvfb of its own.
set -uo pipefail
base=${1:?}; trust_tool=${2:?}; test_exe=${3:?}; artifacts=${4:?}; shift 4
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
mkdir -p "$base" "$artifacts"
work=$(mktemp -d "$base/run.XXXXXX")
server_pid=
xvfb_pid=
trusted=0

export WINEDEBUG=${WINEDEBUG:--all}
if [ -z "${WINEPREFIX:-}" ]; then
  export WINEPREFIX="$base/wineprefix" WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then wineboot --init >/dev/null 2>&1; wineserver -w; fi
fi
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 50 99); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
  done
  Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  export DISPLAY=":$display"
  for i in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
fi

cleanup() {
  local status=$?
  if [ $trusted = 1 ]; then wine "$trust_tool" remove "Z:$work/pki/ca.pem" >/dev/null 2>&1; fi
  [ -n "$server_pid" ] && { kill -TERM "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; }
  [ -n "$xvfb_pid" ] && { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }
  if [ $status != 0 ] && [ -s "$work/devserver.log" ]; then echo "--- devserver.log"; tail -n 30 "$work/devserver.log"; fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

node "$repo/tools/devserver/server.mjs" --port 0 --api-port 0 --crl-port 0 --pki "$work/pki" >"$work/devserver.out" 2>"$work/devserver.log" &
server_pid=$!
for i in $(seq 1 200); do
  grep -q '^listening ' "$work/devserver.out" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { echo "development server did not start" >&2; exit 1; }
  sleep 0.05
done
line_port=$(grep -m1 '^listening ' "$work/devserver.out") || { echo "development server not ready" >&2; exit 1; }
line_port=${line_port#listening }
api_port=$(grep -m1 '^api ' "$work/devserver.out"); api_port=${api_port#api }

# Without a window manager Wine waits 2 s for every closing top-level window
# (each message box) to be withdrawn; unmanaged windows for this test
# program alone skip that wait.
wine reg add "HKCU\\Software\\Wine\\AppDefaults\\$(basename "$test_exe")\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1
wine "$trust_tool" add "Z:$work/pki/ca.pem" >/dev/null || { echo "could not trust the test CA" >&2; exit 1; }
trusted=1

rm -f "$artifacts/operator-cards.bmp"
export VLN_TEST_PKI="Z:$work/pki" VLN_TEST_LINE_PORT=$line_port VLN_TEST_API_PORT=$api_port VLN_TEST_ARTIFACTS="Z:$artifacts" VLN_TEST_FONTS="Z:/usr/share/fonts/truetype/nanum"
wine "$test_exe" "$@"
status=$?
if [ -f "$artifacts/operator-cards.bmp" ]; then
  convert "$artifacts/operator-cards.bmp" "$artifacts/operator-cards.png" && rm -f "$artifacts/operator-cards.bmp"
fi
exit $status
