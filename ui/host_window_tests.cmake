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
set_tests_properties(ui_win_tests PROPERTIES FIXTURES_REQUIRED ui_window_prefix ENVIRONMENT "LANG=ko_KR.UTF-8"
                     RESOURCE_LOCK "devserver_38444;shared_display" TIMEOUT 240)
