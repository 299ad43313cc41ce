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
source "$repo/tools/devserver/test-server.sh"

cleanup() {
  local status=$?
  vln_test_server_stop $status "$work" 40
  if [ -n "${VLN_SERVER_LOG:-}" ]; then cp "$work/devserver.log" "$VLN_SERVER_LOG" 2>/dev/null; fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT
vln_test_prefix "$base"
vln_test_display "$work" || exit 1

vln_devserver_start "$work" --crl-port 0 || exit 1
[ "$VLN_LINE_PORT" = 38444 ] || { echo "development server not on 38444" >&2; exit 1; }
vln_trust_test_ca "$trust_tool" "$work" || exit 1

wine "$test_exe" "$@"
