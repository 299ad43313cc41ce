# The server connection and the HTTPS client: OpenSSL for the library itself,
# and their tests against peers inside the test process and against real
# servers on loopback (openssl s_server, the Node development server).
if(NOT VLN_WINDOWS)
  return()
endif()

target_link_libraries(vln_foundation PRIVATE vln::ssl)

set(conn_dir ${CMAKE_CURRENT_SOURCE_DIR}/connection_tests)

add_executable(connection_local_tests
  ${conn_dir}/connection_local_test.cpp
  ${conn_dir}/tls_trust_test.cpp
  ${conn_dir}/loopback_peer.cpp
  ${VLN_PRODUCTION_HOSTS})
vln_common_options(connection_local_tests)
target_link_libraries(connection_local_tests PRIVATE vln_foundation vln::ssl GTest::gtest_main)

# The 10 s bounds run as entries of their own, in parallel with the rest.
add_test(NAME connection_local COMMAND connection_local_tests --gtest_filter=-*Slow*)
foreach(slow SlowTcpConnectEndsAtTheDeadline SlowHandshakeEndsAtTheDeadline SlowStalledPeerFailsTheSendAndCancels)
  add_test(NAME connection_local_${slow} COMMAND connection_local_tests --gtest_filter=*${slow})
endforeach()
set_tests_properties(connection_local connection_local_SlowTcpConnectEndsAtTheDeadline
  connection_local_SlowHandshakeEndsAtTheDeadline connection_local_SlowStalledPeerFailsTheSendAndCancels
  PROPERTIES LABELS foundation TIMEOUT 120)

# Puts the test CA into the Wine prefix's ROOT store and takes it out again.
add_executable(vln_trust_ca ${CMAKE_SOURCE_DIR}/tools/trustca/trustca_main_win.cpp)
set_target_properties(vln_trust_ca PROPERTIES OUTPUT_NAME vln-trust-ca RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
vln_common_options(vln_trust_ca)
target_link_options(vln_trust_ca PRIVATE -municode)
target_link_libraries(vln_trust_ca PRIVATE crypt32 advapi32)

# Against the development server, openssl s_server and the HTTPS scenario
# server, all started by run-with-servers.sh.
add_executable(connection_server_tests
  ${conn_dir}/connection_server_test.cpp
  ${conn_dir}/https_client_test.cpp
  ${VLN_PRODUCTION_HOSTS})
vln_common_options(connection_server_tests)
target_link_libraries(connection_server_tests PRIVATE vln_foundation vln::ssl GTest::gtest_main)

set(server_runner bash ${conn_dir}/run-with-servers.sh ${CMAKE_CURRENT_BINARY_DIR}/server-tests
    $<TARGET_FILE:vln_trust_ca> $<TARGET_FILE:connection_server_tests>)
add_test(NAME connection_servers COMMAND ${server_runner} --gtest_filter=-*Slow*)
add_test(NAME connection_servers_slow COMMAND ${server_runner} --gtest_filter=*Slow*)
set_tests_properties(connection_servers connection_servers_slow PROPERTIES LABELS foundation TIMEOUT 180)
