#!/usr/bin/env bash
# Runs a Windows test program against real servers on loopback:
#   run-with-servers.sh WORK_BASE TRUST_TOOL TEST_EXE [test arguments...]
# Makes a fresh test PKI (the development server does, with its own CRL
# address), starts the development support server, openssl s_server in the
# configurations the tests refuse (TLS 1.2 only, expired, revoked, untrusted
# CA) and the HTTPS scenario server, trusts the test CA inside the Wine
# prefix only, runs the program with the ports in its environment, and stops
# everything again. WINEPREFIX is used when set; otherwise a prefix is made
# under WORK_BASE.
set -uo pipefail
base=${1:?}; trust_tool=${2:?}; test_exe=${3:?}; shift 3
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
mkdir -p "$base"
work=$(mktemp -d "$base/run.XXXXXX")
pids=()
source "$repo/tools/devserver/test-server.sh"
vln_test_prefix "$base"

cleanup() {
  local status=$?
  vln_test_server_stop $status "$work" 0
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null; done
  if [ $status != 0 ]; then
    for f in "$work"/*.log; do [ -s "$f" ] && { echo "--- $(basename "$f")"; tail -n 20 "$f"; }; done
  fi
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

# Waits until FILE has a line matching PATTERN; prints the line.
wait_line() { # file pattern pid
  local i
  for i in $(seq 1 200); do
    if grep -m1 -E "$2" "$1" 2>/dev/null; then return 0; fi
    kill -0 "$3" 2>/dev/null || { echo "server exited: $1" >&2; return 1; }
    sleep 0.05
  done
  echo "server not ready: $1" >&2
  return 1
}

vln_devserver_start "$work" --port 0 --api-port 0 --crl-port 0 || exit 1
line_port=$VLN_LINE_PORT
api_port=$VLN_API_PORT

# s_server ends a connection at end of input, -ign_eof or not; a FIFO open for
# reading and writing never reaches it.
mkfifo "$work/stdin.fifo"
s_server() { # name cert key [options...]
  local name=$1 cert=$2 key=$3; shift 3
  openssl s_server -accept 127.0.0.1:0 -cert "$work/pki/$cert" -key "$work/pki/$key" "$@" \
    >"$work/$name.log" 2>&1 0<>"$work/stdin.fifo" &
  pids+=($!)
  local line
  line=$(wait_line "$work/$name.log" '^ACCEPT ' $!) || return 1
  echo "${line##*:}"
}
tls12_port=$(s_server tls12 server.pem server.key -tls1_2) || exit 1
expired_port=$(s_server expired expired.pem expired.key -tls1_3) || exit 1
revoked_port=$(s_server revoked revoked.pem revoked.key -tls1_3) || exit 1
untrusted_port=$(s_server untrusted other-server.pem other-server.key -tls1_3) || exit 1

node "$here/https_scenarios.mjs" --pki "$work/pki" >"$work/scenarios.out" 2>"$work/scenarios.log" &
pids+=($!)
scenario_port=$(wait_line "$work/scenarios.out" '^listening ' $!) || exit 1
scenario_port=${scenario_port#listening }

vln_trust_test_ca "$trust_tool" "$work" || exit 1

export VLN_TEST_PKI="Z:$work/pki" VLN_TEST_LINE_PORT=$line_port VLN_TEST_API_PORT=$api_port \
  VLN_TEST_TLS12_PORT=$tls12_port VLN_TEST_EXPIRED_PORT=$expired_port VLN_TEST_REVOKED_PORT=$revoked_port \
  VLN_TEST_UNTRUSTED_PORT=$untrusted_port VLN_TEST_SCENARIO_PORT=$scenario_port
wine "$test_exe" "$@"
