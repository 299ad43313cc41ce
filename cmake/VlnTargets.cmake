# Build conventions shared by every subsystem folder.
#
# In a subsystem folder:
#   NAME.cpp           portable code (no windows.h): library vln_<sub>_pure, both builds
#   NAME_win.cpp       code that calls Windows: library vln_<sub>, Windows build only
#   NAME_test.cpp      tests of portable code: executable <sub>_tests, both builds
#   NAME_win_test.cpp  tests that need Windows (Wine): executable <sub>_win_tests
#   NAME_testing*.cpp  test doubles and fixtures, linked only into test executables
#   NAME_fuzz.cpp      a libFuzzer target of its own (native build with VLN_FUZZ)
#   NAME_main_win.cpp  program entry points: added by the folder's own CMakeLists
#   NAME_bench.cpp     benchmark programs: added by the folder's own CMakeLists
#   NAME_deployment.cpp  deployment configuration (service host names): compiled
#                      into each program and test program, never into a library
# Test executables are labelled with the subsystem's name, so `ctest -L screen`
# runs one subsystem alone.

# The update endpoint and its manifest key are deployment configuration too:
# the development build carries the development server's test key, made here
# in the build tree (never committed) by update/make_test_key.sh.
set(VLN_UPDATE_TEST_KEY_DIR ${CMAKE_BINARY_DIR}/update-test-key)
execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/update/make_test_key.sh ${VLN_UPDATE_TEST_KEY_DIR}
                RESULT_VARIABLE vln_test_key_result)
if(NOT vln_test_key_result EQUAL 0)
  message(FATAL_ERROR "update/make_test_key.sh failed")
endif()
# The official-origin check's release data likewise: the development build's
# test keys, the manifests they sign and the programs those name are made in
# the build tree by files/official_test_data.py.
set(VLN_OFFICIAL_TEST_DATA_DIR ${CMAKE_BINARY_DIR}/official-test-data)
execute_process(COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/files/official_test_data.py local
                        ${VLN_OFFICIAL_TEST_DATA_DIR}
                RESULT_VARIABLE vln_official_data_result)
if(NOT vln_official_data_result EQUAL 0)
  message(FATAL_ERROR "files/official_test_data.py failed")
endif()
# The release data of the shipped programs: the update endpoint with its
# manifest key, and the official-origin check's manifests, keys and origins.
# The committed files are stand-ins; a deployment names the folder holding
# its own two files of the same names (README.md, "Release data").
set(VLN_RELEASE_DATA_DIR "" CACHE PATH
    "Folder with the deployment's update_endpoint_deployment.cpp and official_release_deployment.cpp (empty: the stand-ins)")
set(VLN_RELEASE_DATA_SOURCES ${CMAKE_SOURCE_DIR}/update/update_endpoint_deployment.cpp
    ${CMAKE_SOURCE_DIR}/files/official_release_deployment.cpp)
if(VLN_RELEASE_DATA_DIR)
  set(VLN_RELEASE_DATA_SOURCES "")
  foreach(name update_endpoint_deployment.cpp official_release_deployment.cpp)
    if(NOT EXISTS ${VLN_RELEASE_DATA_DIR}/${name})
      message(FATAL_ERROR "VLN_RELEASE_DATA_DIR: ${VLN_RELEASE_DATA_DIR} holds no ${name}")
    endif()
    list(APPEND VLN_RELEASE_DATA_SOURCES ${VLN_RELEASE_DATA_DIR}/${name})
  endforeach()
endif()
set(VLN_PRODUCTION_HOSTS ${CMAKE_SOURCE_DIR}/foundation/service_hosts_deployment.cpp ${VLN_RELEASE_DATA_SOURCES})
set(VLN_LOCAL_HOSTS ${CMAKE_SOURCE_DIR}/tools/devserver/service_hosts_local_deployment.cpp
    ${VLN_UPDATE_TEST_KEY_DIR}/update_endpoint_local_deployment.cpp
    ${VLN_OFFICIAL_TEST_DATA_DIR}/official_release_local_deployment.cpp)
