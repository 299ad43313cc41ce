#!/usr/bin/env bash
# portable_road.sh EXITCODE ROAD_LAUNCHER [LAUNCHER DESK]
# Under Wine, the portable road through the test launcher (the launcher's own
# entry with the test answers Wine cannot give) and its road host:
#   the in-process run: run folder, the eight files placed, the run's broker
#     service installed by the host's --uac-install, the hand-over, the host's
#     end, then services, files and folder removed; exit 0
#   the two-process run: a user-level launcher elevates itself ("runas") and
#     waits for its elevated copy; its update status reaches the host through
#     the copy's relay
#   clean-up refusals: a stray file (5) and a host still running (170) keep
#     the run folder and its broker service, plus the launcher's diagnostics
#     record (stage 19, result 2); --cleanup R: No gives 1223, Yes (through
#     the elevated copy) cleans it and keeps the diagnostics; a run id without
#     a folder gives 2
#   --reboot-diagnostics: the kept record shown as text, a file that is no
#     run's record refused, a cancelled dialog; all exit 0; with LAUNCHER
#     and DESK (and a DISPLAY), the shipped launcher's own file dialog
#     opens and is cancelled
set -u
exitcode=$1 launcher=$2 shipped=${3:-} desk=${4:-}
work=$(mktemp -d)
# A Wine prefix of its own: in the shared one, the main window of a host that
# another test runs would be the running host a plain start hands over to.
export WINEPREFIX="$work/wineprefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1; rm -rf "$work"' EXIT
bash "$(dirname "$0")/../scripts/wineboot-init" >/dev/null 2>&1
wineserver -w
status=0
base="$WINEPREFIX/drive_c/Program Files/VLN Remote Support Portable"
export VLN_ROAD_REPORT=$(winepath -w "$work/report.txt" 2>/dev/null)
export VLN_ROAD_MESSAGES=$(winepath -w "$work/messages.txt" 2>/dev/null)

ok() { echo "ok   $1"; }
fail() { echo "FAIL $1"; status=1; }
run() {  # expected label args...
  local expected=$1 label=$2; shift 2
  local out
  out=$(timeout 180 wine "$exitcode" "$launcher" "$@" </dev/null 2>/dev/null | tr -d '\r')
  if [ "$out" = "exit $expected" ]; then ok "$label: $out"; else fail "$label: expected exit $expected, got '$out'"; fi
}
report() { tr -d '\r' <"$work/report.txt" 2>/dev/null | sed -n "s/^$1=//p"; }
service_exists() { wine sc query "$1" </dev/null 2>/dev/null | tr -d '\r' | grep -q "SERVICE_NAME"; }
expect_gone() {  # run id
  if [ -e "$base/$1" ]; then fail "run folder $1 is still there: $(cd "$base/$1" && find . | tr '\n' ' ')"
  else ok "run folder $1 removed"; fi
  if service_exists "VLNDesktopBrokerPortable$1"; then fail "broker service of $1 still there"
  else ok "broker service of $1 removed"; fi
}
expect_kept() {  # run id what
  if [ -e "$base/$1/$2" ]; then ok "kept $2"; else fail "$2 not kept"; fi
}
host_report() {  # what the host saw of its run
  local id=$1
  [ "$(report files)" = 8 ] && ok "the host found the eight placed files" || fail "placed files: $(report files)"
  [ "$(report broker)" = 1 ] && ok "the run's broker service was installed" || fail "broker service not installed"
  [ "$(report section)" = 1 ] && ok "the host adopted the exit section" || fail "no exit section"
  [ -n "$id" ] || fail "no run id reported"
}

rm -f "$work/report.txt"
run 0 "in-process run" 
id=$(report runId)
host_report "$id"
expect_gone "$id"

rm -f "$work/report.txt"
VLN_ROAD_USER_LEVEL=1 VLN_ROAD_EXPECT_STATUS=1 run 0 "two-process run through the administrator prompt"
id=$(report runId)
host_report "$id"
# The user-level launcher's start-up check refuses the test launcher's file
# name (kind 5) before it asks anyone.
[ "$(report statusKind)" = 5 ] && ok "the user-level launcher's start-up check status reached the host through the copy" ||
  fail "relayed status kind: '$(report statusKind)'"
expect_gone "$id"

