#!/usr/bin/env bash
# One part of the hostile-server road as a test (tools/e2e/hostile-road.mjs):
# its hosts get Wine prefixes and X displays of their own under WORK_DIR.
#   hostile-road-test.sh WORK_DIR HOST_EXE BIN_DIR DESK_EXE ROAD_OPTIONS...
set -uo pipefail
work=${1:?}; host_exe=${2:?}; bin_dir=${3:?}; desk_exe=${4:?}; shift 4
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
rm -rf "$work"
mkdir -p "$work"
# The road's Wine servers must not hold ctest's output pipe.
node "$repo/tools/e2e/hostile-road.mjs" --host "$host_exe" --bin "$bin_dir" --desk "$desk_exe" --out "$work" "$@" </dev/null
