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
  ${conn_dir}/loopback_peer.cpp)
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