rm -f "$work/report.txt" "$work/messages.txt"
VLN_ROAD_HOST=stray run 5 "a stray file stops the clean-up"
id=$(report runId)
expect_kept "$id" notes.txt
expect_kept "$id" VLN-Host.exe
expect_kept "$id" reboot-diagnostics.bin
service_exists "VLNDesktopBrokerPortable$id" && ok "broker service kept" || fail "broker service removed"
[ -s "$work/messages.txt" ] && fail "a box after the host ran: $(cat "$work/messages.txt")" || ok "no box after the host ran"
: >"$work/messages.txt"
VLN_ROAD_PICK=$(winepath -w "$base/$id/reboot-diagnostics.bin" 2>/dev/null) run 0 "--reboot-diagnostics" --reboot-diagnostics
grep -q '^\[box 64\] 재부팅 복귀 진단$' "$work/messages.txt" && grep -q '^단계: 이번 복귀 임시 자료 정리$' "$work/messages.txt" &&
  grep -q '^결과: 해당 단계 실패$' "$work/messages.txt" && ok "the viewer shows the kept record: stage 19, stage failed" ||
  fail "viewer box: $(cat "$work/messages.txt")"
: >"$work/messages.txt"
VLN_ROAD_PICK=$(winepath -w "$base/$id/notes.txt" 2>/dev/null) run 0 "--reboot-diagnostics, another file" --reboot-diagnostics
grep -q '^\[box 48\] 이 제품의 보호된 진단 파일이 아니거나' "$work/messages.txt" && ok "the viewer refuses a file that is no run's record" ||
  fail "viewer box: $(cat "$work/messages.txt")"
: >"$work/messages.txt"
run 0 "--reboot-diagnostics, cancelled" --reboot-diagnostics
[ -s "$work/messages.txt" ] && fail "a box after a cancelled dialog: $(cat "$work/messages.txt")" || ok "no box after a cancelled dialog"
rm -f "$base/$id/notes.txt"
VLN_ROAD_ANSWER=no run 1223 "--cleanup answered No" --cleanup "$id"
expect_kept "$id" VLN-Host.exe
VLN_ROAD_USER_LEVEL=1 VLN_ROAD_ANSWER=yes run 0 "--cleanup answered Yes, through the elevated copy" --cleanup "$id"
expect_kept "$id" reboot-diagnostics.bin
[ -z "$(cd "$base/$id" && ls | grep -v '^reboot-')" ] && ok "only the records stay" || fail "left: $(ls "$base/$id")"
grep -q "진단 기록" "$work/messages.txt" && ok "the box says the diagnostics were kept" || fail "box: $(cat "$work/messages.txt")"
if service_exists "VLNDesktopBrokerPortable$id"; then fail "broker service of $id still there"; else ok "broker service removed"; fi
rm -rf "$base/$id"

: >"$work/messages.txt"
VLN_ROAD_ANSWER=yes run 2 "--cleanup of a run id without a folder" --cleanup 00000000000000000000000000000000
grep -q "복귀 정리 경로를 고정하지 못했습니다." "$work/messages.txt" && ok "its box names the missing run folder" ||
  fail "box: $(cat "$work/messages.txt")"

rm -f "$work/report.txt"
VLN_ROAD_HOST=linger run 170 "a host still running from the run folder stops the clean-up"
id=$(report runId)
expect_kept "$id" VLN-Host.exe
service_exists "VLNDesktopBrokerPortable$id" && ok "broker service kept" || fail "broker service removed"
# The lingering host ends after 8 s; until then the clean-up refuses again.
for _ in $(seq 1 40); do
  VLN_ROAD_ANSWER=yes timeout 180 wine "$exitcode" "$launcher" --cleanup "$id" </dev/null 2>/dev/null | tr -d '\r' |
    grep -q "exit 0" && break
  sleep 0.5
done
[ -e "$base/$id/reboot-diagnostics.bin" ] && ok "diagnostics kept by --cleanup" || fail "diagnostics not kept"
rm -rf "$base/$id"

# The shipped launcher's viewer: its file dialog opens; closed, it ends with 0.
if [ -n "$shipped" ] && [ -n "$desk" ] && [ -n "${DISPLAY:-}" ]; then
  timeout 120 wine "$exitcode" "$shipped" --reboot-diagnostics </dev/null 2>/dev/null | tr -d '\r' >"$work/viewer.txt" &
  viewer=$!
  opened=0
  for _ in $(seq 1 60); do
    if wine "$desk" find "reboot-diagnostics.bin" </dev/null >/dev/null 2>&1; then opened=1; break; fi
    sleep 0.5
  done
  [ $opened = 1 ] && ok "the shipped launcher's --reboot-diagnostics opens its file dialog" || fail "no file dialog"
  wine "$desk" close '#32770' </dev/null >/dev/null 2>&1
  wait $viewer
  [ "$(cat "$work/viewer.txt")" = "exit 0" ] && ok "cancelled dialog: $(cat "$work/viewer.txt")" ||
    fail "cancelled dialog: '$(cat "$work/viewer.txt")'"
fi
exit $status
