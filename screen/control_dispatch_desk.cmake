# The control dispatcher against a real desktop, under Wine on an Xvfb
# display of its own (control_dispatch_desk.sh):
# - control_dispatch_desk: pointer, clicks, typing, held keys, the clipboard
#   against the X selection, support tools and the end-support answer, with
#   a test host carrying the session;
# - control_dispatch_road: the same through a HostApp whose session runs on
#   the development server's session road, driven by its scripted operator
#   (fixed ports of the local build, hence a network of its own).
if(VLN_WINDOWS)
  set(desk_helpers ${CMAKE_CURRENT_SOURCE_DIR}/control_dispatch_desk_testing_win.cpp)

  add_executable(control_dispatch_desk ${CMAKE_CURRENT_SOURCE_DIR}/control_dispatch_desk_main_win.cpp
                 ${CMAKE_CURRENT_SOURCE_DIR}/control_dispatch_testing.cpp ${desk_helpers} ${VLN_PRODUCTION_HOSTS})
  vln_common_options(control_dispatch_desk)
  target_link_libraries(control_dispatch_desk PRIVATE vln_host vln_screen vln_foundation GTest::gtest_main)
  add_test(NAME control_dispatch_desk
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/control_dispatch_desk.sh $<TARGET_FILE:control_dispatch_desk>
                   ${CMAKE_CURRENT_BINARY_DIR}/control-desk)
  set_tests_properties(control_dispatch_desk PROPERTIES LABELS screen TIMEOUT 240)

  add_executable(control_dispatch_road ${CMAKE_CURRENT_SOURCE_DIR}/control_dispatch_road_main_win.cpp
                 ${desk_helpers} ${CMAKE_SOURCE_DIR}/host/server_tests/server_harness.cpp
                 ${CMAKE_SOURCE_DIR}/host/scripted_clock_testing.cpp ${VLN_LOCAL_HOSTS})
  vln_common_options(control_dispatch_road)
  target_link_libraries(control_dispatch_road PRIVATE vln_host vln_screen vln_foundation GTest::gtest_main)
  vln_own_network_test(NAME control_dispatch_road
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/control_dispatch_desk.sh --devserver $<TARGET_FILE:vln_trust_ca>
                   $<TARGET_FILE:control_dispatch_road> ${CMAKE_CURRENT_BINARY_DIR}/control-road)
  set_tests_properties(control_dispatch_road PROPERTIES LABELS screen TIMEOUT 280)
endif()
