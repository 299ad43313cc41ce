# One entry per self-test option of VLN-Host, each run under Wine with the
# Korean locale and the fonts placed beside the program, its exit code read
# in full; the snapshot options keep their bitmaps in artifacts/selftest.
if(NOT VLN_WINDOWS)
  return()
endif()

set(vln_selftest_runner ${CMAKE_CURRENT_LIST_DIR}/run_selftest.sh)
set(vln_selftest_artifacts ${CMAKE_BINARY_DIR}/artifacts/selftest)

function(vln_selftest_option name option)
  cmake_parse_arguments(A "" "SNAPSHOT" "" ${ARGN})
  add_test(NAME selftest_${name}
           COMMAND bash ${vln_selftest_runner} $<TARGET_FILE:vln_exitcode> $<TARGET_FILE:VLN-Host>
                   ${vln_selftest_artifacts} 0 ${option} ${A_SNAPSHOT})
  set_tests_properties(selftest_${name} PROPERTIES LABELS selftest TIMEOUT 120)
endfunction()

vln_selftest_option(ui --vln-ui-test)
vln_selftest_option(foreground --vln-foreground-ui-test)
vln_selftest_option(host_preview --vln-host-preview SNAPSHOT host-preview.bmp)
vln_selftest_option(pc_request --vln-pc-request-ui-test)
vln_selftest_option(pc_request_preview --vln-pc-request-preview SNAPSHOT pc-request-preview.bmp)
vln_selftest_option(updater220_ready --vln-updater220-ready-ui-test)
vln_selftest_option(rdp_pointer --vln-rdp-pointer-ui-test)
vln_selftest_option(screen205 --vln-screen205-ui-test)
vln_selftest_option(performance208 --vln-performance208-ui-test)
vln_selftest_option(clarity210 --vln-clarity210-ui-test)
vln_selftest_option(host_close208 --vln-host-close208-ui-test)
vln_selftest_option(host_close209 --vln-host-close209-ui-test)
vln_selftest_option(request212 --vln-request212-ui-test)
vln_selftest_option(operator_search --vln-operator-search-ui-test)
vln_selftest_option(operator_click_confirm --vln-operator-click-confirm-ui-test)
vln_selftest_option(connection_ux --vln-connection-ux-ui-test)
vln_selftest_option(shutdown211 --vln-shutdown211-ui-test)
vln_selftest_option(shutdown213 --vln-shutdown213-ui-test)
vln_selftest_option(exit216 --vln-exit216-ui-test)
vln_selftest_option(host_chat211 --vln-host-chat211-ui-test)
vln_selftest_option(reboot --vln-reboot-ui-test)
vln_selftest_option(reboot_start_consent --vln-reboot-start-consent-ui-test)
vln_selftest_option(reboot_diagnostics --vln-reboot-diagnostics-ui-test)
vln_selftest_option(reboot209_failure --vln-reboot209-failure-ui-test)
vln_selftest_option(direct --vln-direct-ui-test)
vln_selftest_option(wan --vln-wan-ui-test)
