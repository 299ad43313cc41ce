# The operator picker under Wine against the development support server (on
# ports it picks for the run): a window of its own with the real cards, pager and search
# box, a HostApp with its server link registered at the dev server, the
# grades API over HTTPS with the test CA, and a screenshot of the painted
# cards in build/windows/artifacts/ui/.
if(NOT VLN_WINDOWS)
  return()
endif()
include(${CMAKE_CURRENT_LIST_DIR}/operator_cards.cmake)

set(op_dir ${CMAKE_CURRENT_LIST_DIR}/operator_tests)
add_executable(operator_panel_tests
  ${op_dir}/operator_panel_test.cpp
  ${op_dir}/operator_panel_harness.cpp
  ${op_dir}/operator_panel_tests.rc
  ${op_dir}/service_hosts_test_deployment.cpp
  ${CMAKE_SOURCE_DIR}/files/attachment_service_deployment.cpp
  ${CMAKE_SOURCE_DIR}/files/official_release_deployment.cpp
  ${CMAKE_SOURCE_DIR}/update/update_endpoint_deployment.cpp)
vln_common_options(operator_panel_tests)
vln_use_operator_card_pictures(operator_panel_tests ${op_dir}/operator_panel_tests.rc)
target_link_libraries(operator_panel_tests PRIVATE vln_host vln_ui vln_screen vln_foundation GTest::gtest_main)

# Mouse capture and focus checks: a Wine session and display of its own, so
# that no other test program's window takes the capture or the focus.
add_test(NAME operator_panel
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/own-wine-session ${CMAKE_BINARY_DIR}/operator-session
          bash ${op_dir}/run-operator-tests.sh ${CMAKE_BINARY_DIR}/operator-tests
          $<TARGET_FILE:vln_trust_ca> $<TARGET_FILE:operator_panel_tests> ${CMAKE_BINARY_DIR}/artifacts/ui)
set_tests_properties(operator_panel PROPERTIES LABELS ui TIMEOUT 300)
