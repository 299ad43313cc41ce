#!/usr/bin/env bash
# Classic frame path benchmark on an Xvfb display of 1920x1080 whose picture
# changes every frame: classic_frame_bench measures capture to the line
# written (TLS to a local sink that discards it); cjpeg encodes
# frames the program saved, in the same run, at the product's settings
# (-quality 86, 4:4:4) and at what Wine's WIC encoder writes (quality 75,
# 4:2:0). Target: the whole per-frame cost at most 1.5x the cjpeg encode.
#   classic_frame_bench.sh [<classic_frame_bench.exe> [<work folder> [iterations]]]
# (by default the Windows build's program and build/bench/classic-frame-bench)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exe=${1:-$root/build/windows/screen/classic_frame_bench.exe}
[ -f "$exe" ] || { echo "$exe is missing: build the Windows programs first (cmake --build --preset windows)" >&2; exit 1; }
exe=$(realpath "$exe")
work=${2:-$root/build/bench/classic-frame-bench}
mkdir -p "$work"
work=$(cd "$work" && pwd)
iterations=${3:-40}
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

xvfb_pid=
sink_pid=
stop() {
  wineserver -k >/dev/null 2>&1 || true
  [ -n "$sink_pid" ] && kill "$sink_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && { kill "$xvfb_pid" 2>/dev/null; wait "$xvfb_pid" 2>/dev/null; }
}
trap stop EXIT

for n in $(shuf -i 50-99); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
done
Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$n"
for i in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
if [ ! -f "$WINEPREFIX/.vln-ready" ]; then
  rm -rf "$WINEPREFIX"
  bash "$root/scripts/wineboot-init" >"$work/wineboot.log" 2>&1
  wineserver -w
  touch "$WINEPREFIX/.vln-ready"
fi

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=localhost \
  -addext subjectAltName=DNS:localhost -keyout "$work/sink.key" -out "$work/sink.pem" >/dev/null 2>&1 \
  || { echo "could not make the sink certificate"; exit 1; }
# The line's far end: TLS 1.3 that reads and discards.
node -e '
  const tls = require("node:tls"); const fs = require("node:fs");
  const server = tls.createServer({ key: fs.readFileSync(process.argv[1]), cert: fs.readFileSync(process.argv[2]),
    minVersion: "TLSv1.3" }, (s) => { s.on("data", () => {}); s.on("error", () => {}); });
  server.listen(0, "127.0.0.1", () => console.log(server.address().port));
' "$work/sink.key" "$work/sink.pem" >"$work/sink.out" 2>"$work/sink.log" &
sink_pid=$!
for i in $(seq 1 100); do [ -s "$work/sink.out" ] && break; sleep 0.05; done
port=$(head -n 1 "$work/sink.out")

ours=$(wine "$exe" "$iterations" "Z:$work/frame" "$port" "Z:$work/sink.pem" </dev/null) || { echo "bench failed: $ours"; exit 1; }
echo "$ours"

cjpeg_ms() { # args...
  local start end i f
  start=$(date +%s%N)
  for i in $(seq 1 "$iterations"); do
    f="$work/frame$((i % 3)).ppm"
    cjpeg "$@" -outfile "$work/cjpeg.jpg" "$f"
  done
  end=$(date +%s%N)
  awk -v ns=$((end - start)) -v n="$iterations" 'BEGIN { printf "%.3f", ns / 1e6 / n }'
}
cj444=$(cjpeg_ms -quality 86 -sample 1x1)
cj420=$(cjpeg_ms -quality 75)
cjbytes=$(cjpeg -quality 86 -sample 1x1 "$work/frame1.ppm" | wc -c)
echo "cjpeg_q86_444_ms=$cj444 cjpeg_q75_420_ms=$cj420 cjpeg_q86_444_bytes=$cjbytes"

value() { echo "$1" | tr ' ' '\n' | sed -n "s/^$2=//p"; }
awk -v f="$(value "$ours" classic_frame_ms)" -v fmin="$(value "$ours" classic_frame_min_ms)" \
    -v cap="$(value "$ours" capture_jpeg_ms)" -v ln="$(value "$ours" frame_line_ms)" \
    -v cpu="$(value "$ours" cpu_ms)" -v fps="$(value "$ours" fps)" -v jb="$(value "$ours" jpeg_bytes)" \
    -v lb="$(value "$ours" line_bytes)" -v fb="$(value "$ours" frame_build_ms)" -v c444="$cj444" -v c420="$cj420" 'BEGIN {
  printf "classic frame 1920x1080, capture to line written: %.2f ms (best %.2f), %.1f frames/s, CPU %.2f ms/frame\n", f, fmin, fps, cpu
  printf "  capture+JPEG %.2f ms, frame Base64+JSON %.2f ms, text+TLS write %.2f ms; JPEG %.0f bytes, line %.0f bytes\n", cap, fb, ln - fb, jb, lb
  printf "  ratio to cjpeg -quality 86 4:4:4 (%.2f ms): %.2f (target 1.5); to cjpeg -quality 75 4:2:0 (%.2f ms): %.2f\n", c444, f / c444, c420, f / c420
  printf "figure\tclassic frame 1920x1080, capture to line written\t%.2f\tms\tcjpeg -quality 86 4:4:4\t%.2f\t<= 1.5\t%s\n", f, c444,
         "Wine: its GDI capture and WIC JPEG"
  printf "figure\tclassic frame 1920x1080, CPU per frame\t%.2f\tms\t\t\t\n", cpu
  printf "figure\tclassic frame 1920x1080, frames per second\t%.1f\tframes/s\t\t\t\n", fps
}'
