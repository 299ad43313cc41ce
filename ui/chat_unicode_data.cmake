# Unicode's own test data for the chat history's break rules: the grapheme
# break test of the grapheme table's version, kept in the tree, and the emoji
# test (Debian's unicode-data, which scripts/bootstrap installs).
set(ui_unicode_data /usr/share/unicode)
set(ui_grapheme_break_test ${CMAKE_CURRENT_SOURCE_DIR}/unicode/GraphemeBreakTest.txt)
if(VLN_WINDOWS)
  set(ui_unicode_data "Z:${ui_unicode_data}")
  set(ui_grapheme_break_test "Z:${ui_grapheme_break_test}")
endif()
target_compile_definitions(ui_tests PRIVATE VLN_UNICODE_DATA_DIR="${ui_unicode_data}"
                                            VLN_GRAPHEME_BREAK_TEST="${ui_grapheme_break_test}")
