#!/usr/bin/env bash
# The support-session road as a test: its own Wine prefix and Xvfb display
# (nothing else may paint on the screen the operator compares with), every
# step asserted by tools/e2e/session-road.mjs --check.
#   session-road-test.sh WORK_DIR HOST_EXE BIN_DIR DESK_EXE [--launcher]
# With --launcher, HOST_EXE is a portable launcher that starts the host.
set -uo pipefail
work=${1:?}; host_exe=${2:?}; bin_dir=${3:?}; desk_exe=${4:?}
start=(--host "$host_exe")
[ "${5:-}" = --launcher ] && start=(--launcher "$host_exe")
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# VLN_E2E_SKIP=step,... leaves steps out while one is being worked on.
skip=${VLN_E2E_SKIP-}
mkdir -p "$work"
export VLN_SESSION_DIR="$work/session"
source "$repo/scripts/wine-session.sh"
trap vln_session_stop EXIT
# The session's Wine servers must not hold ctest's output pipe.
vln_session_start </dev/null >"$work/session-start.log" 2>&1 || { cat "$work/session-start.log"; exit 1; }
# A start that held after a restart of the desktop keeper says so.
cat "$work/session-start.log"
# No window manager runs here: Wine would wait 2 s for one at every closing
# top-level window (the request question), unless the host's windows are
# left unmanaged.
wine reg add 'HKCU\Software\Wine\AppDefaults\VLN-Host.exe\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1
rm -rf "$work/road"
node "$repo/tools/e2e/session-road.mjs" --check --skip "$skip" "${start[@]}" --bin "$bin_dir" \
  --desk "$desk_exe" --out "$work/road"
