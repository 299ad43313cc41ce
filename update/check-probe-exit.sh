#!/usr/bin/env bash
# The update probe's exit code reaches its caller whole: the fixture, run as
# a probe, ends with the code in probe-exit.txt beside it, and vln-exitcode
# (which prints all 32 bits; Wine hands the Unix side only the low 8) shows it.
#   check-probe-exit.sh EXITCODE_TOOL FIXTURE_EXE WORK
set -uo pipefail
tool=${1:?}; fixture=${2:?}; work=${3:?}
export WINEDEBUG=${WINEDEBUG:--all}
rm -rf "$work" && mkdir -p "$work" || exit 1
cp "$fixture" "$work/vlnhost64.exe" || exit 1
status=0
for code in 0 5 13 1223 1460; do
  echo "$code" > "$work/probe-exit.txt"
  out=$(wine "$tool" "Z:$work/vlnhost64.exe" --vln-update220-probe 1234 0123456789abcdef0123456789abcdef </dev/null | tr -d '\r')
  if [ "$out" = "exit $code" ]; then echo "probe exit $code: ok"; else echo "probe exit $code: got '$out'"; status=1; fi
done
exit $status
