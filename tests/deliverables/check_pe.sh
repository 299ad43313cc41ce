#!/usr/bin/env bash
# Each deliverable must be a PE32+ x86-64 Windows GUI program whose imports are
# all DLLs that ship with Windows: the C++ runtime, libgcc and winpthread are
# linked in statically, so nothing has to be placed beside the program; and
# it carries no debug sections.
# Programs named after --known-dlls-only (the portable launcher, which an
# administrator prompt elevates and which may run from a user-writable
# folder) import KnownDLLs only: the loader takes those from System32 alone,
# while any other DLL it would first look for beside the program. Such a
# program loads every other system DLL from System32 by full search policy.
set -u
objdump=$1; shift
# System DLLs the programs may import (matched case-insensitively).
allowed='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comctl32|comdlg32|ws2_32|crypt32|bcrypt|winhttp|windowscodecs|msimg32|userenv|wtsapi32|iphlpapi|shlwapi|dwmapi|secur32|version|msvcrt|ntdll|uxtheme|imm32|wevtapi|rpcrt4|setupapi|cfgmgr32|dbghelp|psapi|powrprof|wintrust|ncrypt|dxgi|d3d11|mfplat|mfreadwrite|mf|evr|sas|wldp|api-ms-win-[a-z0-9-]+)\.dll$'
# The KnownDLLs of Windows 10 and 11 that such a program may import.
known='^(kernel32|ntdll|advapi32|user32|gdi32|shell32|ole32|oleaut32|comdlg32|shlwapi|ws2_32|msvcrt|imm32|psapi|rpcrt4|sechost|setupapi|shcore|combase|clbcatq|coml2|difxapi|gdiplus|imagehlp|msctf|normaliz|nsi|wldap32)\.dll$'
status=0
known_only=0
for exe in "$@"; do
  if [ "$exe" = --known-dlls-only ]; then known_only=1; continue; fi
  name=$(basename "$exe")
  dump=$("$objdump" -p "$exe") || { echo "FAIL $name: objdump failed"; status=1; continue; }
  grep -q 'file format pei-x86-64' <<<"$dump" || { echo "FAIL $name: not PE32+ x86-64"; status=1; }
  grep -Eq '^Magic[[:space:]]+020b' <<<"$dump" || { echo "FAIL $name: optional header is not PE32+"; status=1; }
  grep -Eq '^Subsystem[[:space:]]+00000002' <<<"$dump" || { echo "FAIL $name: not a Windows GUI program"; status=1; }
  # Debug information is kept apart (.debug/ beside the program).
  if "$objdump" -h "$exe" | grep -q ' \.debug_'; then echo "FAIL $name: carries debug sections"; status=1; fi
  dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump")
  [ -n "$dlls" ] || { echo "FAIL $name: no import table found"; status=1; }
  while read -r dll; do
    [ -z "$dll" ] && continue
    lower=$(tr 'A-Z' 'a-z' <<<"$dll")
    if ! grep -Eq "$allowed" <<<"$lower"; then
      echo "FAIL $name imports $dll, which is not a Windows system DLL"
      status=1
    elif [ $known_only = 1 ] && ! grep -Eq "$known" <<<"$lower"; then
      echo "FAIL $name imports $dll, which is not a KnownDLL"
      status=1
    fi
  done <<<"$dlls"
  [ $status = 0 ] && echo "ok $name: PE32+ x86-64 GUI, imports: $(tr '\n' ' ' <<<"$dlls")"
done
exit $status
