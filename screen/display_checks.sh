#!/usr/bin/env bash
# Runs screen_display_checks against X displays of its own:
#   1. Xvfb 1280x800 showing a generated picture on the root window;
#   2. a dummy-driver X server with two outputs, 800x600 left of a 1024x768
#      primary, so the left monitor has negative coordinates.
# References come from the X server itself (xwd of the root window); the
# JPEG files the program writes are decoded with djpeg and compared with
# ImageMagick. Its own Wine prefix, because Wine takes the monitor layout
# from the display its wineserver started with.
#   display_checks.sh <screen_display_checks.exe> <work folder>
set -uo pipefail
exe=$(realpath "$1")
mkdir -p "$2"
work=$(cd "$2" && pwd)
out="$work/out"
rm -rf "$out"
mkdir -p "$out"

export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEARCH=win64
# No installer prompts, and no crash dialog left on the screen being read.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"

failed=0
fail() { echo "FAIL: $*"; failed=1; }

server_pid=
stop_server() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi
  server_pid=
}
trap stop_server EXIT

free_display() {
  local n
  for n in $(shuf -i 50-99); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then echo "$n"; return 0; fi
  done
  return 1
}

# start_server <log> <server command with DISPLAY_NUMBER for the number>:
# sets display and server_pid. A number another server took meanwhile makes
# ours exit, and the next free one is tried.
start_server() {
  local log=$1 attempt i
  shift
  for attempt in 1 2 3 4 5; do
    display=$(free_display) || return 1
    "${@//DISPLAY_NUMBER/$display}" >"$log" 2>&1 &
    server_pid=$!
    for i in $(seq 1 100); do
      kill -0 "$server_pid" 2>/dev/null || break
      if xdpyinfo -display ":$display" >/dev/null 2>&1; then display=":$display"; return 0; fi
      sleep 0.1
    done
    kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null
    server_pid=
  done
  return 1
}

# PSNR in dB of a decoded JPEG against a reference picture (both files).
psnr_of() { compare -metric PSNR "$1" "$2" null: 2>&1 | awk '{print $1}'; }
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !((a == "inf") || (a + 0 > b + 0)) }'; }

check_jpeg() { # file reference floor label
  local ppm="${1%.jpg}.ppm" value
  if ! djpeg -ppm -outfile "$ppm" "$1" 2>"$out/djpeg.err"; then fail "djpeg could not decode $1: $(cat "$out/djpeg.err")"; return; fi
  value=$(psnr_of "$ppm" "$2")
  if above "$value" "$3"; then echo "ok: $4 PSNR $value dB (floor $3)"; else fail "$4 PSNR $value dB, floor $3"; fi
}

show_picture() { # display size seed file
  [ -f "$4" ] || convert -size "$2" -seed "$3" plasma:fractal -fill white -draw "rectangle 100,100 300,140" \
    -fill black -draw "line 0,500 1279,510" -fill "#2040c0" -draw "circle 600,300 660,360" -depth 8 "$4"
  display -display "$1" -window root "$4" >/dev/null 2>&1 || true
}

read_root() { # display file.bgra
  xwd -display "$1" -root -silent | convert xwd:- -depth 8 "bgra:$2"
}

run_checks() { # display filter root-size pointer reference
  DISPLAY="$1" VLN_SCREEN_REF="$5" VLN_SCREEN_ROOT="$3" VLN_SCREEN_POINTER="$4" VLN_SCREEN_OUT="$out" \
    wine "$exe" --gtest_filter="Layout.*:$2" || fail "$2"
  wineserver -w
}

# ---- one monitor ----
start_server "$work/xvfb.log" Xvfb :DISPLAY_NUMBER -screen 0 1280x800x24 -nolisten tcp -noreset ||
  { echo "Xvfb did not start"; exit 1; }
