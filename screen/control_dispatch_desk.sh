#!/usr/bin/env bash
# Runs a control-dispatcher check program against a real desktop on an Xvfb
# display and a Wine prefix of its own: the tests move the pointer, type,
# click and use the clipboard, which other tests sharing a display would
# disturb. With --devserver, the development support server runs on its
# fixed ports (the local build's) with a fresh test PKI whose CA is trusted
# inside the prefix for the run.
#   control_dispatch_desk.sh [--devserver <vln-trust-ca.exe>] <program.exe> <work folder> [gtest arguments]
set -uo pipefail
trust_tool=
if [ "${1:-}" = "--devserver" ]; then trust_tool=$(realpath "$2"); shift 2; fi
exe=$(realpath "$1")
mkdir -p "$2"
work=$(cd "$2" && pwd)
shift 2
repo=$(cd "$(dirname "$0")/.." && pwd)

export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export VLN_DESK_WORK="$work/run"
rm -rf "$VLN_DESK_WORK"
mkdir -p "$VLN_DESK_WORK"

source "$repo/tools/devserver/test-server.sh"
xvfb_pid=
stop() {
  local status=$?
  vln_test_server_stop $status "$work" 40
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; fi
  xvfb_pid=
  exit $status
}
trap stop EXIT

# A number another server took meanwhile makes ours exit; try the next.
for attempt in 1 2 3 4 5; do
  display=
  for n in $(shuf -i 50-99); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
  done
  [ -n "$display" ] || { echo "no free X display"; exit 1; }
  Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for i in $(seq 1 100); do
    kill -0 "$xvfb_pid" 2>/dev/null || break
    xdpyinfo -display ":$display" >/dev/null 2>&1 && break
    sleep 0.1
  done
  if kill -0 "$xvfb_pid" 2>/dev/null; then break; fi
  wait "$xvfb_pid" 2>/dev/null
  xvfb_pid=
done
[ -n "$xvfb_pid" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$display"

if [ ! -f "$WINEPREFIX/.vln-desk-ready" ]; then
  rm -rf "$WINEPREFIX"
  bash "$repo/scripts/wineboot-init" >"$work/wineboot.log" 2>&1
  # No window manager runs: Wine must not wait for one.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >>"$work/wineboot.log" 2>&1
  wineserver -w
  touch "$WINEPREFIX/.vln-desk-ready"
fi
wineserver -p
# Wine's service and desktop processes, with no pipes of ours attached.
wine cmd /c exit </dev/null >/dev/null 2>&1
wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1

if [ -n "$trust_tool" ]; then
  vln_devserver_start "$work" --crl-port 0 || exit 1
  [ "$VLN_LINE_PORT" = 38444 ] || { echo "development server not on 38444"; exit 1; }
  vln_trust_test_ca "$trust_tool" "$work" || exit 1
fi

wine "$exe" "$@" </dev/null
