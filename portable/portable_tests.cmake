# Wine tests of the launcher programs beyond the test executables.
add_test(NAME portable_payload
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/payload_check.sh $<TARGET_FILE:vln_exitcode>
                 $<TARGET_FILE:vln_payload_tool> $<TARGET_FILE:vlnhost64>
                 ${CMAKE_CURRENT_BINARY_DIR}/vlnhost64_payload_table.cpp $<TARGET_FILE:VLN-Host>
                 ${CMAKE_BINARY_DIR}/bin/assets/qorappicon.ico ${CMAKE_BINARY_DIR}/bin/assets/fonts
                 ${vln_openssl_license})
set_tests_properties(portable_payload PROPERTIES LABELS portable)

# The portable road through the test launcher and its road host: the
# in-process and the two-process run, clean-up refusals, --cleanup R and the
# reboot diagnostics viewer.
add_test(NAME portable_road
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/portable_road.sh $<TARGET_FILE:vln_exitcode> $<TARGET_FILE:vlnhost64-road>
                 $<TARGET_FILE:vlnhost64> $<TARGET_FILE:vln_e2e_desk>)
# The run folders under Program Files and the portable broker service's one
# display name are shared with the broker service tests of uac/.
set_tests_properties(portable_road PROPERTIES LABELS portable TIMEOUT 400 RESOURCE_LOCK program_files_portable)

# The whole support session started as customers start it: the session road
# through the test launcher carrying the local build of the host, which
# places the run, lets the host install its broker service, watches the
# session with the development server and removes the run after it. The
# transports and the file and folder transfers are e2e_session_road's; here
# the session runs on the relay.
vln_own_network_test(NAME portable_session_road RESOURCE_LOCK program_files_portable
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/e2e/session-road-test.sh ${CMAKE_CURRENT_BINARY_DIR}/session-road
                 $<TARGET_FILE:vlnhost64-session> $<TARGET_FILE_DIR:vln_exitcode> $<TARGET_FILE:vln_e2e_desk> --launcher)
set_tests_properties(portable_session_road PROPERTIES LABELS portable TIMEOUT 300
                     ENVIRONMENT "VLN_E2E_SKIP=udp,direct,files,files-in,folder")
vln_long_test(portable_session_road 180)

# The host stand-in that the host-start tests place in a run folder.
add_executable(portable_host_stand_in host_stand_in_main_win.cpp ${VLN_PRODUCTION_HOSTS})
vln_common_options(portable_host_stand_in)
target_link_options(portable_host_stand_in PRIVATE -municode)
target_link_libraries(portable_host_stand_in PRIVATE vln_host vln_foundation)
add_dependencies(portable_win_tests portable_host_stand_in)
# The waits of 10 and 30 seconds run beside the rest.
set_tests_properties(portable_win_tests PROPERTIES ENVIRONMENT "GTEST_FILTER=-HostStart.EndsAHost*:HostStart.BrokerInstall*"
                     RESOURCE_LOCK program_files_portable)
vln_long_test(portable_win_tests 105)
foreach(slow EndsAHostThatKeepsAskingAfterTenSeconds BrokerInstallOverItsLimitFailsWith1460)
  add_test(NAME portable_win_tests_${slow} COMMAND portable_win_tests --gtest_filter=HostStart.${slow})
  set_tests_properties(portable_win_tests_${slow} PROPERTIES LABELS portable)
endforeach()

# The placement tests place the test program's own embedded files: the
# build's VLN-Host.exe and its assets, as the launcher carries them.
set(vln_test_payload_rc ${CMAKE_CURRENT_BINARY_DIR}/portable_win_tests_payload.rc)
set(vln_test_payload_table ${CMAKE_CURRENT_BINARY_DIR}/portable_win_tests_payload_table.cpp)
add_custom_command(OUTPUT ${vln_test_payload_rc} ${vln_test_payload_table}
                   COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/make_payload.sh ${vln_test_payload_rc} ${vln_test_payload_table}
                           $<TARGET_FILE:VLN-Host> ${CMAKE_BINARY_DIR}/bin/assets/qorappicon.ico
                           ${CMAKE_BINARY_DIR}/bin/assets/fonts ${vln_openssl_license}
                   DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/make_payload.sh VLN-Host VERBATIM)
target_sources(portable_win_tests PRIVATE ${vln_test_payload_rc} ${vln_test_payload_table})
add_dependencies(portable_win_tests vln_host_assets)
target_link_libraries(portable_win_tests PRIVATE vln_uac)
target_sources(portable_win_tests PRIVATE ${CMAKE_SOURCE_DIR}/uac/trust_facts_testing_win.cpp)
vln_launcher_release(portable_win_tests ${VLN_RELEASE_SEQUENCE} portable_win_tests_release)
target_sources(portable_win_tests PRIVATE ${portable_win_tests_release})

# The update road through the launcher itself: the 2.3.9 test launcher
# updates to the 2.4.0 one that the development server publishes, and one
# rollback. A Wine prefix of its own (WINEPREFIX unset), so that no host
# window of another test is the running host a plain start hands over to.
add_dependencies(update_win_tests vlnhost64-update-road vlnhost64-update-road-new)
target_compile_definitions(update_win_tests PRIVATE
  VLN_UPDATE_LAUNCHER="Z:$<TARGET_FILE:vlnhost64-update-road>"
  VLN_UPDATE_LAUNCHER_NEW="Z:$<TARGET_FILE:vlnhost64-update-road-new>")
add_test(NAME update_launcher_road
         COMMAND ${CMAKE_COMMAND} -E env --unset=WINEPREFIX
                 bash ${CMAKE_SOURCE_DIR}/update/run-update-tests.sh ${CMAKE_BINARY_DIR}/update/launcher-road
                 $<TARGET_FILE:vln_trust_ca> ${VLN_UPDATE_TEST_KEY_DIR}/key.pem $<TARGET_FILE:update_win_tests>
                 $<TARGET_FILE:vlnhost64-update-road-new> --gtest_filter=UpdateLauncherRoad*)
set_tests_properties(update_launcher_road PROPERTIES LABELS update TIMEOUT 420)
vln_long_test(update_launcher_road 100)

# A deployment's release data through VLN_RELEASE_DATA_DIR: a small extra
# build of the probe with the second set of test data in release-data-test/.
add_executable(vln_release_data_probe release_data_probe_main_win.cpp ${VLN_RELEASE_DATA_SOURCES})
vln_common_options(vln_release_data_probe)
add_test(NAME portable_release_data
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/release_data_check.sh ${CMAKE_SOURCE_DIR}
                 ${CMAKE_CURRENT_BINARY_DIR}/release-data-check ${CMAKE_TOOLCHAIN_FILE} ${CMAKE_GENERATOR})
set_tests_properties(portable_release_data PROPERTIES LABELS portable TIMEOUT 240)
