// Self-test entries that run without a HostApp.
#pragma once

#include <cstdint>

std::uint32_t resume_failure209_ui_test();
