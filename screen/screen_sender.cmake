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
endif()
