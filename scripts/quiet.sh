# Sourced by scripts/run and scripts/bench.
# vln_quietly LOG COMMAND...: runs COMMAND with all its output in LOG, and
# while it runs says every 30 s how far it got: the build's last [n/N] line,
# or the last line a bootstrap step printed, with the time spent. When it
# fails, shows what the log holds beyond the build's progress lines (the
# compiler's messages, the failed commands) and the log's path.
vln_quietly() {
  local log=$1
  shift
  mkdir -p "$(dirname "$log")"
  "$@" >"$log" 2>&1 &
  local pid=$!
  vln_progress "$log" &
  local ticker=$!
  wait "$pid"
  local rc=$?
  kill "$ticker" 2>/dev/null
  wait "$ticker" 2>/dev/null
  [ $rc = 0 ] && return 0
  echo "failed: $*" >&2
  grep -Ev '^\[[0-9]+/[0-9]+\] ' "$log" | tail -n 200 >&2
  echo "(whole log: $log)" >&2
  return $rc
}

# Every 30 s (a reporting interval, not a wait for anything) the newest
# progress line of LOG and the time spent; ended by vln_quietly.
vln_progress() {
  local log=$1 start=$SECONDS nap='' now
  trap 'kill $nap 2>/dev/null; exit 0' TERM
  for (( ; ; )); do
    sleep 30 &
    nap=$!
    wait $nap
    now=$(grep -aE '^\[[0-9]+/[0-9]+\] |^bootstrap: ' "$log" 2>/dev/null | tail -n 1 | tr -d '\r')
    [[ "$now" == \[* ]] && now=${now%%] *}]
    echo "  $(basename "$log"): ${now:-running}, $(( (SECONDS - start) / 60 )) min $(( (SECONDS - start) % 60 )) s"
  done
}
