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
# The entry with the operator gets a work folder of its own (the operator's
# port is read from there). Named "interop" as the rtc library's tests with
# other stacks are: they run in the plain builds, not under ThreadSanitizer.
# The host's peer judges its limits on a clock the tests move, so werift's
# pace on a loaded machine decides nothing; the start time-out alone runs on
# the steady clock, at its longest. werift's socket gets room for all that
# may be in flight (run-with-operator.sh), so loopback loses nothing.
add_test(NAME direct_peer COMMAND direct_peer_tests --gtest_filter=Peer*)
add_test(NAME direct_interop COMMAND bash ${peer_tests_dir}/run-with-operator.sh ${CMAKE_CURRENT_BINARY_DIR}/direct_interop
         $<TARGET_FILE:direct_peer_tests> --gtest_filter=OperatorPeer.*)
set_tests_properties(direct_peer direct_interop PROPERTIES LABELS direct TIMEOUT 180)
# Two busy processes: the host's peer and werift's JavaScript thread.
set_tests_properties(direct_interop PROPERTIES PROCESSORS 2)
if(VLN_SANITIZE)
  # Full stacks for the leak check and its one suppression (OpenSSL's
  # per-thread state of a transport thread still ending at exit).
  set_tests_properties(direct_peer direct_interop PROPERTIES ENVIRONMENT
    "ASAN_OPTIONS=fast_unwind_on_malloc=0;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/sanitizers/lsan.supp")
endif()