# Received files are saved through the system's attachment service; the
# development build falls back to a pass-through where the system has none
# (Wine), so files it receives land in Downloads.
if(VLN_WINDOWS)
  list(APPEND VLN_PRODUCTION_HOSTS ${CMAKE_SOURCE_DIR}/files/attachment_service_deployment.cpp)
  list(APPEND VLN_LOCAL_HOSTS ${CMAKE_SOURCE_DIR}/tools/devserver/attachment_service_local_deployment.cpp)
endif()

# The project's own code builds warning-free: a warning fails its build.
# Third-party code built in the tree (GoogleTest) never gets these options.
option(VLN_WARNINGS_AS_ERRORS "Fail the build of the project's own code on any compiler warning" ON)

function(vln_common_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
  if(VLN_WARNINGS_AS_ERRORS)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  if(VLN_WINDOWS)
    target_compile_definitions(${target} PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                               _WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A000006)
  endif()
  if(VLN_SANITIZE AND NOT VLN_WINDOWS)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
  if(VLN_TSAN AND NOT VLN_WINDOWS)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PUBLIC -fsanitize=thread)
  endif()
  if(VLN_FUZZ AND NOT VLN_WINDOWS)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# Windows system libraries every Windows-side target may need.
set(VLN_WIN_SYSTEM_LIBS ws2_32 crypt32 bcrypt advapi32 user32 gdi32 shell32 ole32 oleaux32
    uuid comctl32 shlwapi winhttp windowscodecs msimg32 userenv wtsapi32 iphlpapi secur32 version dwmapi)
list(REMOVE_ITEM VLN_WIN_SYSTEM_LIBS oleaux32)
list(APPEND VLN_WIN_SYSTEM_LIBS oleaut32)

# The libcrypto the tests check digests and signatures with (an
# implementation nobody here wrote; the programs use CNG): the mingw build's
# own OpenSSL in the Windows build, the system's natively.
function(vln_test_crypto out)
  if(VLN_WINDOWS)
    set(${out} vln::crypto PARENT_SCOPE)
  else()
    find_package(OpenSSL 3 REQUIRED)
    set(${out} OpenSSL::Crypto PARENT_SCOPE)
  endif()
endfunction()