n=$display
if [ ! -f "$WINEPREFIX/.vln-ready-2" ]; then
  rm -rf "$WINEPREFIX"
  DISPLAY="$n" bash "$(dirname "$0")/../scripts/wineboot-init" >"$work/wineboot.log" 2>&1
  # No window manager runs: Wine must not wait for one (2 s per window
  # hidden or moved otherwise).
  DISPLAY="$n" wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >>"$work/wineboot.log" 2>&1
  wineserver -w
  touch "$WINEPREFIX/.vln-ready-2"
fi
wineserver -k >/dev/null 2>&1 || true
show_picture "$n" 1280x800 7 "$work/pattern-single.png"
DISPLAY="$n" xdotool mousemove 300 200
read_root "$n" "$work/ref-single.bgra"
convert -size 1280x800 -depth 8 "bgra:$work/ref-single.bgra" -alpha off "$work/ref-single.png"
[ "$(compare -metric AE "$work/pattern-single.png" "$work/ref-single.png" null: 2>&1)" = 0 ] ||
  fail "the root window does not show the picture"
run_checks "$n" 'Single.*' 1280x800 300,200 "$work/ref-single.bgra"
stop_server

# PNG through ImageMagick's own decoder: identical pixels.
[ "$(compare -metric AE "$out/still.png" "$work/ref-single.png" null: 2>&1)" = 0 ] && echo "ok: PNG still identical" ||
  fail "PNG still differs from the root window"
# JPEG through djpeg. Floors per quality setting; Wine's encoder writes the
# same file for every setting (libjpeg quality 75, 4:2:0), so under Wine all
# sit near the same value.
for q in q10:24 q50:28 q86:30 q100:31; do
  name=${q%%:*}
  floor=${q#*:}
  for kind in still frame fast; do check_jpeg "$out/$kind-$name.jpg" "$work/ref-single.png" "$floor" "$kind JPEG $name"; done
done
convert "$work/ref-single.png" -filter box -resize 640x400! "$work/ref-half.png"
check_jpeg "$out/still-half.jpg" "$work/ref-half.png" 24 "half-size JPEG still"
convert "$work/ref-single.png" -filter box -resize 144x90! "$work/ref-thumb.png"
check_jpeg "$out/thumb-0.jpg" "$work/ref-thumb.png" 20 "thumbnail"

# ---- two monitors ----
cat >"$work/xorg-dual.conf" <<'CONF'
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoAddGPU" "false"
  Option "DontVTSwitch" "true"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 64000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0-1000.0
  VertRefresh 5.0-200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2048 1024
  EndSubSection
EndSection
CONF
if ! start_server "$work/xorg.out" Xorg :DISPLAY_NUMBER -config "$work/xorg-dual.conf" -noreset -nolisten tcp \
  -novtswitch -sharevts -logfile "$work/xorg.log"; then
  fail "the dummy-driver X server did not start (see $work/xorg.log)"
else
  m=$display
  export DISPLAY=$m
  xrandr --newmode vln800x600 38.25 800 832 912 1024 600 603 607 624 -hsync +vsync &&
    xrandr --addmode DUMMY1 vln800x600 &&
    xrandr --output DUMMY0 --mode 1024x768 --primary --output DUMMY1 --mode vln800x600 --left-of DUMMY0 ||
    fail "xrandr could not set up two outputs"
  # A full query makes the server re-probe its outputs; without it the
  # "current" resources that Wine reads can still show one output.
  xrandr >/dev/null
  root=$(xdpyinfo | awk '/dimensions:/ {print $2; exit}')
  show_picture "$m" "$root" 9 "$work/pattern-dual.png"
  xdotool mousemove 100 100
  read_root "$m" "$work/ref-dual.bgra"
  run_checks "$m" 'Dual.*' "$root" 100,100 "$work/ref-dual.bgra"
  unset DISPLAY
fi
stop_server

if [ $failed = 0 ]; then echo "display checks: all passed"; else echo "display checks: FAILED"; fi
exit $failed
