// The whole of wWinMain: start-up safety, the command line, the chosen role
// and the tear-down of the customer's host. Returns the process exit code.
#pragma once

#include <windows.h>

#include <cstdint>

class HandoverTrust;

std::uint32_t run_host_entry(HINSTANCE instance);
// The same with the hand-over's proofs about this process given (test
// programs under Wine, which stores no security descriptors).
std::uint32_t run_host_entry(HINSTANCE instance, HandoverTrust& handover);
