#!/usr/bin/env bash
# The session's desktop keeper (scripts/wine-session.sh): a keeper that ends
# before it is ready is seen at once, said with its error output and started
# once more; a second one that ends fails the start with the session's
# processes and both error outputs. The keeper's starts fail through a `wine`
# ahead of the real one on PATH while the count in WORK_DIR/keeper-failures
# lasts; every other Wine command is the real one.
#   wine-session-keeper-test.sh WORK_DIR
set -uo pipefail
work=$(realpath -m "${1:?}")
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
rm -rf "$work"
mkdir -p "$work/bin"
real_wine=$(command -v wine) || { echo "no wine"; exit 1; }
cat >"$work/bin/wine" <<EOF
#!/usr/bin/env bash
case "\$*" in
  *GetDesktopWindow*)
    left=\$(cat "$work/keeper-failures" 2>/dev/null || echo 0)
    if [ "\$left" -gt 0 ]; then
      echo \$((left - 1)) >"$work/keeper-failures"
      echo "keeper start refused (\$left)" >&2
      exit 7
    fi ;;
esac
exec "$real_wine" "\$@"
EOF
chmod +x "$work/bin/wine"
export PATH="$work/bin:$PATH"
export VLN_SESSION_DIR="$work/session"
source "$repo/scripts/wine-session.sh"
trap vln_session_stop EXIT
status=0
fail() { echo "FAIL: $*"; status=1; }
# (A pattern that does not match the grep's own command line, which has the
# session's WINEPREFIX too.)
keepers() { vln_session_processes | grep -E 'cmd[.]exe /c rundll32[.]exe user32[.]dll,GetDesktopWindow'; }

echo 1 >"$work/keeper-failures"
vln_session_start </dev/null >"$work/start.log" 2>&1 || fail "the start failed although only one keeper start did"
grep -q "the desktop keeper ended before it was ready; starting it once more" "$work/start.log" ||
  fail "the keeper's restart was not said"
grep -q "keeper start refused (1)" "$work/start.log" || fail "the first keeper's error output was not shown"
grep -q "exit status 7" "$VLN_SESSION_DIR/desktop-user.err" || fail "the first keeper's exit status was not kept"
[ "$(keepers | wc -l)" = 1 ] || fail "not one keeper running after the restart"
vln_session_processes | grep -E 'explorer[.]exe /desktop' >/dev/null || fail "no desktop process after the restart"
if [ $status != 0 ]; then cat "$work/start.log"; vln_session_processes; fi

# Both starts end: the start fails at once with what is known.
for pid in $(keepers | awk '{print $1}'); do kill "$pid"; done
echo 2 >"$work/keeper-failures"
began=$SECONDS
if vln_keep_desktop 2>"$work/keep.log"; then fail "the start succeeded although both keeper starts failed"; fi
[ $((SECONDS - began)) -lt 60 ] || fail "two ended keepers took $((SECONDS - began)) s to be reported"
grep -q "the Wine desktop process did not start; the session's processes:" "$work/keep.log" ||
  fail "the failure was not said"
grep -q "wineserver64 -p" "$work/keep.log" || fail "the session's processes were not listed"
[ "$(grep -c "keeper start refused" "$work/keep.log")" -ge 3 ] ||
  fail "both keepers' error output not shown (said once at the restart, both at the failure)"
[ "$(grep -c "exit status 7" "$VLN_SESSION_DIR/desktop-user.err")" = 2 ] || fail "not both exit statuses kept"
if [ $status != 0 ]; then cat "$work/keep.log"; fi
[ $status = 0 ] && echo "keeper restart and failure report: ok"
exit $status
