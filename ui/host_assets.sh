#!/usr/bin/env bash
# Lays out the files that the host program expects beside itself:
#   host_assets.sh fonts  OUTDIR NOTICE   OUTDIR/assets/fonts: the three NanumSquare
#                                         faces, OFL.txt (their licence, from the
#                                         Debian package) and our NOTICE
#   host_assets.sh icons  OUTDIR          OUTDIR/vln-host.ico (program icon) and
#                                         OUTDIR/vln-header.ico (the header mark)
# The fonts come from Debian's fonts-nanum and fonts-nanum-extra packages.
set -euo pipefail
mode=${1:?usage: host_assets.sh fonts|icons OUTDIR [NOTICE]}
out=${2:?usage: host_assets.sh fonts|icons OUTDIR [NOTICE]}
convert=${CONVERT:-convert}
nanum=/usr/share/fonts/truetype/nanum
copyright=/usr/share/doc/fonts-nanum/copyright

case "$mode" in
fonts)
  notice=${3:?usage: host_assets.sh fonts OUTDIR NOTICE}
  mkdir -p "$out/assets/fonts"
  for face in NanumSquareR NanumSquareB NanumSquareEB; do
    [ -f "$nanum/$face.ttf" ] || { echo "missing $nanum/$face.ttf (packages fonts-nanum, fonts-nanum-extra)" >&2; exit 1; }
    cp "$nanum/$face.ttf" "$out/assets/fonts/$face.ttf"
  done
  # The OFL-1.1 paragraph of the package's machine-readable copyright file,
  # without its one-space indent; " ." lines are its empty lines.
  awk '
    /^License: OFL-1.1/ { body = 1; next }
    body && /^[^ ]/ { exit }
    body && /^$/ { exit }
    body { line = substr($0, 2); if (line == ".") line = ""; print line }
  ' "$copyright" > "$out/assets/fonts/OFL.txt.tmp"
  [ -s "$out/assets/fonts/OFL.txt.tmp" ] || { echo "no OFL-1.1 text in $copyright" >&2; exit 1; }
  mv "$out/assets/fonts/OFL.txt.tmp" "$out/assets/fonts/OFL.txt"
  cp "$notice" "$out/assets/fonts/FONT_NOTICE.txt"
  ;;
icons)
  mkdir -p "$out"
  # A rounded blue tile with a white check-like V and a teal dot: the status
  # dot of the window and of the support indicator.
  tile() { # file background
    "$convert" -size 256x256 xc:none \
      -fill "$2" -draw "roundrectangle 8,8 247,247 56,56" \
      -fill none -stroke white -strokewidth 34 -draw "stroke-linecap round stroke-linejoin round polyline 62,86 122,188 194,70" \
      -stroke none -fill "#21d1bb" -draw "circle 196,190 196,164" \
      -depth 8 -define icon:auto-resize=256,64,48,36,32,24,16 \
      +set date:create +set date:modify "$1.tmp.ico"
    mv "$1.tmp.ico" "$1"
  }
  tile "$out/vln-host.ico" "#2369dc"
  tile "$out/vln-header.ico" "#1c3a6e"
  ;;
*) echo "unknown mode $mode" >&2; exit 2 ;;
esac
