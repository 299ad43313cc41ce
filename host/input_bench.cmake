# The operator's input events taken a second, for each shape of flood:
# relayed lines read under the network worker's rule for superseded moves,
# then the control dispatcher with its test host: natively on the test
# platform, under Wine on the real one. A program, not a test
# (host/input_bench.sh runs it).
add_executable(input_bench ${CMAKE_CURRENT_SOURCE_DIR}/input_bench.cpp
               ${CMAKE_SOURCE_DIR}/screen/control_dispatch_testing.cpp)
vln_common_options(input_bench)
if(VLN_WINDOWS)
  target_link_libraries(input_bench PRIVATE vln_screen vln_host vln_foundation)
else()
  target_link_libraries(input_bench PRIVATE vln_screen_pure vln_host_pure)
endif()
