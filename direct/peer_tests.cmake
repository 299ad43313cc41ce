# The direct peer over real connections on loopback: against a second peer
# of its own kind inside the test process, and against the operator
# simulator's werift peer, which run-with-operator.sh starts beside it. The
# development build's host names: the peer's STUN server is the built-in
# server host, which must stay on loopback in a test.
set(peer_tests_dir ${CMAKE_CURRENT_SOURCE_DIR}/peer_tests)
add_executable(direct_peer_tests ${peer_tests_dir}/peer_test.cpp ${peer_tests_dir}/peer_operator_test.cpp
  ${peer_tests_dir}/peer_testing.cpp ${peer_tests_dir}/operator_client.cpp ${VLN_LOCAL_HOSTS})
vln_common_options(direct_peer_tests)
target_link_libraries(direct_peer_tests PRIVATE vln_direct_pure GTest::gtest_main)
set(peer_runner bash ${peer_tests_dir}/run-with-operator.sh ${CMAKE_CURRENT_BINARY_DIR}/peer_tests
    $<TARGET_FILE:direct_peer_tests>)
# The timed faults run as entries of their own, in parallel with the rest.
add_test(NAME direct_peer COMMAND ${peer_runner} --gtest_filter=Peer*)
add_test(NAME direct_operator COMMAND ${peer_runner} --gtest_filter=OperatorPeer.*-*NoEchoes*:*Stall*)
add_test(NAME direct_operator_health_timeout COMMAND ${peer_runner} --gtest_filter=*NoEchoes*)
add_test(NAME direct_operator_screen_stall COMMAND ${peer_runner} --gtest_filter=*Stall*)
set_tests_properties(direct_peer direct_operator direct_operator_health_timeout direct_operator_screen_stall
  PROPERTIES LABELS direct TIMEOUT 180)
# One werift peer at a time: under a loaded machine, JavaScript SCTP beside
# another werift run misses the 6000 ms start time-out.
set_tests_properties(direct_operator direct_operator_health_timeout direct_operator_screen_stall
  PROPERTIES RESOURCE_LOCK direct_werift)
if(VLN_SANITIZE)
  # Full stacks for the leak check and its one suppression (OpenSSL's
  # per-thread state of a transport thread still ending at exit).
  set_tests_properties(direct_peer direct_operator direct_operator_health_timeout direct_operator_screen_stall
    PROPERTIES ENVIRONMENT
    "ASAN_OPTIONS=fast_unwind_on_malloc=0;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/sanitizers/lsan.supp")
endif()
