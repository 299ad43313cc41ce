# Our transport against the independent peers (werift, libdatachannel,
# libwebrtc, aiortc) and the development server's STUN, both builds; the
# peers run beside the test program through run-with-peers.sh.
set(interop_dir ${CMAKE_CURRENT_SOURCE_DIR}/interop)
add_executable(rtc_interop_tests ${interop_dir}/peer_interop_test.cpp ${interop_dir}/channel_interop_test.cpp
  ${interop_dir}/peer_host_client.cpp
  ${VLN_PRODUCTION_HOSTS})
vln_common_options(rtc_interop_tests)
target_link_libraries(rtc_interop_tests PRIVATE vln_rtc vln_direct_pure GTest::gtest_main)
set(rtc_interop_runner bash ${interop_dir}/run-with-peers.sh ${CMAKE_CURRENT_BINARY_DIR}/interop
    $<TARGET_FILE:rtc_interop_tests>)
add_test(NAME rtc_interop COMMAND ${rtc_interop_runner} --gtest_filter=-VanishedPeer.*)
set_tests_properties(rtc_interop PROPERTIES LABELS rtc TIMEOUT 300)
vln_long_test(rtc_interop 150)
# The vanished peer waits out the consent time (30 s): an entry of its own,
# so it runs beside the rest.
add_test(NAME rtc_interop_vanished_peer COMMAND bash ${interop_dir}/run-with-peers.sh
  ${CMAKE_CURRENT_BINARY_DIR}/interop-vanished $<TARGET_FILE:rtc_interop_tests> --gtest_filter=VanishedPeer.*)
set_tests_properties(rtc_interop_vanished_peer PROPERTIES LABELS rtc TIMEOUT 120)

# The connection-time benchmark (rtc_bench.sh runs it with the peers).
add_executable(rtc_bench ${CMAKE_CURRENT_SOURCE_DIR}/rtc_bench.cpp ${interop_dir}/peer_host_client.cpp)
vln_common_options(rtc_bench)
target_link_libraries(rtc_bench PRIVATE vln_rtc)

# The data-channel throughput benchmark (rtc_bench.sh runs it with the peers).
add_executable(rtc_throughput_bench ${CMAKE_CURRENT_SOURCE_DIR}/rtc_throughput_bench.cpp ${interop_dir}/peer_host_client.cpp)
vln_common_options(rtc_throughput_bench)
target_link_libraries(rtc_throughput_bench PRIVATE vln_rtc)
if(VLN_WINDOWS)
  target_link_libraries(rtc_throughput_bench PRIVATE psapi)
endif()
