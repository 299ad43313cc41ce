// The two system calls of the update worker whose failures nothing outside the
// worker can bring about: the replacement of the program file and the end of
// an impersonation. The worker makes them through WorkerCalls so that the test
// programs, which link their own worker_calls() in place of the system's, can
// make them fail the ways Windows documents (a replacement that reports an
// error after it moved the files, a revert that fails).
#pragma once

#include <windows.h>

#include <string>

namespace vlupdate::core220 {

class WorkerCalls {
public:
    virtual ~WorkerCalls() = default;
    // ReplaceFileW(program, replacement, backup) without flags; FALSE with
    // the last error set on failure.
    virtual BOOL replace_file(const std::wstring& program, const std::wstring& replacement,
                              const std::wstring& backup) const = 0;
    // RevertToSelf; FALSE with the last error set on failure.
    virtual BOOL revert_to_self() const = 0;
};

// The one the worker uses (worker_calls_win.cpp: the system's).
const WorkerCalls& worker_calls();

}  // namespace vlupdate::core220
