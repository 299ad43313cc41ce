# Compares qor::sha256_hex under Wine with the Linux sha256sum of the same
# file. Included by the folder's CMakeLists (adds the test) and run by ctest
# with `cmake -P` (does the comparison).
if(CMAKE_SCRIPT_MODE_FILE)
  set(sample ${WORK_DIR}/sha256sum-sample.bin)
  # The test program itself: several MiB of varied bytes.
  configure_file(${TEST_EXE} ${sample} COPYONLY)
  execute_process(COMMAND sha256sum ${sample} OUTPUT_VARIABLE sum RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "sha256sum failed: ${rc}")
  endif()
  string(SUBSTRING "${sum}" 0 64 expected)
  set(ENV{VLN_SHA256_FILE} "Z:${sample}")
  set(ENV{VLN_SHA256_EXPECTED} "${expected}")
  execute_process(COMMAND ${EMULATOR} ${TEST_EXE} --gtest_filter=Sha256.MatchesSha256sumOfAFile
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(REMOVE ${sample})
  message("${out}${err}")
  if(NOT rc EQUAL 0 OR NOT out MATCHES "PASSED  \\] 1 test" OR out MATCHES "SKIPPED")
    message(FATAL_ERROR "sha256_hex does not match sha256sum ${expected}")
  endif()
  return()
endif()

if(VLN_WINDOWS AND TARGET foundation_win_tests)
  add_test(NAME foundation_sha256sum
           COMMAND ${CMAKE_COMMAND} -DTEST_EXE=$<TARGET_FILE:foundation_win_tests>
                   -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}
                   -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(foundation_sha256sum PROPERTIES LABELS foundation)
endif()
