# Wine tests of the launcher programs beyond the test executables.
add_test(NAME portable_payload
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/payload_check.sh $<TARGET_FILE:vln_exitcode>
                 $<TARGET_FILE:vln_payload_tool> $<TARGET_FILE:vlnhost64>
                 ${CMAKE_CURRENT_BINARY_DIR}/vlnhost64_payload_table.cpp $<TARGET_FILE:VLN-Host>
                 ${CMAKE_BINARY_DIR}/bin/assets/qorappicon.ico ${CMAKE_BINARY_DIR}/bin/assets/fonts
                 ${vln_openssl_license})
set_tests_properties(portable_payload PROPERTIES LABELS portable)
