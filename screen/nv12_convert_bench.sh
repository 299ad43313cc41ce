#!/usr/bin/env bash
# BGRA to NV12 on 1920x1080 frames against libyuv's ARGBToNV12 in the same
# run, from the optimised native build (no sanitizers), with the figure lines
# scripts/bench reads (the best round of each).
#   nv12_convert_bench.sh [<nv12_convert_bench program> [rounds]]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/native-release/screen/nv12_convert_bench}
[ -x "$program" ] || { echo "$program is missing: cmake --preset native-release && cmake --build --preset native-release" >&2; exit 1; }
out=$("$program" "${2:-200}") || { echo "$out"; exit 1; }
echo "$out"
echo "$out" | awk '
  /path:/ { path = $NF }
  /^bgra_to_nv12 into a buffer/ { ours = $(NF - 4) }
  /^bgra_to_nv12 with its allocation/ { allocating = $(NF - 4) }
  /^libyuv ARGBToNV12/ { libyuv = $(NF - 4) }
  END {
    printf "figure\tBGRA to NV12 1920x1080 (%s)\t%s\tms\tlibyuv ARGBToNV12\t%s\t\n", path, ours, libyuv
    printf "figure\tBGRA to NV12 1920x1080, own allocation\t%s\tms\tlibyuv ARGBToNV12\t%s\t\n", allocating, libyuv
  }'
