# Sourced by the wrapper scripts of tests that run a Windows program against
# the development support server: the prefix and display they use, the
# server with a fresh test PKI, its CA trusted inside the prefix only, and
# the clean-up. The caller sets `set -uo pipefail` and its own EXIT trap,
# which calls vln_test_server_stop (or vln_test_work, which sets one).

vln_test_server_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
VLN_DEVSERVER_PID=
VLN_TEST_XVFB_PID=
VLN_TRUSTED_CA=
VLN_TRUST_TOOL=

# vln_test_prefix BASE: WINEPREFIX as set, else a 64-bit prefix of its own
# under BASE (made once).
vln_test_prefix() {
  export WINEDEBUG=${WINEDEBUG:--all}
  if [ -z "${WINEPREFIX:-}" ]; then
    export WINEPREFIX="$1/wineprefix" WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
    if [ ! -f "$WINEPREFIX/system.reg" ]; then bash "$vln_test_server_repo/scripts/wineboot-init" >/dev/null 2>&1; wineserver -w; fi
  fi
}

# vln_test_work BASE: a fresh work folder WORK under BASE and the prefix of
# vln_test_prefix; at the script's exit everything is stopped
# (vln_test_server_stop) and WORK removed, the exit status kept.
vln_test_work() {
  mkdir -p "$1"
  work=$(mktemp -d "$1/run.XXXXXX")
  vln_test_prefix "$1"
  trap vln_test_work_end EXIT
}
vln_test_work_end() {
  local status=$?
  vln_test_server_stop $status "$work"
  rm -rf "$work"
  exit $status
}

# vln_test_display WORK: DISPLAY as set, else an Xvfb display of its own.
vln_test_display() {
  [ -n "${DISPLAY:-}" ] && return 0
  local n display=
  for n in $(seq 50 99); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=$n; break; fi
  done
  [ -n "$display" ] || { echo "no free X display" >&2; return 1; }
  Xvfb ":$display" -screen 0 1280x800x24 -nolisten tcp >"$1/xvfb.log" 2>&1 &
  VLN_TEST_XVFB_PID=$!
  export DISPLAY=":$display"
  for n in $(seq 1 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
}

# vln_devserver_start WORK [server options...]: the server with a fresh PKI in
# WORK/pki, its output in WORK/devserver.out and .log; sets VLN_LINE_PORT and
# VLN_API_PORT once it listens (a busy machine may take long to start it; a
# server that ended is reported at once).
vln_devserver_start() {
  local work=$1 i
  shift
  rm -rf "$work/pki"
  node "$vln_test_server_repo/tools/devserver/server.mjs" "$@" --pki "$work/pki" \
    >"$work/devserver.out" 2>"$work/devserver.log" &
  VLN_DEVSERVER_PID=$!
  for i in $(seq 1 1200); do
    grep -q '^listening ' "$work/devserver.out" 2>/dev/null && break
    kill -0 "$VLN_DEVSERVER_PID" 2>/dev/null || { echo "development server did not start" >&2; return 1; }
    sleep 0.05
  done
  VLN_LINE_PORT=$(grep -m1 '^listening ' "$work/devserver.out") || { echo "development server not ready" >&2; return 1; }
  VLN_LINE_PORT=${VLN_LINE_PORT#listening }
  VLN_API_PORT=$(grep -m1 '^api ' "$work/devserver.out")
  VLN_API_PORT=${VLN_API_PORT#api }
}

# vln_trust_test_ca TRUST_TOOL WORK: WORK/pki/ca.pem trusted inside the prefix
# until vln_test_server_stop.
vln_trust_test_ca() {
  VLN_TRUST_TOOL=$1
  wine "$VLN_TRUST_TOOL" add "Z:$2/pki/ca.pem" </dev/null >/dev/null || { echo "could not trust the test CA" >&2; return 1; }
  VLN_TRUSTED_CA="Z:$2/pki/ca.pem"
}

# vln_test_server_stop STATUS WORK [LOG_LINES]: the CA no longer trusted, the
# server and an own display stopped; after a failure the tail of the server's
# log (LOG_LINES 0: none).
vln_test_server_stop() {
  local status=$1 work=$2 lines=${3:-40}
  if [ -n "$VLN_TRUSTED_CA" ]; then wine "$VLN_TRUST_TOOL" remove "$VLN_TRUSTED_CA" </dev/null >/dev/null 2>&1; fi
  VLN_TRUSTED_CA=
  if [ -n "$VLN_DEVSERVER_PID" ]; then kill -TERM "$VLN_DEVSERVER_PID" 2>/dev/null; wait "$VLN_DEVSERVER_PID" 2>/dev/null; fi
  VLN_DEVSERVER_PID=
  if [ -n "$VLN_TEST_XVFB_PID" ]; then kill "$VLN_TEST_XVFB_PID" 2>/dev/null; wait "$VLN_TEST_XVFB_PID" 2>/dev/null; fi
  VLN_TEST_XVFB_PID=
  if [ "$status" != 0 ] && [ "$lines" != 0 ] && [ -s "$work/devserver.log" ]; then echo "--- devserver.log"; tail -n "$lines" "$work/devserver.log"; fi
}
