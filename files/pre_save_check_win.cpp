#include "files/pre_save_check_win.h"

#include <algorithm>
#include <vector>

#include "files/outgoing_file_win.h"

namespace qor::direct::files {
namespace {

constexpr DWORD kReadBlock = 16384;

}  // namespace

bool zone_identifier_ok(const std::wstring& path) {
    try {
        const std::wstring stream = path + L":Zone.Identifier";
        qor::UniqueKernelHandle handle(CreateFileW(stream.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                                                   OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        const DWORD error = GetLastError();
        return !handle && error == ERROR_FILE_NOT_FOUND;
    } catch (const std::exception&) {
        return false;
    }
}

bool hashes_to(HANDLE file, std::uint64_t size, const std::string& sha256, const std::atomic<bool>& cancelled) {
    std::unique_ptr<Sha256State> digest = make_sha256_state();
    LARGE_INTEGER start{};
    if (!digest || !SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
    std::vector<char> buffer(kReadBlock);
    std::uint64_t remaining = size;
    while (remaining > 0) {
        if (cancelled.load()) return false;
        const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(remaining, kReadBlock));
        DWORD got = 0;
        if (!ReadFile(file, buffer.data(), want, &got, nullptr) || got != want ||
            !digest->update(std::string_view(buffer.data(), got))) {
            return false;
        }
        remaining -= got;
    }
    return digest->finish_hex() == sha256;
}

bool is_program_name(const std::wstring& name) {
    return name.size() >= 4 &&
           CompareStringOrdinal(name.c_str() + name.size() - 4, 4, L".exe", 4, TRUE) == CSTR_EQUAL;
}

PreSaveCheck verify_before_save(const std::wstring& temporary_path, const std::wstring& target_name,
                                const FileStamp& stamp, std::uint64_t size, const std::string& sha256,
                                const std::atomic<bool>& cancelled, const official229::OfficialMatcher& matcher,
                                const std::function<std::uint64_t()>& unix_now) {
    if (cancelled.load() || !is_program_name(target_name) || !matcher || !unix_now) return {};
    const auto identity = official229::make_file_identity(size, sha256);
    if (!identity) return {};
    PreSaveCheck check;
    check.handle.reset(CreateFileW(temporary_path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    const auto stamp_size = (static_cast<std::uint64_t>(stamp.info.nFileSizeHigh) << 32) | stamp.info.nFileSizeLow;
    // A zone stream written by someone else: the file is not as received.
    if (!check.handle || !stamp.matches(check.handle.get()) || !zone_identifier_ok(temporary_path) ||
        stamp_size != size) {
        return {};
    }
    auto match = matcher(*identity, cancelled);
    if (!match || cancelled.load() || match->bytes != size || match->sha256 != identity->sha256 ||
        unix_now() >= match->expires_at || !stamp.matches(check.handle.get())) {
        return {};
    }
    if (!hashes_to(check.handle.get(), size, identity->sha256, cancelled) || cancelled.load() || !stamp.matches(check.handle.get()) ||
        !zone_identifier_ok(temporary_path) || unix_now() >= match->expires_at) {
        return {};
    }
    check.match = std::move(match);
    return check;
}

}  // namespace qor::direct::files
