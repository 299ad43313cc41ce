#!/usr/bin/env bash
# Runs a Windows test program of the host against the development support
# server on its fixed ports (the local build's line protocol 38444 and grades
# API 38443; the CRL on a free port, so every run's fresh CA has its own CRL
# address in the prefix's cache):
#   run-with-devserver.sh WORK_BASE TRUST_TOOL TEST_EXE [test arguments...]
# Makes a fresh test PKI, trusts its CA inside the Wine prefix only (and
# removes it again), runs the program and stops the server. Uses WINEPREFIX
# and DISPLAY when set; otherwise makes a prefix under WORK_BASE and starts
# an Xvfb display of its own. VLN_SERVER_LOG names a file that gets a copy of
# the server's log.
set -uo pipefail
base=${1:?}; trust_tool=${2:?}; test_exe=${3:?}; shift 3
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
mkdir -p "$base"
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
  if [ $status != 0 ] && [ -s "$work/devserver.log" ]; then echo "--- devserver.log"; tail -n 40 "$work/devserver.log"; fi
  if [ -n "${VLN_SERVER_LOG:-}" ]; then cp "$work/devserver.log" "$VLN_SERVER_LOG" 2>/dev/null; fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

node "$repo/tools/devserver/server.mjs" --crl-port 0 --pki "$work/pki" >"$work/devserver.out" 2>"$work/devserver.log" &
server_pid=$!
for i in $(seq 1 200); do
  grep -q '^listening ' "$work/devserver.out" 2>/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || { echo "development server did not start" >&2; exit 1; }
  sleep 0.05
done
grep -q '^listening 38444$' "$work/devserver.out" || { echo "development server not on 38444" >&2; exit 1; }

wine "$trust_tool" add "Z:$work/pki/ca.pem" >/dev/null || { echo "could not trust the test CA" >&2; exit 1; }
trusted=1

wine "$test_exe" "$@"
