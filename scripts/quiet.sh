# Sourced by scripts/run and scripts/bench.
# vln_quietly LOG COMMAND...: runs COMMAND with all its output in LOG. When it
# fails, shows what the log holds beyond the build's progress lines (the
# compiler's messages, the failed commands) and the log's path.
vln_quietly() {
  local log=$1
  shift
  mkdir -p "$(dirname "$log")"
  "$@" >"$log" 2>&1 && return 0
  local rc=$?
  echo "failed: $*" >&2
  grep -Ev '^\[[0-9]+/[0-9]+\] ' "$log" | tail -n 200 >&2
  echo "(whole log: $log)" >&2
  return $rc
}
