#!/usr/bin/env bash
# Runs the official-origin tests that need the development server:
#   run-official-tests.sh WORK_BASE TRUST_TOOL DATA_DIR TEST_EXE [test arguments...]
# Signs the sibling product's published manifest for the published test
# program with the build's sibling test key (DATA_DIR, made by
# files/official_test_data.py local), starts the development server serving
# it on a free port, trusts the server's test CA inside the Wine prefix
# only, runs the test program with the port and the data in its
# environment, and stops everything again.
set -uo pipefail
base=${1:?}; trust_tool=${2:?}; data=${3:?}; test_exe=${4:?}; shift 4
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
source "$repo/tools/devserver/test-server.sh"
vln_test_work "$base"
vln_test_display "$work" || exit 1

# The tests read the published manifest beside the build's test data.
mkdir -p "$work/data"
cp -r "$data"/builtin-*.json "$data"/*_public_key.hex "$data/programs" "$work/data/" || exit 1
/usr/bin/python3 "$here/official_test_data.py" published "$data/sibling.pem" "$work/data/published" \
  "$data/programs/sibling-published.exe" || exit 1
vln_devserver_start "$work" --port 0 --api-port 0 --crl-port 0 --published "$work/data/published" || exit 1
vln_trust_test_ca "$trust_tool" "$work" || exit 1

export VLN_TEST_API_PORT=$VLN_API_PORT VLN_OFFICIAL_DATA="Z:$work/data"
wine "$test_exe" "$@"
