#!/usr/bin/env bash
# Draws the ten operator-card grade pictures (128 x 128, 8-bit RGBA PNG) into
# OUTDIR as grade-01.png .. grade-10.png with ImageMagick:
#   operator_card_pictures.sh OUTDIR
# Each grade is a round badge in the colour of its tier (bronze, silver,
# gold, then the three special grades) with a star of grade + 4 points, so
# neighbouring grades stay distinguishable at the 34-pixel size of a card.
set -euo pipefail
out=${1:?usage: operator_card_pictures.sh OUTDIR}
mkdir -p "$out"
convert=${CONVERT:-convert}

# Points of a star with N tips around (64,64), outer radius R, inner radius r.
star() { # n R r
  awk -v n="$1" -v R="$2" -v r="$3" 'BEGIN {
    pi = atan2(0, -1); s = "";
    for (i = 0; i < 2 * n; i++) {
      a = -pi / 2 + i * pi / n; d = (i % 2) ? r : R;
      s = s sprintf("%.1f,%.1f ", 64 + d * cos(a), 64 + d * sin(a));
    }
    print s }'
}

# grade light dark edge star-fill
tiers=(
  "1 #f6d7b5 #a86a3a #6b3f1d #fff3e4"
  "2 #f3d0aa #9c5c2c #5f3412 #fff1df"
  "3 #f0c89c #8f5022 #55290b #ffeedb"
  "4 #f4f6f9 #9aa3ad #5d6570 #ffffff"
  "5 #eef1f5 #8893a0 #4e5763 #ffffff"
  "6 #fff4c2 #d9a21b #8a5d00 #fffbe6"
  "7 #fff0a8 #cf8f06 #7f5200 #fffbe0"
  "8 #eadcff #8a55d6 #4d2590 #fbf6ff"
  "9 #d8f0ff #2f8de0 #114c8f #f2fbff"
  "10 #ffe1ec #e0356f #8a0f3b #fff4f8"
)
for t in "${tiers[@]}"; do
  read -r grade light dark edge fill <<<"$t"
  name=$(printf 'grade-%02d.png' "$grade")
  points=$(star $((grade + 4)) 40 $((grade < 6 ? 19 : 23)))
  "$convert" -size 128x128 radial-gradient:"$light"-"$dark" \
    \( -size 128x128 xc:none -fill white -draw "circle 64,64 64,4" -alpha off \) \
    -compose CopyOpacity -composite -compose Over \
    -fill none -stroke "$edge" -strokewidth 6 -draw "circle 64,64 64,8" \
    -stroke "$light" -strokewidth 2 -draw "circle 64,64 64,14" \
    -fill "$fill" -stroke "$edge" -strokewidth 3 -draw "polygon $points" \
    -define png:exclude-chunks=date,time +set date:create +set date:modify \
    PNG32:"$out/$name.tmp"
  mv "$out/$name.tmp" "$out/$name"
done
