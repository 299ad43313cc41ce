#!/usr/bin/env bash
# The connection-time and data-channel throughput benchmarks of the WebRTC
# library, each with the independent peers and the development server
# (run-with-peers.sh): natively from the optimised build without sanitizers
# (build/native-release: the figures, with their targets) and, when the
# Windows build has them, the same programs under Wine (context only: every
# thread wake-up costs more there, and the peers stay native). Prints the
# tables and the figure lines scripts/bench reads. Builds what is missing; a
# Wine prefix is taken from WINEPREFIX or made in build/windows/bench-session.
#   rtc/rtc_bench.sh [runs [MiB per throughput case]]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-20}
megabytes=${2:-${VLN_RTC_BENCH_MB:-32}}
native=$root/build/native-release/rtc
windows=$root/build/windows/rtc
work=$root/build/bench/rtc
mkdir -p "$work"
if [ ! -x "$native/rtc_bench" ] || [ ! -x "$native/rtc_throughput_bench" ]; then
  { cmake --preset native-release && cmake --build --preset native-release --target rtc_bench rtc_throughput_bench; } \
    >"$work/build.log" 2>&1 || { tail -n 30 "$work/build.log"; exit 1; }
fi
peers() { bash "$root/rtc/interop/run-with-peers.sh" "$work/$1" "${@:2}"; }
status=0
# The rows with a target say that one run's ratio moves from run to run on
# a loaded machine (throughput by about 25 %, rtc/README.md; the connection
# time's was 0.67-1.01 in runs at loads of 18-66).
spread_note() { awk -F'\t' -v OFS='\t' '$1 == "figure" && $7 != "" { $8 = "one run: the ratio moves from run to run under load" } 1'; }
echo "== native: connection time"
peers native "$native/rtc_bench" "$runs" | spread_note || status=1
echo "== native: data-channel throughput ($megabytes MiB per case)"
peers native "$native/rtc_throughput_bench" "$megabytes" | spread_note || status=1
if [ -f "$windows/rtc_bench.exe" ] && [ -f "$windows/rtc_throughput_bench.exe" ]; then
  if [ -z "${WINEPREFIX:-}" ]; then
    export VLN_SESSION_DIR="$root/build/windows/bench-session"
    source "$root/scripts/wine-session.sh"
    trap vln_session_stop EXIT
    vln_session_start >/dev/null 2>&1 || { echo "no Wine session"; exit 1; }
  fi
  # Wine's console ends lines with CR LF: the figure lines must not keep the
  # CR. Their note says what they stand for.
  wine_note() { tr -d '\r' | awk -F'\t' -v OFS='\t' '$1 == "figure" { $8 = "Wine: context only, no target" } 1'; }
  echo "== Wine (context): connection time"
  peers wine "$windows/rtc_bench.exe" "$runs" Wine | wine_note || status=1
  echo "== Wine (context): data-channel throughput ($megabytes MiB per case)"
  peers wine "$windows/rtc_throughput_bench.exe" "$megabytes" Wine | wine_note || status=1
else
  echo "== Wine: no Windows build of the benchmarks (cmake --build --preset windows)"
fi
exit $status
