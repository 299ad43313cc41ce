// The launcher's one error type: a Windows error number that becomes the
// process exit code and one Korean sentence for the customer (empty: end
// without a message box). Deliberately not a std::exception, so a handler for
// standard exceptions never mistakes it for an unexpected fault.
#pragma once

#include <cstdint>
#include <string>

struct Failure {
    std::uint32_t code = 13;
    std::wstring message;
};

// Throws Failure{code, message}; a code of 0 becomes 13, since 0 would read
// as success.
[[noreturn]] void throw_failure(std::wstring message, std::uint32_t code);
