// Helpers of the host's Windows-side tests: starting the programs under test
// with chosen inherited handles and reading their full exit codes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/unique_handle.h"

namespace host_testing {

// The folder of the running test program; VLN-Host.exe is in "..\bin".
std::wstring test_folder();
std::wstring host_program();
std::wstring fixture_program();

struct Child {
    qor::UniqueKernelHandle process;
    DWORD pid = 0;
    explicit operator bool() const { return process.valid(); }
};

// Starts program with args; only the handles in `inherit` are inherited.
Child start(const std::wstring& program, const std::vector<std::wstring>& args,
            std::initializer_list<HANDLE> inherit = {});

// The full exit code, or 0xFFFFFFFF when the child did not end in time.
std::uint32_t wait_exit(Child& child, DWORD timeout_ms);

// Runs program to its end and returns its exit code.
std::uint32_t run(const std::wstring& program, const std::vector<std::wstring>& args,
                  std::initializer_list<HANDLE> inherit = {}, DWORD timeout_ms = 20000);

std::wstring decimal(HANDLE handle);
std::wstring random_token();

}  // namespace host_testing
