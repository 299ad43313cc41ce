#include "reboot/trust_failure.h"

#include <windows.h>

namespace qor::host::reboot::root229 {

namespace {

struct ThreadFailures {
    Failure host;
    Failure service;
    CheckMode mode = CheckMode::none;
    Failure* last = &host;
    Failure* active = nullptr;
};

ThreadFailures& thread_failures() {
    thread_local ThreadFailures failures;
    return failures;
}

void record(Reason reason, std::uint32_t error) {
    Failure* active = thread_failures().active;
    if (active && active->reason == 0 && reason != Reason::none) {
        *active = {static_cast<std::uint32_t>(reason), error};
    }
}

}  // namespace

CheckScope::CheckScope(CheckMode mode) {
    ThreadFailures& t = thread_failures();
    Failure* own = mode == CheckMode::root_binding ? &t.service : &t.host;
    *own = {};
    t.active = own;
    t.last = own;
    t.mode = mode;
}

CheckScope::~CheckScope() {
    ThreadFailures& t = thread_failures();
    Failure& own = *t.last;
    if (ok_) {
        own = {};
    } else {
        own.settle();
    }
    t.active = nullptr;
    SetLastError(own.win32Error);
}

bool fail(Reason reason) {
    const DWORD error = GetLastError();
    record(reason, error);
    return false;
}

bool fail_with(Reason reason, std::uint32_t win32Error) {
    record(reason, win32Error);
    return false;
}

bool fail_policy(Reason reason) { return fail_with(reason, kPolicyRefusal); }

bool fail_from_file_check(const FileCheckFailure& check, Reason fallback) {
    const Failure f = failure_from_file_check(check, fallback);
    return fail_with(static_cast<Reason>(f.reason), f.win32Error);
}

Failure failure() { return *thread_failures().last; }

const char* failure_reason_name() {
    const ThreadFailures& t = thread_failures();
    return reason_name(t.last->reason, t.mode);
}

}  // namespace qor::host::reboot::root229
