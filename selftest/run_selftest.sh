#!/usr/bin/env bash
# Runs one self-test option of VLN-Host under Wine and reads its exit code in
# full (vln-exitcode prints all 32 bits; the Linux side of Wine would see it
# modulo 256, where 512 reads as a pass):
#   run_selftest.sh EXITCODE_EXE HOST_EXE ARTIFACT_DIR EXPECTED OPTION [SNAPSHOT_NAME]
# With SNAPSHOT_NAME the option gets ARTIFACT_DIR/SNAPSHOT_NAME as its
# snapshot path, and the written bitmap is checked: "BM", a file size of
# 54 + width x height x 4 in the header and on disk, 32 bits per pixel,
# top-down rows, sides 1..4096. The bitmap stays as an artefact.
set -uo pipefail
exitcode=${1:?}; host=${2:?}; artifacts=${3:?}; expected=${4:?}; option=${5:?}; snapshot=${6:-}
echo "option: $option"
args=("$option")
if [ -n "$snapshot" ]; then
  mkdir -p "$artifacts"
  bmp="$artifacts/$snapshot"
  rm -f "$bmp"
  args+=("$(winepath -w "$bmp" 2>/dev/null)")
fi
out=$(LANG=ko_KR.UTF-8 wine "$exitcode" "$host" "${args[@]}" </dev/null 2>/dev/null | tr -d '\r')
code=$(sed -n 's/^exit \([0-9]*\)$/\1/p' <<<"$out")
echo "exit code: ${code:-none}"
if [ "$code" != "$expected" ]; then
  echo "FAIL: $option ended with ${code:-no code}, expected $expected" >&2
  exit 1
fi
[ -z "$snapshot" ] && exit 0

u32() { od -An -tu4 -j "$1" -N4 "$bmp" | tr -d ' '; }
s32() { od -An -td4 -j "$1" -N4 "$bmp" | tr -d ' '; }
u16() { od -An -tu2 -j "$1" -N2 "$bmp" | tr -d ' '; }
[ -f "$bmp" ] || { echo "FAIL: no snapshot at $bmp" >&2; exit 1; }
magic=$(head -c2 "$bmp")
width=$(s32 18); height=$(s32 22)
on_disk=$(stat -c %s "$bmp")
echo "snapshot: $bmp (${width} x ${height}, $on_disk bytes)"
fail() { echo "FAIL: snapshot $1" >&2; exit 1; }
[ "$magic" = BM ] || fail "does not start with BM"
[ "$width" -ge 1 ] && [ "$width" -le 4096 ] || fail "width $width"
[ "$height" -le -1 ] && [ "$height" -ge -4096 ] || fail "height $height (rows must run top-down)"
size=$((54 + width * -height * 4))
[ "$(u32 2)" = "$size" ] || fail "header file size $(u32 2), expected $size"
[ "$on_disk" = "$size" ] || fail "is $on_disk bytes, expected $size"
[ "$(u32 10)" = 54 ] && [ "$(u32 14)" = 40 ] || fail "offsets"
[ "$(u16 26)" = 1 ] && [ "$(u16 28)" = 32 ] && [ "$(u32 30)" = 0 ] || fail "planes, depth or compression"
[ "$(u32 34)" = $((size - 54)) ] || fail "image size"
exit 0
