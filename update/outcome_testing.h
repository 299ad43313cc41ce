// How an update-engine call ended, as a short text for tables of cases.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "update/update_failure.h"

namespace vlupdate::testing {

// "ok", the Failure's code, "no release" for an HTTP 404 manifest, or the
// runtime error's text.
inline std::string outcome(const std::function<void()>& f) {
    try {
        f();
        return "ok";
    } catch (const native220::Failure& failure) {
        return std::to_string(failure.code());
    } catch (const http230::NoPublishedRelease&) {
        return "no release";
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

}  // namespace vlupdate::testing
