# Test data the update tests read, made by tools nobody here wrote: manifests
# signed by Python's cryptography package (Debian's python3-cryptography)
# with the development server's test key, and NIST's ECDSA signature
# verification vectors (Debian's python3-cryptography-vectors).
set(update_manifest_cases ${CMAKE_CURRENT_BINARY_DIR}/manifest-cases)
add_custom_command(
  OUTPUT ${update_manifest_cases}/cases.txt
  COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/sign_manifests.py cases
          ${VLN_UPDATE_TEST_KEY_DIR}/key.pem ${update_manifest_cases}
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/sign_manifests.py ${VLN_UPDATE_TEST_KEY_DIR}/key.pem
  COMMENT "Signing the update manifest test cases")
add_custom_target(update_manifest_cases DEPENDS ${update_manifest_cases}/cases.txt)

set(update_nist_vectors /usr/lib/python3/dist-packages/cryptography_vectors/asymmetric/ECDSA/FIPS_186-3/SigVer.rsp)
if(VLN_WINDOWS)
  set(update_data_prefix "Z:")
else()
  set(update_data_prefix "")
endif()
foreach(t update_tests update_win_tests)
  if(TARGET ${t})
    add_dependencies(${t} update_manifest_cases)
    target_compile_definitions(${t} PRIVATE
      VLN_UPDATE_CASES_DIR="${update_data_prefix}${update_manifest_cases}"
      VLN_UPDATE_NIST_SIGVER="${update_data_prefix}${update_nist_vectors}")
  endif()
endforeach()

if(VLN_WINDOWS)
  # The fixture processes, named like the launcher so the engine's role checks
  # accept them; each in a folder of its own, never beside the shipped
  # programs: the running build (2.3.9, release floor 50) and the release the
  # development server publishes (2.4.0, sequence 51).
  function(update_fixture target folder major minor patch floor)
    set(FIXTURE_MAJOR ${major})
    set(FIXTURE_MINOR ${minor})
    set(FIXTURE_PATCH ${patch})
    configure_file(${CMAKE_CURRENT_SOURCE_DIR}/fixture_version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc @ONLY)
    add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/update_fixture_main_win.cpp
                   ${CMAKE_CURRENT_SOURCE_DIR}/security_access_testing_win.cpp
                   ${CMAKE_CURRENT_SOURCE_DIR}/worker_calls_testing_win.cpp
                   ${CMAKE_SOURCE_DIR}/tools/devserver/service_hosts_local_deployment.cpp
                   ${VLN_UPDATE_TEST_KEY_DIR}/update_endpoint_fixture_deployment.cpp
                   ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME vlnhost64
                          RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${folder})
    vln_common_options(${target})
    target_link_options(${target} PRIVATE -municode)
    # The launcher's observation pipe, which a start serves to the host's
    # test fixture as the client.
    target_link_libraries(${target} PRIVATE vln_update vln_portable)
    target_compile_definitions(${target} PRIVATE VLN_FIXTURE_VERSION="${major}.${minor}.${patch}"
                               VLN_FIXTURE_FLOOR=${floor})
  endfunction()
  update_fixture(update_fixture fixture 2 3 9 50)
  update_fixture(update_fixture_new fixture-new 2 4 0 51)
  add_dependencies(update_win_tests update_fixture_new)
  target_compile_definitions(update_win_tests PRIVATE VLN_UPDATE_FIXTURE_NEW="Z:$<TARGET_FILE:update_fixture_new>")
  add_dependencies(update_win_tests update_fixture VLN-Host host_fixture)
  target_compile_definitions(update_win_tests PRIVATE
    VLN_UPDATE_FIXTURE="Z:$<TARGET_FILE:update_fixture>"
    VLN_HOST_FIXTURE="Z:$<TARGET_FILE:host_fixture>"
    VLN_HOST_PROGRAM="Z:$<TARGET_FILE:VLN-Host>")

  # Entries of their own: the tests that need the development server (the
  # update endpoint, a release signed with the test key) and the fixture, in
  # four shards that run at once, each in a Wine session of its own. One of
  # update_win_tests' tests checks that no other process runs its own image;
  # a prefix's processes are invisible to the others', so the shards neither
  # disturb that check nor each other.
  vln_sharded_test(NAME update_win_server_tests SHARDS 4
           COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/own-wine-session ${CMAKE_CURRENT_BINARY_DIR}/server-tests-<shard>/session
                   bash ${CMAKE_CURRENT_SOURCE_DIR}/run-update-tests.sh ${CMAKE_CURRENT_BINARY_DIR}/server-tests-<shard>
                   $<TARGET_FILE:vln_trust_ca> ${VLN_UPDATE_TEST_KEY_DIR}/key.pem $<TARGET_FILE:update_win_tests>
                   $<TARGET_FILE:update_fixture_new> --gtest_filter=UpdateServer*)
  set_tests_properties(${update_win_server_tests_SHARDS} PROPERTIES LABELS update TIMEOUT 420)
  foreach(shard ${update_win_server_tests_SHARDS})
    vln_long_test(${shard} 110)
  endforeach()
  # The fixture's exit codes arrive whole (vln-exitcode prints all 32 bits).
  add_test(NAME update_fixture_exit_code
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/check-probe-exit.sh $<TARGET_FILE:vln_exitcode>
                   $<TARGET_FILE:update_fixture> ${CMAKE_CURRENT_BINARY_DIR}/probe-exit)
  set_tests_properties(update_fixture_exit_code PROPERTIES LABELS update TIMEOUT 60)
endif()
