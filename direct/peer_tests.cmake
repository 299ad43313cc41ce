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
# Each entry with an operator gets a work folder of its own (the operator's
# port is read from there). The timed faults run as entries of their own.
# Named "interop" as the rtc library's tests with other stacks are: they
# run in the plain builds, not under ThreadSanitizer, whose slowdown the
# 6000 ms start and the 1200 ms screen limits do not allow for.
function(direct_operator_test name filter)
  add_test(NAME ${name} COMMAND bash ${peer_tests_dir}/run-with-operator.sh ${CMAKE_CURRENT_BINARY_DIR}/${name}
           $<TARGET_FILE:direct_peer_tests> --gtest_filter=${filter})
endfunction()
add_test(NAME direct_peer COMMAND direct_peer_tests --gtest_filter=Peer*)
direct_operator_test(direct_interop OperatorPeer.*-*NoEchoes*:*Stall*)
direct_operator_test(direct_interop_health_timeout *NoEchoes*)
direct_operator_test(direct_interop_screen_stall *Stall*)
set_tests_properties(direct_peer direct_interop direct_interop_health_timeout direct_interop_screen_stall
  PROPERTIES LABELS direct TIMEOUT 180)
# One werift peer at a time: under a loaded machine, JavaScript SCTP beside
# another werift run misses the 6000 ms start time-out.
# Each runs two busy processes: the host's peer and werift's single
# JavaScript thread, which must take a 5 MiB screen message and acknowledge
# it within the 1200 ms limit. With one core shared by three other busy
# processes the acknowledgements come 2 to 4 s late and the third late one
# in a row ends the path; two processors reserved keep ctest -j from
# starving them so.
set_tests_properties(direct_interop direct_interop_health_timeout direct_interop_screen_stall
  PROPERTIES RESOURCE_LOCK direct_werift PROCESSORS 2)
if(VLN_SANITIZE)
  # Full stacks for the leak check and its one suppression (OpenSSL's
  # per-thread state of a transport thread still ending at exit).
  set_tests_properties(direct_peer direct_interop direct_interop_health_timeout direct_interop_screen_stall
    PROPERTIES ENVIRONMENT
    "ASAN_OPTIONS=fast_unwind_on_malloc=0;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/sanitizers/lsan.supp")
endif()
