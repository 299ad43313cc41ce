#!/usr/bin/env bash
# Encodes short H.264 clips with Debian's ffmpeg and libx264 in the shapes the
# bitstream checks must accept or refuse, records what ffprobe and ffmpeg's
# own SPS parser (the trace_headers filter) say about each, and runs the
# fixture tests against them.
#   h264_fixtures.sh <work folder> <test program> [wine]
# With "wine" the program is a Windows build and gets a Windows path.
set -euo pipefail
mkdir -p "$1"
work=$(cd "$1" && pwd)
program=$2
runner=${3:-}
out="$work/streams"
rm -rf "$out"
mkdir -p "$out"

for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/bootstrap installs it)"; exit 1; }
done

manifest="$out/manifest.txt"
: >"$manifest"

# clip <name> <expected> <size> <frames> <ffmpeg output options...>
# expected: "ok", or the error text the SPS parser must give.
clip() {
  local name=$1 expected=$2 size=$3 frames=$4
  shift 4
  ffmpeg -hide_banner -nostdin -v error -f lavfi -i "testsrc2=size=$size:rate=10" -frames:v "$frames" \
    -c:v libx264 "$@" -f h264 "$out/$name.h264"
  ffprobe -v error -select_streams v:0 \
    -show_entries stream=profile,level,width,height,pix_fmt,field_order -of default=nw=1 \
    "$out/$name.h264" >"$out/$name.probe"
  # ffmpeg's own parser over the stream: the fields of the first SPS
  # ("field value" lines) and every slice's NAL type and slice_type in
  # decoding order.
  ffmpeg -hide_banner -nostdin -i "$out/$name.h264" -c copy -bsf:v trace_headers -f null - 2>"$out/$name.trace" || true
  awk '/Sequence Parameter Set/ {n++} n == 1 && /= / {print $(NF-3), $NF}' "$out/$name.trace" |
    awk '!seen[$1]++' >"$out/$name.sps"
  awk '/Slice Header/ {s = 1; next}
       s && / nal_unit_type / {t = $NF}
       s && / slice_type / {print t, $NF; s = 0}' "$out/$name.trace" >"$out/$name.slices"
  rm -f "$out/$name.trace"
  printf '%s\t%s\n' "$name" "$expected" >>"$manifest"
}

aud=aud=1
clip baseline ok 160x96 8 -profile:v baseline -pix_fmt yuv420p -refs 2 -x264-params "$aud:keyint=4:min-keyint=4"
clip main_bframes ok 160x96 9 -profile:v main -pix_fmt yuv420p -bf 2 -refs 2 -x264-params "$aud:b-pyramid=none:keyint=5"
clip high_bframes ok 160x96 9 -profile:v high -pix_fmt yuv420p -bf 2 -refs 2 -x264-params "$aud:b-pyramid=none"
# x264 puts a custom matrix into the PPS; SPS scaling lists are covered by hand-made SPS.
clip high_pps_matrix ok 160x96 4 -profile:v high -pix_fmt yuv420p -refs 1 -bf 0 -x264-params "$aud:cqm=jvt"
clip high_three_refs "SPS reference count" 160x96 4 -profile:v high -pix_fmt yuv420p -refs 3 -x264-params "$aud"
clip interlaced "SPS interlace unsupported" 160x96 4 -pix_fmt yuv420p -refs 1 -bf 0 -flags +ildct+ilme -x264-params "$aud"
clip high10 "SPS bit depth" 160x96 3 -profile:v high10 -pix_fmt yuv420p10le -refs 1 -x264-params "$aud"
clip yuv444 "SPS requires 420" 160x96 3 -profile:v high444 -pix_fmt yuv444p -refs 1 -x264-params "$aud"
clip yuv422 "SPS requires 420" 160x96 3 -profile:v high422 -pix_fmt yuv422p -refs 1 -x264-params "$aud"
clip cropped_1080p ok 1920x1080 3 -profile:v baseline -pix_fmt yuv420p -preset ultrafast -refs 1 -b:v 200k -x264-params "$aud"
clip cropped_right ok 170x96 3 -profile:v baseline -pix_fmt yuv420p -refs 1 -x264-params "$aud"
clip too_small "SPS display size" 32x32 2 -profile:v baseline -pix_fmt yuv420p -refs 1 -x264-params "$aud"

# The same pictures in MP4: avcC record and length-prefixed samples.
for name in baseline high_bframes; do
  ffmpeg -hide_banner -nostdin -v error -i "$out/$name.h264" -c copy -f mp4 "$out/$name.mp4"
done

if [ "$runner" = wine ]; then
  VLN_H264_FIXTURES=$(winepath -w "$out") wine "$program" --gtest_filter='H264Fixtures.*'
else
  VLN_H264_FIXTURES="$out" "$program" --gtest_filter='H264Fixtures.*'
fi
