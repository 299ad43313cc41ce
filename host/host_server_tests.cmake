# The host core against the development support server under Wine: the
# network worker, registration with the credential files, keepalive and
# watchdog, the dispatcher and the session road, with the server's scripted
# operator. The server takes the fixed ports of the local build (the test
# program links the local service hosts).
if(NOT VLN_WINDOWS)
  return()
endif()

set(srv_dir ${CMAKE_CURRENT_LIST_DIR}/server_tests)
add_executable(host_server_tests
  ${srv_dir}/host_server_test.cpp
  ${srv_dir}/server_harness.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scripted_clock_testing.cpp
  ${VLN_LOCAL_HOSTS})
vln_common_options(host_server_tests)
target_link_libraries(host_server_tests PRIVATE vln_host vln_foundation GTest::gtest_main)

# Each entry in a Wine session of its own.
set(host_server_runner bash ${srv_dir}/run-with-devserver.sh ${CMAKE_BINARY_DIR}/host-server-tests
    $<TARGET_FILE:vln_trust_ca> $<TARGET_FILE:host_server_tests>)
vln_own_network_test(NAME host_server SESSION ${CMAKE_BINARY_DIR}/host-server-tests/session
                     COMMAND ${host_server_runner} --gtest_filter=-*Slow*)
# The one case on the real 15 s keepalive and 45 s watchdog.
vln_own_network_test(NAME host_server_watchdog SESSION ${CMAKE_BINARY_DIR}/host-server-tests/watchdog-session
                     COMMAND ${host_server_runner} --gtest_filter=*Slow*)
set_tests_properties(host_server host_server_watchdog PROPERTIES LABELS host TIMEOUT 300)
vln_long_test(host_server 150)
vln_long_test(host_server_watchdog 90)
