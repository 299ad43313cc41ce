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
rate() { sed -n 's/.* \([0-9][0-9]*\) a second$/\1/p'; }

out=$("$native" "$moves") || { echo "$out"; exit 1; }
echo "$out"
native_rate=$(echo "$out" | rate)

# A Wine prefix and an X display of its own (1280x800), stopped on exit.
export VLN_SESSION_DIR=$root/build/bench/input-bench
source "$root/scripts/wine-session.sh"
trap vln_session_stop EXIT
vln_session_start >/dev/null || { echo "no Wine session" >&2; exit 1; }
out=$(wine "$exe" "$moves" 2>&1) || { echo "$out"; exit 1; }
echo "$out"
wine_rate=$(echo "$out" | tr -d '\r' | rate)

printf 'figure\trelayed mouse.move applied, dispatcher and gate (native)\t%s\tmoves/s\tthe flood that cost a session\t%s\t>= 1\n' "$native_rate" "$flood"
printf 'figure\trelayed mouse.move applied under Wine (SetCursorPos and probes)\t%s\tmoves/s\tthe flood that cost a session\t%s\t\n' "$wine_rate" "$flood"
