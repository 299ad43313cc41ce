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
source "$repo/tools/devserver/test-server.sh"

cleanup() {
  local status=$?
  vln_test_server_stop $status "$work" 30
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT
vln_test_prefix "$base"
vln_test_display "$work" || exit 1

vln_devserver_start "$work" --port 0 --api-port 0 --crl-port 0 || exit 1
line_port=$VLN_LINE_PORT
api_port=$VLN_API_PORT

# Without a window manager Wine waits 2 s for every closing top-level window
# (each message box) to be withdrawn; unmanaged windows for this test
# program alone skip that wait.
wine reg add "HKCU\\Software\\Wine\\AppDefaults\\$(basename "$test_exe")\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1
vln_trust_test_ca "$trust_tool" "$work" || exit 1

rm -f "$artifacts/operator-cards.bmp"
export VLN_TEST_PKI="Z:$work/pki" VLN_TEST_LINE_PORT=$line_port VLN_TEST_API_PORT=$api_port VLN_TEST_ARTIFACTS="Z:$artifacts" VLN_TEST_FONTS="Z:/usr/share/fonts/truetype/nanum"
wine "$test_exe" "$@"
status=$?
if [ -f "$artifacts/operator-cards.bmp" ]; then
  convert "$artifacts/operator-cards.bmp" "$artifacts/operator-cards.png" && rm -f "$artifacts/operator-cards.bmp"
fi
exit $status