macro(vln_import_mingw_deps)
  add_library(vln::ssl STATIC IMPORTED GLOBAL)
  set_target_properties(vln::ssl PROPERTIES IMPORTED_LOCATION ${VLN_OPENSSL_MINGW_DIR}/lib/libssl.a
                        INTERFACE_INCLUDE_DIRECTORIES ${VLN_OPENSSL_MINGW_DIR}/include)
  add_library(vln::crypto STATIC IMPORTED GLOBAL)
  set_target_properties(vln::crypto PROPERTIES IMPORTED_LOCATION ${VLN_OPENSSL_MINGW_DIR}/lib/libcrypto.a
                        INTERFACE_INCLUDE_DIRECTORIES ${VLN_OPENSSL_MINGW_DIR}/include
                        INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;user32;advapi32")
  set_property(TARGET vln::ssl PROPERTY INTERFACE_LINK_LIBRARIES vln::crypto)
  add_library(vln::usrsctp STATIC IMPORTED GLOBAL)
  set_target_properties(vln::usrsctp PROPERTIES IMPORTED_LOCATION ${VLN_USRSCTP_MINGW_DIR}/lib/libusrsctp.a
                        INTERFACE_INCLUDE_DIRECTORIES ${VLN_USRSCTP_MINGW_DIR}/include
                        INTERFACE_COMPILE_DEFINITIONS "SCTP_STDINT_INCLUDE=<stdint.h>"
                        INTERFACE_LINK_LIBRARIES "ws2_32;iphlpapi")
  add_library(vln::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(vln::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${VLN_NLOHMANN_INCLUDE_DIR})
endmacro()

# vln_subsystem(<sub> [DEPENDS sub...] [PURE_LIBS lib...] [WIN_LIBS lib...] [TEST_LIBS lib...]
#               [WIN_TEST_LIBS lib...] [OWN_LIBRARY_SOURCES file...] [WIN_TEST_HOSTS deployment.cpp...])
# OWN_LIBRARY_SOURCES: portable files the folder builds into a library of its
# own (one that other subsystems link without the rest), left out of
# vln_<sub>_pure; pass that library in PURE_LIBS.
# WIN_TEST_HOSTS: the deployment configuration of the Windows test program
# (by default the deployed service's).
function(vln_subsystem sub)
  cmake_parse_arguments(A "" "" "DEPENDS;PURE_LIBS;WIN_LIBS;TEST_LIBS;WIN_TEST_LIBS;OWN_LIBRARY_SOURCES;WIN_TEST_HOSTS" ${ARGN})
  if(NOT A_WIN_TEST_HOSTS)
    set(A_WIN_TEST_HOSTS ${VLN_PRODUCTION_HOSTS})
  endif()
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(pure "")
  set(win "")
  set(tests "")
  set(win_tests "")
  set(testing "")
  set(win_testing "")
  set(fuzz "")
  foreach(f ${all})
    get_filename_component(n ${f} NAME)
    if(n MATCHES "_main_win\\.cpp$" OR n MATCHES "_bench\\.cpp$" OR n MATCHES "_deployment\\.cpp$")
      continue()
    elseif(n IN_LIST A_OWN_LIBRARY_SOURCES)
      continue()
    elseif(n MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzz ${f})
    elseif(n MATCHES "_win_test\\.cpp$")
      list(APPEND win_tests ${f})
    elseif(n MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    elseif(n MATCHES "_testing_win\\.cpp$")
      list(APPEND win_testing ${f})
    elseif(n MATCHES "_testing\\.cpp$")
      list(APPEND testing ${f})
    elseif(n MATCHES "_win\\.cpp$")
      list(APPEND win ${f})
    else()
      list(APPEND pure ${f})
    endif()
  endforeach()

  set(pure_deps "")
  set(win_deps "")
  foreach(d ${A_DEPENDS})
    if(TARGET vln_${d}_pure)
      list(APPEND pure_deps vln_${d}_pure)
    endif()
    if(TARGET vln_${d})
      list(APPEND win_deps vln_${d})
    endif()
  endforeach()

  set(pure_target "")
  if(pure)
    add_library(vln_${sub}_pure STATIC ${pure})
    vln_common_options(vln_${sub}_pure)
    target_link_libraries(vln_${sub}_pure PUBLIC ${pure_deps} ${A_PURE_LIBS})
    set(pure_target vln_${sub}_pure)
  else()
    add_library(vln_${sub}_pure INTERFACE)
    target_include_directories(vln_${sub}_pure INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(vln_${sub}_pure INTERFACE ${pure_deps} ${A_PURE_LIBS})
    set(pure_target vln_${sub}_pure)
  endif()

  if(VLN_WINDOWS)
    if(win)
      add_library(vln_${sub} STATIC ${win})
      vln_common_options(vln_${sub})
      target_link_libraries(vln_${sub} PUBLIC ${pure_target} ${win_deps} ${A_WIN_LIBS} ${VLN_WIN_SYSTEM_LIBS})
    else()
      add_library(vln_${sub} INTERFACE)
      target_link_libraries(vln_${sub} INTERFACE ${pure_target} ${win_deps} ${A_WIN_LIBS} ${VLN_WIN_SYSTEM_LIBS})
    endif()
  endif()

  if(tests)
    add_executable(${sub}_tests ${tests} ${testing} ${VLN_PRODUCTION_HOSTS})
    vln_common_options(${sub}_tests)
    target_link_libraries(${sub}_tests PRIVATE ${pure_target} ${A_TEST_LIBS} GTest::gmock GTest::gtest_main)
    add_test(NAME ${sub}_tests COMMAND ${sub}_tests)
    set_tests_properties(${sub}_tests PROPERTIES LABELS ${sub})
  endif()
  if(VLN_WINDOWS AND win_tests)
    add_executable(${sub}_win_tests ${win_tests} ${win_testing} ${testing} ${A_WIN_TEST_HOSTS})
    vln_common_options(${sub}_win_tests)
    target_link_libraries(${sub}_win_tests PRIVATE vln_${sub} ${A_TEST_LIBS} ${A_WIN_TEST_LIBS} GTest::gmock GTest::gtest_main)
    add_test(NAME ${sub}_win_tests COMMAND ${sub}_win_tests)
    set_tests_properties(${sub}_win_tests PROPERTIES LABELS ${sub})
  endif()
  if(VLN_FUZZ AND NOT VLN_WINDOWS)
    foreach(f ${fuzz})
      get_filename_component(n ${f} NAME_WE)
      add_executable(${n} ${f} ${VLN_PRODUCTION_HOSTS})
      vln_common_options(${n})
      target_link_options(${n} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${n} PRIVATE ${pure_target})
      set_property(GLOBAL APPEND PROPERTY VLN_FUZZ_TARGETS ${n})
    endforeach()
  endif()
endfunction()

# vln_version_resource(<target> <description> <internal name> <version> <out var>)
# Writes the version resource script of a program and names it in <out var>.
# The version resource is the one place a program's version is written: the
# update engine reads it from a downloaded program, and the launcher reads its
# own as the version it runs.
function(vln_version_resource target description internal_name version out_var)
  if(NOT version MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "${target}: version \"${version}\" is not major.minor.patch")
  endif()
  set(VLN_VERSION_MAJOR ${CMAKE_MATCH_1})
  set(VLN_VERSION_MINOR ${CMAKE_MATCH_2})
  set(VLN_VERSION_PATCH ${CMAKE_MATCH_3})
  set(VLN_FILE_DESCRIPTION ${description})
  set(VLN_INTERNAL_NAME ${internal_name})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/VersionInfo.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc @ONLY)
  set(${out_var} ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc PARENT_SCOPE)
endfunction()

# vln_program(<target> OUTPUT_NAME <name> DESCRIPTION <text> SOURCES ... [RESOURCES ...] LIBS ...
#             [HOSTS deployment.cpp...] [OUTPUT_DIRECTORY dir] [VERSION major.minor.patch])
# A deliverable: Windows GUI subsystem, wide entry point, static runtime, version
# resource (VERSION, by default the project's), the service's host names (HOSTS,
# by default the deployed service's).
function(vln_program target)
  cmake_parse_arguments(A "" "OUTPUT_NAME;DESCRIPTION;OUTPUT_DIRECTORY;VERSION" "SOURCES;RESOURCES;LIBS;HOSTS" ${ARGN})
  if(NOT A_HOSTS)
    set(A_HOSTS ${VLN_PRODUCTION_HOSTS})
  endif()
  if(NOT A_OUTPUT_DIRECTORY)
    set(A_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  endif()
  if(NOT A_VERSION)
    set(A_VERSION ${PROJECT_VERSION})
  endif()
  vln_version_resource(${target} "${A_DESCRIPTION}" ${A_OUTPUT_NAME} ${A_VERSION} version_rc)
  add_executable(${target} WIN32 ${A_SOURCES} ${A_RESOURCES} ${A_HOSTS} ${version_rc})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${A_OUTPUT_NAME} RUNTIME_OUTPUT_DIRECTORY ${A_OUTPUT_DIRECTORY})
  vln_common_options(${target})
  target_link_options(${target} PRIVATE -municode)
  target_link_libraries(${target} PRIVATE ${A_LIBS})
  # The shipped program carries no debug information (Windows maps it with
  # the image and Wine even copies it into memory: some 50 MB); it moves to
  # .debug/NAME.debug beside the program, where debuggers look for it.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${A_OUTPUT_DIRECTORY}/.debug
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}> .debug/$<TARGET_FILE_NAME:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=.debug/$<TARGET_FILE_NAME:${target}>.debug
            $<TARGET_FILE_NAME:${target}>
    WORKING_DIRECTORY ${A_OUTPUT_DIRECTORY}
    VERBATIM)
endfunction()

# vln_node_test(<name> <label> <script>): a test under Node's test runner, in
# the native build only (the development tools run on the build machine).
function(vln_node_test name label script)
  if(VLN_WINDOWS)
    return()
  endif()
  find_program(VLN_NODE node)
  if(VLN_NODE)
    add_test(NAME ${name} COMMAND ${VLN_NODE} --test ${script})
    set_tests_properties(${name} PROPERTIES LABELS ${label} TIMEOUT 120)
  endif()
endfunction()

# Tests that use the local build's fixed ports (the development server's
# 38444) with a Wine prefix and an X display of their own: their own, or with
# SESSION <dir> a Wine session made there (scripts/own-wine-session) for a
# program that would otherwise run in the test run's shared prefix and on its
# display. Where this user can make network namespaces (CI runs as root),
# each runs in one of its own (scripts/own-network) and they all run at once;
# elsewhere they take turns on the lock devserver_38444, which the tests in
# the shared prefix always take (its Wine server lives outside any such
# namespace).
#   vln_own_network_test(NAME <name> [SESSION <dir>] [RESOURCE_LOCK lock...] COMMAND <command...>)
execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/own-network --check
                RESULT_VARIABLE vln_own_network_check OUTPUT_QUIET ERROR_QUIET)
