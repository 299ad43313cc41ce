// Starting a Windows administration tool on the customer's desktop for the
// operator: Device Manager, Services, Devices and Printers.
#pragma once

#include <windows.h>

#include <cstdint>
#include <utility>

namespace qor {

// (started, Windows error): only in the customer's own context (a non-zero
// session, not LocalSystem), from the system directory.
std::pair<bool, std::uint32_t> launch_support_tool(std::uint32_t operation, HWND owner);

}  // namespace qor
