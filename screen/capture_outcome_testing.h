// Tests of the capture functions: how a call ended, told apart by the kind of
// error it threw (a desktop the host may not capture, or another failure).
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "screen/captured_frame.h"

namespace qor::capture_testing {

struct Outcome {
    std::string text;
    bool desktop_error = false;
};

inline Outcome outcome_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const DesktopCaptureError& e) {
        return {e.what(), true};
    } catch (const std::runtime_error& e) {
        return {e.what(), false};
    }
    return {};
}

}  // namespace qor::capture_testing
