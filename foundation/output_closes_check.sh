#!/usr/bin/env bash
# A Windows test program's output must reach its end when the program ends,
# also while other Wine programs of the run use the desktop: the session keeps
# its desktop process from the start, so a program that opens windows never
# starts one that inherits its standard error and holds the ctest entry open.
#   output_closes_check.sh TEST_EXE   (in the Wine session of the run)
set -u
exe=$1
work=$(mktemp -d)
user=
finish() {
  # A line ends the other program's read, and with it the program.
  if [ -n "$user" ]; then echo >"$work/user.fifo"; wait "$user"; fi
  rm -rf "$work"
}
trap finish EXIT

# Another user of the desktop for as long as the check runs, as the
# neighbouring entries of a full run are; "ready" once it runs.
mkfifo "$work/user.fifo"
wine cmd /c "echo ready & set /p _=" 0<>"$work/user.fifo" >"$work/user.log" 2>/dev/null &
user=$!
for _ in $(seq 1 1200); do
  grep -q ready "$work/user.log" && break
  sleep 0.1
done
grep -q ready "$work/user.log" || { echo "the other Wine program did not start"; exit 1; }

# The program's windows, its output read to the end. The bound only ends a
# check whose output would otherwise stay open until the other program ends.
timeout 120 bash -c 'wine "$1" --gtest_filter="ReportWindow.*" 2>&1 </dev/null | cat >"$2"' bash "$exe" "$work/out.txt"
status=$?
cat "$work/out.txt"
if [ $status = 124 ]; then echo "the program's output was still open 120 s after it started"; exit 1; fi
grep -q "^\[  PASSED  \] 3 tests" "$work/out.txt" || { echo "the program's report window tests did not pass"; exit 1; }
