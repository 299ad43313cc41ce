#!/usr/bin/env bash
# release_data_check.sh SOURCE_DIR WORK_DIR TOOLCHAIN GENERATOR
# Builds the project's release-data probe in a small extra build whose
# VLN_RELEASE_DATA_DIR names portable/release-data-test/, and under Wine
# compares what it carries with the lines expected of that folder; a folder
# that lacks one of the two files must fail the configuration.
set -u
src=$1 work=$2 toolchain=$3 generator=$4
status=0
data=$src/portable/release-data-test
configure() {  # build-dir data-dir
  cmake -S "$src" -B "$1" -G "$generator" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVLN_RELEASE_DATA_DIR="$2" >"$1.configure.log" 2>&1
}
rm -rf "$work" && mkdir -p "$work"
if ! configure "$work/build" "$data" || ! cmake --build "$work/build" --target vln_release_data_probe >"$work/build.log" 2>&1; then
  echo "FAIL the build with the test folder did not finish (see $work)"; exit 1
fi
got=$(wine "$work/build/portable/vln_release_data_probe.exe" </dev/null 2>/dev/null | tr -d '\r')
expected="update_host=updates.release-data-check.invalid
update_port=8443
manifest_key_id=rdc-check-0001-01
manifest_public_key=4543533120000000$(printf '1%.0s' {1..64})$(printf '2%.0s' {1..64})
own_program_manifest={\"check\":\"own host windows-x64\"}
own_program_manifest={\"check\":\"own viewer windows-x64\"}
own_program_manifest={\"check\":\"own host windows-x86\"}
own_program_manifest={\"check\":\"own viewer windows-x86\"}
own_programs_public_key=4543533120000000$(printf '3%.0s' {1..64})$(printf '4%.0s' {1..64})
own_programs_download_origin=https://updates.release-data-check.invalid
sibling_manifest={\"check\":\"sibling first\"}
sibling_manifest={\"check\":\"sibling second\"}
sibling_public_key=4543533120000000$(printf '5%.0s' {1..64})$(printf '6%.0s' {1..64})
sibling_download_origin=https://sibling.release-data-check.invalid
published_manifest_host=published.release-data-check.invalid
published_manifest_port=9443"
if [ "$got" = "$expected" ]; then echo "ok   the build carries the test folder's release data"
else echo "FAIL the build carries other release data:"; diff <(echo "$expected") <(echo "$got"); status=1; fi

mkdir -p "$work/incomplete"
cp "$data/update_endpoint_deployment.cpp" "$work/incomplete/"
if configure "$work/refused" "$work/incomplete"; then
  echo "FAIL a folder without official_release_deployment.cpp was accepted"; status=1
elif tr -s " \n" "  " <"$work/refused.configure.log" | grep -q "holds no official_release_deployment.cpp"; then
  echo "ok   a folder without official_release_deployment.cpp is refused"
else
  echo "FAIL the refusal does not name the missing file"; status=1
fi
exit $status
