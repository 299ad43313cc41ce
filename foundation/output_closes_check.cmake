# The test program's own windows must not hold its ctest entry open beside
# other Wine programs (output_closes_check.sh).
if(VLN_WINDOWS AND TARGET foundation_win_tests)
  add_test(NAME foundation_win_output_closes
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/output_closes_check.sh $<TARGET_FILE:foundation_win_tests>)
  set_tests_properties(foundation_win_output_closes PROPERTIES LABELS foundation RESOURCE_LOCK shared_display)
endif()
