#!/usr/bin/env bash
# The operator's input events the host takes a second, for each shape of
# flood, against the rate of the floods that once cost a session (10000
# events a second): plain moves, moves with a member the dispatcher ignores,
# every other move with a forged capture token, and F24 key events; each
# relayed line parsed, read under the network worker's rule for superseded
# moves, dispatched, gated and injected. Natively from the optimised build
# (the host's own cost, on the test platform); under Wine on an Xvfb display
# of its own with the real platform, from the build folder and again from a
# portable run folder under Program Files, where the installation check of
# an input event reads the run's folders. "each one applied" sets the cursor
# for every move (no move superseded): what one SetCursorPos costs here.
#   input_bench.sh [<native input_bench> [<input_bench.exe> [events]]]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
native=${1:-$root/build/native-release/host/input_bench}
exe=${2:-$root/build/windows/host/input_bench.exe}
events=${3:-20000}
flood=10000
[ -x "$native" ] || { echo "$native is missing: cmake --preset native-release && cmake --build --preset native-release --target input_bench" >&2; exit 1; }
[ -f "$exe" ] || { echo "$exe is missing: cmake --build --preset windows --target input_bench" >&2; exit 1; }
exe=$(realpath "$exe")

# One figure line per shape of the program's output ("NAME (PLATFORM): N
# events, RATE a second"); "each one applied" has no target.
figures() {
  local where=$1 line name rate target
  while IFS= read -r line; do
    name=${line%% (*}
    rate=$(echo "$line" | sed -n 's/.* \([0-9][0-9]*\) a second$/\1/p')
    [ -n "$rate" ] || continue
    target='>= 1'
    case $name in *'each one applied'*) target= ;; esac
    printf 'figure\t%s, %s\t%s\tevents/s\tthe flood that cost a session\t%s\t%s\n' "$name" "$where" "$rate" "$flood" "$target"
  done
}

out=$("$native" "$events") || { echo "$out"; exit 1; }
echo "$out"
native_figures=$(echo "$out" | grep -v 'each one applied' | figures native)

# A Wine prefix and an X display of its own (1280x800), stopped on exit.
export VLN_SESSION_DIR=$root/build/bench/input-bench
source "$root/scripts/wine-session.sh"
trap vln_session_stop EXIT
vln_session_start >/dev/null || { echo "no Wine session" >&2; exit 1; }
out=$(wine "$exe" "$events" 2>&1 | tr -d '\r') || { echo "$out"; exit 1; }
echo "$out"
wine_figures=$(echo "$out" | figures 'under Wine')

# The same program as a portable run's host image.
run="$WINEPREFIX/drive_c/Program Files/VLN Remote Support Portable/$(printf '%032d' 0)"
mkdir -p "$run" && cp "$exe" "$run/VLN-Host.exe"
out=$(wine "$run/VLN-Host.exe" "$events" 2>&1 | tr -d '\r') || { echo "$out"; exit 1; }
echo "$out"
portable_figures=$(echo "$out" | grep -v 'each one applied' | figures 'under Wine from a portable run folder')

printf '%s\n' "$native_figures" "$wine_figures" "$portable_figures"
