#!/usr/bin/env bash
# payload_check.sh EXITCODE TOOL LAUNCHER TABLE HOST ICON FONT_DIR OPENSSL_LICENSE
# Under Wine: the launcher's line checks and self-tests, its payload check on
# the built program and on tampered copies, and its embedded resources byte
# for byte against the files of the build, in the order of the allowed list.
set -u
exitcode=$1 tool=$2 launcher=$3 table=$4
shift 4
expected_files=("$1" "$2" "$3/NanumSquareR.ttf" "$3/NanumSquareB.ttf" "$3/NanumSquareEB.ttf" "$3/OFL.txt"
                "$3/FONT_NOTICE.txt" "$4")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
winpath() { winepath -w "$1" 2>/dev/null; }

expect_exit() {  # expected label program args...
  local expected=$1 label=$2; shift 2
  local out
  out=$(wine "$exitcode" "$@" </dev/null 2>/dev/null | tr -d '\r')
  if [ "$out" = "exit $expected" ]; then echo "ok   $label: $out"
  else echo "FAIL $label: expected exit $expected, got '$out'"; status=1; fi
}

expect_exit 87 "upper-case run id" "$launcher" --cleanup 0123456789ABCDEF0123456789abcdef
expect_exit 87 "--verify-payload x" "$launcher" --verify-payload x
expect_exit 87 "pid 01" "$launcher" --portable-elevated 01 133700000000000000
expect_exit 87 "self-test with an extra argument" "$launcher" --vln-reboot-launcher-test x
expect_exit 87 "an option of nobody" "$launcher" --no-such-option
# Lines that are not the launcher's go to the update engine first.
expect_exit 50 "the old update worker option" "$launcher" --vln-update-worker
expect_exit 0 "launcher self-test" "$launcher" --vln-reboot-launcher-test
expect_exit 0 "diagnostics-name self-test" "$launcher" --vln-reboot203-launcher-diagnostics-test
expect_exit 0 "--verify-payload" "$launcher" --verify-payload
# The modes past these checks (the portable run, the clean-up by run id) ask
# for Windows' stored descriptors, which Wine does not keep: the road test
# (portable_road.sh) runs them through a test launcher that has them.

cp "$launcher" "$work/replaced.exe"
cp "$launcher" "$work/removed.exe"
wine "$tool" replace "$(winpath "$work/replaced.exe")" 103 "$(winpath "${expected_files[3]}")" </dev/null >/dev/null 2>&1 ||
  { echo "FAIL could not replace resource 103"; status=1; }
wine "$tool" remove "$(winpath "$work/removed.exe")" 108 </dev/null >/dev/null 2>&1 ||
  { echo "FAIL could not remove resource 108"; status=1; }
expect_exit 13 "resource 103 replaced" "$work/replaced.exe" --verify-payload
expect_exit 1812 "resource 108 removed" "$work/removed.exe" --verify-payload

for i in "${!expected_files[@]}"; do
  id=$((101 + i))
  if ! wine "$tool" extract "$(winpath "$launcher")" $id "$(winpath "$work/$id.bin")" </dev/null >"$work/extract.log" 2>&1; then
    echo "FAIL could not extract resource $id:"; cat "$work/extract.log"; status=1; continue
  fi
  if cmp -s "$work/$id.bin" "${expected_files[$i]}"; then echo "ok   resource $id equals ${expected_files[$i]}"
  else echo "FAIL resource $id differs from ${expected_files[$i]}"; status=1; fi
done

# The generated table names the allowed paths (the run folder's files) in their order.
allowed=$(sed -n '/runtime_files{/,/};/p' "$here/../reboot/reboot_records.h" | grep -o 'L"[^"]*"')
named=$(grep -o 'L"[^"]*"' "$table")
if [ "$allowed" = "$named" ]; then echo "ok   table order equals the allowed list"
else echo "FAIL table order differs from the allowed list"; status=1; fi
exit $status
