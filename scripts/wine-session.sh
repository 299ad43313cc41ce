# Sourced by scripts/test and scripts/run: a fresh 64-bit Wine prefix inside the
# build tree, with user folders of its own (scripts/wineboot-init), and an
# Xvfb display of our own, both stopped by vln_session_stop.
# Needs VLN_SESSION_DIR set to the folder to use.

vln_session_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# An Xvfb of our own on a display number no other X server holds; sets
# DISPLAY and VLN_XVFB_PID. Xvfb refuses a number whose lock file names a live
# server (also one in another network namespace) and ends; then the next
# number is tried. Ours is ready once its lock names it and the display
# answers: a socket file alone may be one a server left behind.
vln_start_xvfb() {
  local n i
  for n in $(seq 90 199); do
    if [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; then continue; fi
    Xvfb ":$n" -screen 0 "${VLN_XVFB_SCREEN:-1280x800x24}" -nolisten tcp >"$VLN_SESSION_DIR/xvfb.log" 2>&1 &
    VLN_XVFB_PID=$!
    for i in $(seq 1 300); do
      kill -0 "$VLN_XVFB_PID" 2>/dev/null || break
      if [ "$(tr -d ' ' 2>/dev/null <"/tmp/.X$n-lock")" = "$VLN_XVFB_PID" ] &&
         xdpyinfo -display ":$n" >/dev/null 2>&1; then
        export DISPLAY=":$n"
        return 0
      fi
      sleep 0.1
    done
    kill "$VLN_XVFB_PID" 2>/dev/null; wait "$VLN_XVFB_PID" 2>/dev/null
  done
  VLN_XVFB_PID=
  echo "no X display could be started" >&2
  return 1
}

vln_session_start() {
  export WINEPREFIX="$VLN_SESSION_DIR/wineprefix"
  export WINEDEBUG=-all
  export WINEARCH=win64
  # No Mono or Gecko installer prompts while the prefix is made.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  rm -rf "$WINEPREFIX"
  mkdir -p "$VLN_SESSION_DIR"
  vln_start_xvfb || return 1
  bash "$vln_session_repo/scripts/wineboot-init" >"$VLN_SESSION_DIR/wineboot.log" 2>&1
  # A crashing test program must end at once and fail its test, not hang in
  # winedbg: the debugger named here does not exist, so the crash just ends it.
  wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ \
    /d 'C:\windows\system32\vln-no-debugger.exe %ld %ld' /f >/dev/null 2>&1
  # wineboot returns before the prefix is complete; wait for the server to settle.
  wineserver -w
  # One persistent server for the whole run: many test programs starting at
  # once otherwise race to start it, and some of them then hang.
  wineserver -p
  # The first Wine program of a session starts Wine's own service processes
  # (and the first one with a window, the desktop process); they inherit that
  # program's standard handles and live as long as the server. Start them here
  # with no pipes attached, or ctest would wait for a test's output pipe to close.
  wine cmd /c exit </dev/null >/dev/null 2>&1
  vln_keep_desktop
}

# The desktop process ends a second after its last other user, and the next
# program with a window starts a new one that keeps that program's standard
# error (so its ctest entry runs into the time-out). A program that waits for
# ever on a pipe of its own stays a user of the desktop for the whole session;
# it starts the desktop process itself and says "ready" once it is there. A
# keeper that ends before it is ready is started once more.
vln_keep_desktop() {
  local keeper="$VLN_SESSION_DIR/desktop-user" attempt status
  rm -f "$keeper.fifo" "$keeper.log" "$keeper.err"
  mkfifo "$keeper.fifo"
  for attempt in 1 2; do
    vln_start_desktop_user "$keeper"
    status=$?
    [ $status = 0 ] && return 0
    [ $status = 1 ] && [ $attempt = 1 ] || break
    echo "the desktop keeper ended before it was ready; starting it once more. Its error output:" >&2
    sed 's/^/  /' "$keeper.err" >&2
  done
  echo "the Wine desktop process did not start; the session's processes:" >&2
  vln_session_processes >&2
  echo "the desktop keeper's error output ($keeper.err):" >&2
  sed 's/^/  /' "$keeper.err" >&2
  return 1
}

# Starts the desktop keeper of vln_keep_desktop, its output in KEEPER.log
# and its error output, with Wine's error lines (also the desktop process's),
# added to KEEPER.err. 0 once it says "ready"; 1 when it ends first; 2 when
# it runs but is not ready after 120 s.
vln_start_desktop_user() {
  local keeper=$1 pid status end=$((SECONDS + 120))
  echo "--- $(date +%T) keeper start" >>"$keeper.err"
  WINEDEBUG=-all,err+all wine cmd /c "rundll32.exe user32.dll,GetDesktopWindow <nul >nul 2>nul & echo ready & set /p _=" \
    0<>"$keeper.fifo" >"$keeper.log" 2>>"$keeper.err" &
  pid=$!
  while [ $SECONDS -lt $end ]; do
    grep -q ready "$keeper.log" 2>/dev/null && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      status=$?
      echo "--- $(date +%T) keeper ended, exit status $status" >>"$keeper.err"
      return 1
    fi
    sleep 0.1
  done
  return 2
}

# Each running process of this session's prefix: pid, state, what it waits in,
# seconds running, command line.
vln_session_processes() {
  local dir pid
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    tr '\0' '\n' 2>/dev/null <"$dir/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    echo "  $(ps -o pid=,stat=,wchan:20=,etimes= -p "$pid" 2>/dev/null) $(tr '\0' ' ' 2>/dev/null <"$dir/cmdline")"
  done
}

vln_session_stop() {
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  if [ -n "${VLN_XVFB_PID:-}" ]; then kill "$VLN_XVFB_PID" 2>/dev/null || true; wait "$VLN_XVFB_PID" 2>/dev/null || true; fi
  VLN_XVFB_PID=
}
