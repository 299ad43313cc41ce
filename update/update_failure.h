// The update library's error conventions: inside a process every problem is
// thrown, either as Failure (a Windows error number, 13 for data that broke a
// rule) or as a standard runtime error whose text is one of the snake_case
// reasons below. Across processes the code travels as a pipe word, a failure
// record or an exit code instead.
#pragma once

#include <cstdint>
#include <exception>

namespace vlupdate::native220 {

class Failure : public std::exception {
public:
    // 0 is no error at all, so it is stored as 13 (invalid data).
    explicit Failure(int code) noexcept : code_(code == 0 ? 13 : code) {}
    int code() const noexcept { return code_; }
    const char* what() const noexcept override;

private:
    std::int32_t code_;
};

}  // namespace vlupdate::native220

namespace vlupdate::core220 {

// Texts of the library's standard runtime errors.
inline constexpr char kValidationFailed[] = "update_validation_failed";
inline constexpr char kCleanupDeferred[] = "completed_update_cleanup_deferred";
inline constexpr char kMetadataRejected[] = "completed_update_metadata_rejected";
inline constexpr char kFailureRecordRejected[] = "vln_update_failure_record_rejected";

// Throws Failure(code) when ok is false.
inline void require(bool ok, int code) {
    if (!ok) throw native220::Failure(code);
}
// Throws std::runtime_error(text) when ok is false.
void require_text(bool ok, const char* text);

}  // namespace vlupdate::core220

namespace vlupdate::http230 {

// The manifest request was answered with HTTP 404: nothing is published for
// the role.
class NoPublishedRelease : public std::exception {
public:
    const char* what() const noexcept override { return "no_published_release"; }
};

}  // namespace vlupdate::http230
