#!/usr/bin/env bash
# Runs the update engine's Windows tests that need the development server:
#   run-update-tests.sh WORK_BASE TRUST_TOOL KEY_PEM TEST_EXE FIXTURE_EXE [test arguments...]
# Signs a release (the new fixture program as host 2.4.0, sequence 51) with the
# build's test key, starts the development server serving it on its update
# endpoint, trusts the server's test CA inside the Wine prefix only, runs the
# test program with the port, the release folder and the fixture in its
# environment, and stops everything again.
set -uo pipefail
base=${1:?}; trust_tool=${2:?}; key=${3:?}; test_exe=${4:?}; fixture=${5:?}; shift 5
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
source "$repo/tools/devserver/test-server.sh"
vln_test_work "$base"

/usr/bin/python3 "$here/sign_manifests.py" release "$key" "$work/release" host 2.4.0 51 "$fixture" || exit 1
# Two more releases the worker's job must refuse: one of the running version
# (2.3.9) and one whose sequence is the running build's floor (50).
/usr/bin/python3 "$here/sign_manifests.py" manifest "$key" "$work/manifest-same-version" host 2.3.9 51 "$fixture" || exit 1
/usr/bin/python3 "$here/sign_manifests.py" manifest "$key" "$work/manifest-floor-sequence" host 2.4.0 50 "$fixture" || exit 1
vln_devserver_start "$work" --port 0 --api-port 0 --crl-port 0 --updates "$work/release" || exit 1
vln_trust_test_ca "$trust_tool" "$work" || exit 1

export VLN_TEST_API_PORT=$VLN_API_PORT VLN_TEST_RELEASE_DIR="Z:$work/release"
wine "$test_exe" "$@"
