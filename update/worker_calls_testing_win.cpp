// The test programs' WorkerCalls: the system's calls, or, as
// VLN_TEST_WORKER_FAULT in the worker's environment asks, a failure Windows
// documents for them:
//   replaced-then-1175     ReplaceFileW replaces the file, then reports
//                          ERROR_UNABLE_TO_REMOVE_REPLACED
//   aside-then-1176-held   the program file is only moved to the backup name,
//                          which this process then holds open for writing
//                          (refusing any delete access), and
//                          ERROR_UNABLE_TO_MOVE_REPLACEMENT is reported
//   revert-fails-N         the Nth RevertToSelf ends the impersonation but
//                          reports ERROR_ACCESS_DENIED
#include <windows.h>

#include <cwchar>
#include <string>

#include "update/worker_calls_win.h"

namespace vlupdate::core220 {
namespace {

std::wstring fault() {
    wchar_t text[64] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"VLN_TEST_WORKER_FAULT", text, 64);
    return length > 0 && length < 64 ? std::wstring(text) : std::wstring();
}

class StagedWorkerCalls final : public WorkerCalls {
public:
    BOOL replace_file(const std::wstring& program, const std::wstring& replacement,
                      const std::wstring& backup) const override {
        const std::wstring staged = fault();
        if (staged == L"aside-then-1176-held") {
            if (!::MoveFileExW(program.c_str(), backup.c_str(), 0)) return FALSE;
            // Held for writing, sharing only reading (so the worker's own
            // read handle on the old program stays), until this process ends.
            ::CreateFileW(backup.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            ::SetLastError(ERROR_UNABLE_TO_MOVE_REPLACEMENT);
            return FALSE;
        }
        const BOOL replaced =
            ::ReplaceFileW(program.c_str(), replacement.c_str(), backup.c_str(), 0, nullptr, nullptr);
        if (replaced && staged == L"replaced-then-1175") {
            ::SetLastError(ERROR_UNABLE_TO_REMOVE_REPLACED);
            return FALSE;
        }
        return replaced;
    }

    BOOL revert_to_self() const override {
        const BOOL reverted = ::RevertToSelf();
        const std::wstring staged = fault();
        constexpr wchar_t kPrefix[] = L"revert-fails-";
        if (reverted && staged.rfind(kPrefix, 0) == 0 &&
            ++reverts_ == std::wcstoul(staged.c_str() + std::wcslen(kPrefix), nullptr, 10)) {
            ::SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        return reverted;
    }

private:
    mutable unsigned long reverts_ = 0;
};

}  // namespace

const WorkerCalls& worker_calls() {
    static const StagedWorkerCalls calls;
    return calls;
}

}  // namespace vlupdate::core220
