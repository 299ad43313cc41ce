# Unicode's own segmentation and emoji test data (Debian's unicode-data, which
# scripts/bootstrap installs) for the chat history's break rules.
set(ui_unicode_data /usr/share/unicode)
if(VLN_WINDOWS)
  set(ui_unicode_data "Z:${ui_unicode_data}")
endif()
target_compile_definitions(ui_tests PRIVATE VLN_UNICODE_DATA_DIR="${ui_unicode_data}")
