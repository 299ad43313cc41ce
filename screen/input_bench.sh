#!/usr/bin/env bash
# Relayed "mouse.move" lines applied a second: parse, control dispatch, input
# gate and cursor move, against the rate of the flood that cost a session
# (10000 moves a second for 20 s). Natively from the optimised build (the
# dispatcher and gate alone, on the test platform); under Wine on an Xvfb
# display of its own with the real platform (SetCursorPos, the monitor list
# and the input-desktop probe on every move).
#   input_bench.sh [<native input_bench> [<input_bench.exe> [moves]]]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native=${1:-$root/build/native-release/screen/input_bench}
exe=${2:-$root/build/windows/screen/input_bench.exe}
moves=${3:-20000}
flood=10000
[ -x "$native" ] || { echo "$native is missing: cmake --preset native-release && cmake --build --preset native-release --target input_bench" >&2; exit 1; }
[ -f "$exe" ] || { echo "$exe is missing: cmake --build --preset windows --target input_bench" >&2; exit 1; }
exe=$(realpath "$exe")
work=$root/build/bench/input-bench
mkdir -p "$work"
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

server_pid=
stop() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi
}
trap stop EXIT

rate() { sed -n 's/.* \([0-9][0-9]*\) a second$/\1/p'; }

out=$("$native" "$moves") || { echo "$out"; exit 1; }
echo "$out"
native_rate=$(echo "$out" | rate)

for n in $(shuf -i 50-99); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
done
Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
server_pid=$!
export DISPLAY=":$n"
for i in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
kill -0 "$server_pid" 2>/dev/null || { echo "Xvfb did not start"; exit 1; }
if [ ! -f "$WINEPREFIX/.vln-ready" ]; then
  rm -rf "$WINEPREFIX"
  wineboot --init >"$work/wineboot.log" 2>&1
  wineserver -w
  touch "$WINEPREFIX/.vln-ready"
fi
out=$(wine "$exe" "$moves" 2>&1) || { echo "$out"; exit 1; }
echo "$out"
wine_rate=$(echo "$out" | tr -d '\r' | rate)

printf 'figure\trelayed mouse.move applied, dispatcher and gate (native)\t%s\tmoves/s\tthe flood that cost a session\t%s\t>= 1\n' "$native_rate" "$flood"
printf 'figure\trelayed mouse.move applied under Wine (SetCursorPos and probes)\t%s\tmoves/s\tthe flood that cost a session\t%s\t\n' "$wine_rate" "$flood"
