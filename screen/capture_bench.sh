#!/usr/bin/env bash
# Capture and JPEG benchmark with references measured in the same run, on an
# Xvfb display of 1920x1080 showing a generated picture:
#   capture: capture_frame (GDI) against the X server's own root-window read
#            (XGetImage in a native loop), target within 1.5x;
#   JPEG:    encode_frame_jpeg at the default quality 0.86 against Debian's
#            cjpeg on the same frame (-quality 86, 4:4:4), target within 1.3x.
#   capture_bench.sh [<capture_bench.exe> [<work folder> [iterations]]]
# (by default the Windows build's program and build/bench/capture-bench)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe=${1:-$root/build/windows/screen/capture_bench.exe}
[ -f "$exe" ] || { echo "$exe is missing: build the Windows programs first (cmake --build --preset windows)" >&2; exit 1; }
exe=$(realpath "$exe")
work=${2:-$root/build/bench/capture-bench}
mkdir -p "$work"
work=$(cd "$work" && pwd)
iterations=${3:-30}
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

server_pid=
stop() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi
}
trap stop EXIT

for n in $(shuf -i 50-99); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
server_pid=$!
export DISPLAY=":$n"
for i in $(seq 1 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
kill -0 "$server_pid" 2>/dev/null || { echo "Xvfb did not start"; exit 1; }
if [ ! -f "$WINEPREFIX/.vln-ready-2" ]; then
  rm -rf "$WINEPREFIX"
  bash "$root/scripts/wineboot-init" >"$work/wineboot.log" 2>&1
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >>"$work/wineboot.log" 2>&1
  wineserver -w
  touch "$WINEPREFIX/.vln-ready-2"
fi
wineserver -k >/dev/null 2>&1 || true
[ -f "$work/pattern.png" ] || convert -size 1920x1080 -seed 11 plasma:fractal -fill white \
  -draw "rectangle 100,100 700,160" -fill "#2040c0" -draw "circle 900,500 1000,600" -depth 8 "$work/pattern.png"
display -window root "$work/pattern.png" >/dev/null 2>&1 || true
xdotool mousemove 1919 1079

cc -O2 -o "$work/x_root_read" "$here/x_root_read.c" -lX11 || { echo "could not build the X reference"; exit 1; }
ref=$("$work/x_root_read" "$iterations") || { echo "X root read failed"; exit 1; }
ours=$(wine "$exe" "$iterations" "$work/frame.ppm") || { echo "capture_bench failed: $ours"; exit 1; }
echo "$ref"
echo "$ours"

# cjpeg per call, file in and out included (so the reference is if anything
# a little slow): the same frame at the product's settings, and at what
# Wine's encoder actually writes (quality 75, 4:2:0).
cjpeg_ms() { # args...
  local start end i
  cjpeg "$@" -outfile "$work/cjpeg.jpg" "$work/frame.ppm"
  start=$(date +%s%N)
  for i in $(seq 1 "$iterations"); do cjpeg "$@" -outfile "$work/cjpeg.jpg" "$work/frame.ppm"; done
  end=$(date +%s%N)
  awk -v ns=$((end - start)) -v n="$iterations" 'BEGIN { printf "%.3f", ns / 1e6 / n }'
}
cj444=$(cjpeg_ms -quality 86 -sample 1x1)
cj420=$(cjpeg_ms -quality 75)
echo "cjpeg_q86_444_ms=$cj444 cjpeg_q75_420_ms=$cj420"

value() { echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
xr=$(value "$ref" x_root_read_ms)
xr_min=$(value "$ref" x_root_read_min_ms)
cap_min=$(value "$ours" capture_frame_min_ms)
cap=$(value "$ours" capture_frame_ms)
fast=$(value "$ours" capture_fast_frame_ms)
enc=$(value "$ours" encode_frame_jpeg_ms)
awk -v xr="$xr" -v xr_min="$xr_min" -v cap_min="$cap_min" -v cap="$cap" -v fast="$fast" -v enc="$enc" -v c444="$cj444" -v c420="$cj420" 'BEGIN {
  printf "capture_frame 1920x1080: %.2f ms, X root read %.2f ms, ratio %.2f (target 1.5); best of each %.2f / %.2f ms, ratio %.2f\n",
         cap, xr, cap / xr, cap_min, xr_min, cap_min / xr_min
  printf "capture_fast_frame 1920x1080: %.2f ms, ratio %.2f to the X read\n", fast, fast / xr
  printf "JPEG 0.86: %.2f ms, cjpeg -quality 86 4:4:4 %.2f ms, ratio %.2f (target 1.3); cjpeg -quality 75 4:2:0 %.2f ms, ratio %.2f\n",
         enc, c444, enc / c444, c420, enc / c420
  gdi = "Wine: its GDI capture"
  wic = "Wine: its WIC JPEG encoder"
  printf "figure\tcapture_frame 1920x1080 (GDI)\t%.2f\tms\tX server root read\t%.2f\t<= 1.5\t%s\n", cap, xr, gdi
  printf "figure\tcapture_fast_frame 1920x1080\t%.2f\tms\tX server root read\t%.2f\t\t%s\n", fast, xr, gdi
  printf "figure\tJPEG 1920x1080 at 0.86 (WIC)\t%.2f\tms\tcjpeg -quality 86 4:4:4\t%.2f\t<= 1.3\t%s\n", enc, c444, wic
  printf "figure\tJPEG 1920x1080 at 0.86 (WIC)\t%.2f\tms\tcjpeg -quality 75 4:2:0\t%.2f\t\t%s\n", enc, c420, wic
}'
