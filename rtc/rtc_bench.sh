#!/usr/bin/env bash
# The connection-time and data-channel throughput benchmarks of the WebRTC library: natively in an
# optimised build without sanitizers (the figures) and, when the Windows build exists, under Wine (context only:
# thread wake-ups are slow there). Needs both builds made; a Wine prefix is
# taken from WINEPREFIX or made in build/windows/bench-session.
#   rtc/rtc_bench.sh [runs]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-20}
# Natively without sanitizers: the figures compare against an optimised library.
cmake -S "$root" -B "$root/build/native-bench" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Release >"$root/build/native-bench-configure.log" 2>&1 &&
  cmake --build "$root/build/native-bench" --target rtc_bench rtc_throughput_bench -j8 >"$root/build/native-bench-build.log" 2>&1 ||
  { tail -n 30 "$root/build/native-bench-build.log"; exit 1; }
echo "== native"
bash "$root/rtc/interop/run-with-peers.sh" "$root/build/native-bench/rtc/bench" "$root/build/native-bench/rtc/rtc_bench" "$runs"
echo "== native data-channel throughput (${VLN_RTC_BENCH_MB:-64} MiB per case)"
bash "$root/rtc/interop/run-with-peers.sh" "$root/build/native-bench/rtc/bench" \
  "$root/build/native-bench/rtc/rtc_throughput_bench" "${VLN_RTC_BENCH_MB:-64}"
if [ -f "$root/build/windows/rtc/rtc_bench.exe" ]; then
  if [ -z "${WINEPREFIX:-}" ]; then
    export VLN_SESSION_DIR="$root/build/windows/bench-session"
    source "$root/scripts/wine-session.sh"
    trap vln_session_stop EXIT
    vln_session_start >/dev/null 2>&1 || { echo "no Wine session"; exit 1; }
  fi
  echo "== Wine (context)"
  bash "$root/rtc/interop/run-with-peers.sh" "$root/build/windows/rtc/bench" "$root/build/windows/rtc/rtc_bench.exe" "$runs"
fi
