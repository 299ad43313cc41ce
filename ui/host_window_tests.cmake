# How the window tests run under Wine: Korean locale, and no waiting for a
# window manager that the bare X server does not have (Wine otherwise waits
# 2 s for each of the test's windows that is hidden or destroyed). The
# setting is made for the test program alone, in the session's prefix. The
# program tests start the local build of the host, which would register at
# a development server that another test runs: they take its lock.
if(NOT VLN_WINDOWS OR NOT TARGET ui_win_tests)
  return()
endif()

add_test(NAME ui_window_prefix
         COMMAND wine reg add "HKCU\\Software\\Wine\\AppDefaults\\ui_win_tests.exe\\X11 Driver" /v Managed /d N /f)
set_tests_properties(ui_window_prefix PROPERTIES LABELS ui FIXTURES_SETUP ui_window_prefix)
set_tests_properties(ui_win_tests PROPERTIES FIXTURES_REQUIRED ui_window_prefix
                     ENVIRONMENT "LANG=ko_KR.UTF-8;GTEST_FILTER=-HostProgram.SecondStart*:HostWindowTest.Painting*"
                     RESOURCE_LOCK "devserver_38444;shared_display" TIMEOUT 240)
# A host started with no command line brings any running host's window back
# and exits, and in the shared prefix other entries' hosts run at any time
# (the self-tests, the portable road): the second-start case runs in a Wine
# session and network of its own, where its first host is the only one.
vln_own_network_test(NAME ui_host_second_start SESSION ${CMAKE_BINARY_DIR}/ui-second-start/session
                     COMMAND wine $<TARGET_FILE:ui_win_tests> --gtest_filter=HostProgram.SecondStart*)
set_tests_properties(ui_host_second_start PROPERTIES LABELS ui TIMEOUT 240 ENVIRONMENT "LANG=ko_KR.UTF-8")
# The painting case reads the screen's pixels where the window lies, and on
# the shared display another test program's window can lie over it: it runs
# on a Wine session and display of its own.
add_test(NAME ui_window_painting
         COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/own-wine-session ${CMAKE_BINARY_DIR}/ui-painting/session
                 wine $<TARGET_FILE:ui_win_tests> --gtest_filter=HostWindowTest.Painting*)
set_tests_properties(ui_window_painting PROPERTIES LABELS ui TIMEOUT 120 ENVIRONMENT "LANG=ko_KR.UTF-8")
