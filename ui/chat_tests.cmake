# The session chat end to end under Wine: SessionChat, its window and outbox
# on a real TLS connection to the simulated operator (chat-peer.mjs, started
# on a free port by run-with-chat-peer.sh), with screenshots of the window.
if(NOT VLN_WINDOWS)
  return()
endif()

set(chat_dir ${CMAKE_CURRENT_SOURCE_DIR}/chat_tests)
add_executable(chat_session_tests ${chat_dir}/session_chat_peer_test.cpp ${VLN_PRODUCTION_HOSTS})
vln_common_options(chat_session_tests)
target_link_libraries(chat_session_tests PRIVATE vln_ui vln_host vln_foundation GTest::gtest_main)

add_test(NAME chat_session
         COMMAND bash ${chat_dir}/run-with-chat-peer.sh ${CMAKE_CURRENT_BINARY_DIR}/chat-peer
                 ${CMAKE_BINARY_DIR}/artifacts/ui $<TARGET_FILE:chat_session_tests>)
# Focus and key input checks: no other test may open windows on the shared display meanwhile.
set_tests_properties(chat_session PROPERTIES LABELS ui TIMEOUT 180 RESOURCE_LOCK shared_display)
vln_long_test(chat_session 80)
