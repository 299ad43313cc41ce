# The screen sender against the development server's simulated operator
# (screen_sender_operator.sh), and the classic path's benchmark program.
if(VLN_WINDOWS)
  add_executable(screen_sender_operator_checks ${CMAKE_CURRENT_SOURCE_DIR}/screen_sender_operator_main_win.cpp
                 ${CMAKE_CURRENT_SOURCE_DIR}/screen_sender_testing.cpp ${VLN_PRODUCTION_HOSTS})
  vln_common_options(screen_sender_operator_checks)
  target_link_libraries(screen_sender_operator_checks PRIVATE vln_screen vln_foundation GTest::gtest_main)
  add_test(NAME screen_sender_operator
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/screen_sender_operator.sh
                   $<TARGET_FILE:screen_sender_operator_checks> ${CMAKE_CURRENT_BINARY_DIR}/sender-operator)
  set_tests_properties(screen_sender_operator PROPERTIES LABELS screen TIMEOUT 240)
  vln_long_test(screen_sender_operator 95)
endif()

# Benchmark program and its runner (not a test): `ninja screen_classic_bench`.
if(VLN_WINDOWS)
  add_executable(classic_frame_bench ${CMAKE_CURRENT_SOURCE_DIR}/classic_frame_win_bench.cpp ${VLN_PRODUCTION_HOSTS})
  vln_common_options(classic_frame_bench)
  target_link_options(classic_frame_bench PRIVATE -municode)
  target_link_libraries(classic_frame_bench PRIVATE vln_screen vln_foundation)
  add_custom_target(screen_classic_bench
                    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/classic_frame_bench.sh $<TARGET_FILE:classic_frame_bench>
                            ${CMAKE_CURRENT_BINARY_DIR}/classic-bench
                    DEPENDS classic_frame_bench USES_TERMINAL)
endif()

# The simulated operator's screen on the session road (Node's test runner).
vln_node_test(screen_operator_simulator screen ${CMAKE_SOURCE_DIR}/tools/devserver/operator/screen.test.mjs)
