#!/usr/bin/env bash
# JSON parse and write throughput of qor::Json against nlohmann-json in the
# same process, from the optimised native build (no sanitizers), with the
# figure lines scripts/bench reads.
#   json_bench.sh [<json_bench program> [seconds per measurement]]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program=${1:-$root/build/native-release/foundation/json_bench}
[ -x "$program" ] || { echo "$program is missing: cmake --preset native-release && cmake --build --preset native-release" >&2; exit 1; }
out=$("$program" "${2:-0.3}") || { echo "$out"; exit 1; }
echo "$out"
# Rows: "name bytes | qor parse  nl parse  ratio | qor write  nl write  ratio".
echo "$out" | awk -F'|' 'NR > 1 && NF == 3 {
  name = $1; sub(/ +[0-9]+ *$/, "", name)
  split($2, parse, " "); split($3, write, " ")
  printf "figure\tJSON parse, %s\t%.0f\tMB/s\tnlohmann-json\t%.0f\t\n", name, parse[1], parse[2]
  printf "figure\tJSON write, %s\t%.0f\tMB/s\tnlohmann-json\t%.0f\t\n", name, write[1], write[2]
}'
