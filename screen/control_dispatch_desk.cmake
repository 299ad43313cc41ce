# The control dispatcher against a real desktop: pointer, clicks, typing,
# held keys, the clipboard against the X selection, support tools and the
# end-support answer, under Wine on an Xvfb display of its own.
if(VLN_WINDOWS)
  add_executable(control_dispatch_desk ${CMAKE_CURRENT_SOURCE_DIR}/control_dispatch_desk_main_win.cpp
                 ${CMAKE_CURRENT_SOURCE_DIR}/control_dispatch_testing.cpp ${VLN_PRODUCTION_HOSTS})
  vln_common_options(control_dispatch_desk)
  target_link_libraries(control_dispatch_desk PRIVATE vln_host vln_screen vln_foundation GTest::gtest_main)
  add_test(NAME control_dispatch_desk
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/control_dispatch_desk.sh $<TARGET_FILE:control_dispatch_desk>
                   ${CMAKE_CURRENT_BINARY_DIR}/control-desk)
  set_tests_properties(control_dispatch_desk PROPERTIES LABELS screen TIMEOUT 240)
endif()
