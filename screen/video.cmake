# H.264 checks beyond the unit tests: the bitstream checks against libx264
# clips made at test time (needs ffmpeg), the check that no Media Foundation
# import library slipped into a Windows program, and the NV12 benchmark.
if(TARGET screen_tests)
  set(h264_fixture_runner "")
  if(VLN_WINDOWS)
    set(h264_fixture_runner wine)
  endif()
  add_test(NAME h264_fixture_checks
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/h264_fixtures.sh ${CMAKE_CURRENT_BINARY_DIR}/h264-fixtures
                   $<TARGET_FILE:screen_tests> ${h264_fixture_runner})
  set_tests_properties(h264_fixture_checks PROPERTIES LABELS screen TIMEOUT 240)
endif()

if(VLN_WINDOWS)
  # GCC does not align the stack for 32-byte spills on Win64; unaligned moves
  # keep the AVX2 path safe whatever the register allocator does.
  set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/nv12_convert.cpp PROPERTIES
                              COMPILE_OPTIONS "-Wa,-muse-unaligned-vector-move")
  if(TARGET screen_win_tests)
    add_test(NAME video_runtime_imports
             COMMAND bash -c "! '${CMAKE_OBJDUMP}' -p \"$0\" | grep -iE 'DLL Name: *(mf|mfplat|mfreadwrite|mfh264enc|msmpeg2vdec|evr)[.]dll'"
                     $<TARGET_FILE:screen_win_tests>)
    set_tests_properties(video_runtime_imports PROPERTIES LABELS screen)
  endif()
endif()

# BGRA to NV12 on 1920x1080 frames; natively also against libyuv's
# ARGBToNV12 when libyuv-dev is installed. A program, not a test.
add_executable(nv12_convert_bench ${CMAKE_CURRENT_SOURCE_DIR}/nv12_convert_bench.cpp)
vln_common_options(nv12_convert_bench)
target_link_libraries(nv12_convert_bench PRIVATE vln_screen_pure)
if(NOT VLN_WINDOWS)
  find_path(VLN_LIBYUV_INCLUDE libyuv.h)
  find_library(VLN_LIBYUV yuv)
  if(VLN_LIBYUV_INCLUDE AND VLN_LIBYUV)
    target_compile_definitions(nv12_convert_bench PRIVATE VLN_HAVE_LIBYUV=1)
    target_include_directories(nv12_convert_bench PRIVATE ${VLN_LIBYUV_INCLUDE})
    target_link_libraries(nv12_convert_bench PRIVATE ${VLN_LIBYUV})
  endif()
endif()
