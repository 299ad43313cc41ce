// The whole of wWinMain: start-up safety, the command line, the chosen role
// and the tear-down of the customer's host. Returns the process exit code.
#pragma once

#include <windows.h>

#include <cstdint>

std::uint32_t run_host_entry(HINSTANCE instance);
