#!/usr/bin/env bash
# The version resource of each deliverable carries FILEVERSION 2,3,9,0: the
# fixed-file-info block has the signature FEEF04BD followed by the struct
# version, then dwFileVersionMS = 0x00020003 and dwFileVersionLS = 0x00090000.
set -u
status=0
for exe in "$@"; do
  hex=$(od -An -tx1 -v "$exe" | tr -d ' \n')
  # bd04effe 00000100 03000200 00000900 (little-endian bytes)
  if grep -q 'bd04effe0000010003000200' <<<"$hex" && grep -q 'bd04effe000001000300020000000900' <<<"$hex"; then
    echo "ok $(basename "$exe"): FILEVERSION 2,3,9,0"
  else
    echo "FAIL $(basename "$exe"): no FILEVERSION 2,3,9,0 resource"
    status=1
  fi
done
exit $status
