// The programs' WorkerCalls: the system's own calls. Kept alone in this file
// so that a test program can link its own worker_calls() instead.
#include "update/worker_calls_win.h"

namespace vlupdate::core220 {
namespace {

class SystemWorkerCalls final : public WorkerCalls {
public:
    BOOL replace_file(const std::wstring& program, const std::wstring& replacement,
                      const std::wstring& backup) const override {
        return ::ReplaceFileW(program.c_str(), replacement.c_str(), backup.c_str(), 0, nullptr, nullptr);
    }
    BOOL revert_to_self() const override { return ::RevertToSelf(); }
};

}  // namespace

const WorkerCalls& worker_calls() {
    static const SystemWorkerCalls calls;
    return calls;
}

}  // namespace vlupdate::core220
