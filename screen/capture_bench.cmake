# Benchmark program and its runner (not a test): `ninja screen_capture_bench`.
if(VLN_WINDOWS)
  add_executable(capture_bench ${CMAKE_CURRENT_SOURCE_DIR}/capture_win_bench.cpp)
  vln_common_options(capture_bench)
  target_link_libraries(capture_bench PRIVATE vln_screen)
  add_custom_target(screen_capture_bench
                    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/capture_bench.sh $<TARGET_FILE:capture_bench>
                            ${CMAKE_CURRENT_BINARY_DIR}/display-checks
                    DEPENDS capture_bench USES_TERMINAL)
endif()
