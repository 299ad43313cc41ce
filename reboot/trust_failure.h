// The thread's record of why a trust check of the resume path refused: the
// first failing step inside an open check scope writes it, everything after
// leaves it alone. Checks answer true or false; callers read the reason on
// the same thread before the next check runs there.
#pragma once

#include <cstdint>
#include <new>

#include "reboot/trust_check_forms.h"
#include "reboot/trust_failure_reasons.h"

namespace qor::host::reboot::root229 {

// Open for the length of one entry point. The build_root_binding scope
// (root_binding mode) has a record of its own; the other four share the
// host-side record.
class CheckScope {
public:
    explicit CheckScope(CheckMode mode);
    ~CheckScope();
    CheckScope(const CheckScope&) = delete;
    CheckScope& operator=(const CheckScope&) = delete;
    // The entry point's result; the scope's end clears or settles the
    // record and sets the thread's last error to its error.
    bool finish(bool ok) {
        ok_ = ok;
        return ok;
    }

private:
    bool ok_ = false;
};

// Record {reason, error} when a scope is open and nothing is recorded yet;
// each returns false so a failing step can return it.
bool fail(Reason reason);  // with GetLastError, read first
bool fail_with(Reason reason, std::uint32_t win32Error);
bool fail_policy(Reason reason);  // with 1338
bool fail_from_file_check(const FileCheckFailure& check, Reason fallback);

Failure failure();
const char* failure_reason_name();

// Runs an entry point's body inside its scope: allocation failures record
// {allocation, 8}, other exceptions {exception, 13}.
template <typename Body>
bool run_check(CheckMode mode, Body&& body) {
    CheckScope scope(mode);
    try {
        return scope.finish(body());
    } catch (const std::bad_alloc&) {
        return scope.finish(fail_with(Reason::allocation, 8));
    } catch (...) {
        return scope.finish(fail_with(Reason::exception, 13));
    }
}

}  // namespace qor::host::reboot::root229