if(vln_own_network_check EQUAL 0)
  set(VLN_OWN_NETWORK ON)
else()
  set(VLN_OWN_NETWORK OFF)
endif()
function(vln_own_network_test)
  cmake_parse_arguments(A "" "NAME;SESSION" "RESOURCE_LOCK;COMMAND" ${ARGN})
  set(command ${A_COMMAND})
  if(A_SESSION)
    set(command bash ${CMAKE_SOURCE_DIR}/scripts/own-wine-session ${A_SESSION} ${command})
  endif()
  if(VLN_OWN_NETWORK)
    add_test(NAME ${A_NAME} COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/own-network ${command})
  else()
    add_test(NAME ${A_NAME} COMMAND ${command})
    list(APPEND A_RESOURCE_LOCK devserver_38444)
  endif()
  if(A_RESOURCE_LOCK)
    set_tests_properties(${A_NAME} PROPERTIES RESOURCE_LOCK "${A_RESOURCE_LOCK}")
  endif()
endfunction()

# vln_sharded_test(NAME <name> SHARDS <count> COMMAND <command...>)
# A long GoogleTest program as <count> entries <name>_1 .. <name>_<count>
# that run at once, each running every <count>-th of its tests (GoogleTest's
# own sharding, GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX), so that each test
# runs exactly once. "<shard>" in the command becomes the entry's number (a
# work folder of its own). The entries' names are left in <name>_SHARDS for
# their properties.
function(vln_sharded_test)
  cmake_parse_arguments(A "" "NAME;SHARDS" "COMMAND" ${ARGN})
  set(names "")
  foreach(n RANGE 1 ${A_SHARDS})
    math(EXPR index "${n} - 1")
    string(REPLACE "<shard>" "${n}" command "${A_COMMAND}")
    add_test(NAME ${A_NAME}_${n} COMMAND ${command})
    set_property(TEST ${A_NAME}_${n} PROPERTY ENVIRONMENT_MODIFICATION
                 "GTEST_TOTAL_SHARDS=set:${A_SHARDS}" "GTEST_SHARD_INDEX=set:${index}")
    list(APPEND names ${A_NAME}_${n})
  endforeach()
  set(${A_NAME}_SHARDS ${names} PARENT_SCOPE)
endfunction()

# vln_long_test(<name> <seconds>): an entry that takes about <seconds> on a
# busy machine. ctest starts the entries of the highest COST first, so the
# long ones begin at once instead of at the end of the run.
function(vln_long_test name seconds)
  set_tests_properties(${name} PROPERTIES COST ${seconds})
endfunction()
