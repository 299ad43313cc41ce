# Capture checks against X displays prepared by display_checks.sh (Xvfb for
# one monitor, a dummy-driver X server for two), with the reference pictures
# read by the X server itself and JPEG files decoded by djpeg.
if(VLN_WINDOWS)
  add_executable(screen_display_checks ${CMAKE_CURRENT_SOURCE_DIR}/screen_display_main_win.cpp)
  vln_common_options(screen_display_checks)
  target_link_libraries(screen_display_checks PRIVATE vln_screen GTest::gtest_main)
  add_test(NAME screen_display_checks
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/display_checks.sh $<TARGET_FILE:screen_display_checks>
                   ${CMAKE_CURRENT_BINARY_DIR}/display-checks)
  set_tests_properties(screen_display_checks PROPERTIES LABELS screen TIMEOUT 280)
  vln_long_test(screen_display_checks 95)
endif()
