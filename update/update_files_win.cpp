#include "update/update_files_win.h"

#include <bcrypt.h>
#include <winver.h>

#include <algorithm>
#include <stdexcept>

#include "foundation/utilities.h"
#include "update/executable_image.h"
#include "update/strict_json.h"
#include "update/last_error_win.h"
#include "update/update_failure.h"
#include "update/update_roles.h"
#include "update/update_text.h"

namespace vlupdate::core220 {

namespace {

using native220::Failure;

constexpr DWORD kBlock = 65536;
// hash_file reads program files only; the largest a manifest names.
constexpr ULONGLONG kHashLimit = 67108864;
constexpr DWORD kPathBuffer = 32768;

BY_HANDLE_FILE_INFORMATION file_information(HANDLE object) {
    BY_HANDLE_FILE_INFORMATION info{};
    check_win32(::GetFileInformationByHandle(object, &info));
    return info;
}

// A regular file with one link at exactly `path`.
void require_plain_file_at(HANDLE file, const std::wstring& path) {
    const BY_HANDLE_FILE_INFORMATION info = file_information(file);
    require((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                info.nNumberOfLinks == 1 && same_name(final_path_of_handle(file), path),
            13);
}

std::uint64_t file_size(HANDLE file) {
    LARGE_INTEGER size{};
    check_win32(::GetFileSizeEx(file, &size));
    return static_cast<std::uint64_t>(size.QuadPart);
}

void rewind(HANDLE file) {
    LARGE_INTEGER zero{};
    check_win32(::SetFilePointerEx(file, zero, nullptr, FILE_BEGIN));
}

void write_all(HANDLE file, const void* bytes, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::size_t done = 0;
    while (done < size) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size - done, kBlock));
        DWORD written = 0;
        check_win32(::WriteFile(file, p + done, piece, &written, nullptr));
        require(written != 0, 13);
        done += written;
    }
}

// An incremental SHA-256 over CNG.
class Sha256 {
public:
    Sha256() {
        require_text(BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(algorithm_.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0)),
                     kValidationFailed);
        DWORD length = 0;
        ULONG got = 0;
        require_text(BCRYPT_SUCCESS(::BCryptGetProperty(algorithm_.get(), BCRYPT_OBJECT_LENGTH,
                                                        reinterpret_cast<PUCHAR>(&length), sizeof(length), &got, 0)) &&
                         got == sizeof(length) && length >= 1 && length <= 1048576,
                     kValidationFailed);
        object_.resize(length);
        require_text(BCRYPT_SUCCESS(::BCryptCreateHash(algorithm_.get(), hash_.put(), object_.data(), length, nullptr,
                                                       0, 0)),
                     kValidationFailed);
    }
    void add(const void* bytes, std::size_t size) {
        require_text(size <= 0xFFFFFFFFu, kValidationFailed);
        if (size == 0) return;
        require_text(BCRYPT_SUCCESS(::BCryptHashData(hash_.get(), static_cast<PUCHAR>(const_cast<void*>(bytes)),
                                                     static_cast<ULONG>(size), 0)),
                     kValidationFailed);
    }
    std::vector<std::uint8_t> finish() {
        std::vector<std::uint8_t> digest(32);
        require_text(BCRYPT_SUCCESS(::BCryptFinishHash(hash_.get(), digest.data(), 32, 0)), kValidationFailed);
        return digest;
    }

private:
    qor::UniqueAlgorithm algorithm_;
    std::vector<UCHAR> object_;  // the hash object lives here: declared before the handle
    qor::UniqueHash hash_;
};

}  // namespace

bool same_name(std::wstring_view a, std::wstring_view b) noexcept { return qor::same_windows_name(a, b); }

std::wstring final_path_of_handle(HANDLE object) {
    std::wstring buffer(kPathBuffer, L'\0');
    const DWORD length =
        ::GetFinalPathNameByHandleW(object, buffer.data(), kPathBuffer, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    require_text(length >= 1 && length <= 32767, kCleanupDeferred);
    buffer.resize(length);
    require_text(buffer.rfind(L"\\\\?\\UNC\\", 0) != 0, kCleanupDeferred);
    if (buffer.rfind(L"\\\\?\\", 0) == 0) buffer.erase(0, 4);
    return buffer;
}

Handle open_checked_file(const std::wstring& path, DWORD access, DWORD share) {
    Handle file(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr));
    if (!file) fail_last_error();
    require_plain_file_at(file.get(), path);
    return file;
}

void verify_file_handle(HANDLE file, const std::wstring& path, std::string_view sha256_hex) {
    require_plain_file_at(file, path);
    require(hash_file(file) == sha256_hex, 13);
}

bool same_file(HANDLE a, HANDLE b) {
    const BY_HANDLE_FILE_INFORMATION x = file_information(a);
    const BY_HANDLE_FILE_INFORMATION y = file_information(b);
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

FileIdentity identity_of(HANDLE file) {
    const BY_HANDLE_FILE_INFORMATION info = file_information(file);
    return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

std::vector<std::uint8_t> sha256(const void* bytes, std::size_t size) {
    Sha256 hash;
    hash.add(bytes, size);
    return hash.finish();
}

std::string hash_file(HANDLE file) {
    const std::uint64_t size = file_size(file);
    require(size <= kHashLimit, 13);
    rewind(file);
    Sha256 hash;
    std::vector<std::uint8_t> buffer(kBlock);
    std::uint64_t done = 0;
    while (done < size) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(size - done, kBlock));
        check_win32(::ReadFile(file, buffer.data(), want, &got, nullptr));
        require(got != 0, 13);
        hash.add(buffer.data(), got);
        done += got;
    }
    return to_hex(hash.finish());
}

std::string hash_path(const std::wstring& path) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) fail_last_error();
    return hash_file(file.get());
}

bool file_has_hash(const std::wstring& path, std::string_view sha256_hex) noexcept {
    try {
        return hash_path(path) == sha256_hex;
    } catch (...) {
        // A file that cannot be read does not have the digest.
        return false;
    }
}

Handle copy_to_new_file(HANDLE source, const std::wstring& destination, DWORD extra_access) {
    Handle target(::CreateFileW(destination.c_str(), GENERIC_READ | GENERIC_WRITE | extra_access, FILE_SHARE_READ,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!target) fail_last_error();
    require_plain_file_at(target.get(), destination);
    rewind(source);
    std::vector<std::uint8_t> buffer(kBlock);
    for (;;) {
        DWORD got = 0;
        check_win32(::ReadFile(source, buffer.data(), kBlock, &got, nullptr));
        if (got == 0) break;
        write_all(target.get(), buffer.data(), got);
    }
    check_win32(::FlushFileBuffers(target.get()));
    return target;
}

void delete_on_close(HANDLE object) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    check_win32(::SetFileInformationByHandle(object, FileDispositionInfo, &disposition, sizeof(disposition)));
}

void delete_file_checked(const std::wstring& path, std::string_view expected_sha256) {
    if (path_absent(path)) return;
    Handle file = open_checked_file(path, GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (!expected_sha256.empty()) require(hash_file(file.get()) == expected_sha256, 13);
    delete_on_close(file.get());
}

void delete_held_file(Handle& held, const std::wstring& path, std::string_view expected_sha256) {
    require(held.valid(), 13);
    const FileIdentity identity = identity_of(held.get());
    held.reset();
    Handle file = open_checked_file(path, GENERIC_READ | DELETE, FILE_SHARE_READ);
    require(identity_of(file.get()) == identity && hash_file(file.get()) == expected_sha256, 13);
    delete_on_close(file.get());
}

bool path_absent(const std::wstring& path) noexcept {
    if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return false;
    return ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

std::vector<std::wstring> list_folder(const std::wstring& folder, const std::vector<std::wstring>& allowed) {
    WIN32_FIND_DATAW entry{};
    qor::UniqueFind find(::FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (!find) fail_last_error();
    std::vector<std::wstring> names;
    do {
        const std::wstring_view name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        require((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                    std::find(allowed.begin(), allowed.end(), name) != allowed.end(),
                13);
        names.emplace_back(name);
    } while (::FindNextFileW(find.get(), &entry));
    const DWORD error = ::GetLastError();
    if (error != ERROR_NO_MORE_FILES) throw Failure(static_cast<int>(error));
    std::sort(names.begin(), names.end());
    return names;
}

void write_new_file(const std::wstring& path, const void* bytes, std::size_t size) {
    Handle file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) fail_last_error();
    write_all(file.get(), bytes, size);
    check_win32(::FlushFileBuffers(file.get()));
}

void write_file_atomic(const std::wstring& target, std::string_view bytes) {
    const std::wstring temporary = std::wstring(parent_of(target)) + L"\\result-" + random_nonce() + L".tmp";
    {
        Handle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file) fail_last_error();
        try {
            write_all(file.get(), bytes.data(), bytes.size());
            check_win32(::FlushFileBuffers(file.get()));
        } catch (...) {
            // Ours, still open: it goes with its handle. A leftover
            // temporary file would keep its folder from being removed.
            FILE_DISPOSITION_INFO disposition{};
            disposition.DeleteFile = TRUE;
            ::SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition, sizeof(disposition));
            throw;
        }
    }
    if (!::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD error = ::GetLastError();
        ::DeleteFileW(temporary.c_str());
        throw Failure(static_cast<int>(error));
    }
}

std::string read_bounded_file(const std::wstring& path, std::size_t limit) {
    Handle file = open_checked_file(path, GENERIC_READ, FILE_SHARE_READ);
    const std::uint64_t size = file_size(file.get());
    require(size <= limit, 13);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD got = 0;
        check_win32(::ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &got, nullptr));
        require(got != 0, 13);
        done += got;
    }
    return bytes;
}

std::string read_small_file(const std::wstring& path, std::size_t limit) {
    const auto refuse_unless = [](bool ok) { require_text(ok, kValidationFailed); };
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    refuse_unless(attributes != INVALID_FILE_ATTRIBUTES &&
                  (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0);
    Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    refuse_unless(file.valid());
    BY_HANDLE_FILE_INFORMATION info{};
    refuse_unless(::GetFileInformationByHandle(file.get(), &info) && info.nNumberOfLinks == 1 &&
                  info.nFileSizeHigh == 0 && info.nFileSizeLow <= limit);
    std::string bytes(info.nFileSizeLow, '\0');
    DWORD got = 0;
    refuse_unless(::ReadFile(file.get(), bytes.data(), info.nFileSizeLow, &got, nullptr) && got == info.nFileSizeLow);
    return bytes;
}

std::wstring random_nonce() {
    std::uint8_t bytes[16];
    require_text(BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes, sizeof(bytes), BCRYPT_USE_SYSTEM_PREFERRED_RNG)),
                 kValidationFailed);
    return from_utf8(to_hex(bytes, sizeof(bytes)));
}

std::int64_t unix_time_now() noexcept {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const std::uint64_t ticks = static_cast<std::uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
    return static_cast<std::int64_t>((ticks - 116444736000000000ULL) / 10000000ULL);
}

void check_local_path(const std::wstring& path) {
    check_local_path_form(path);
    const wchar_t root[] = {path[0], L':', L'\\', L'\0'};
    const UINT type = ::GetDriveTypeW(root);
    require_text(type == DRIVE_REMOVABLE || type == DRIVE_FIXED || type == DRIVE_RAMDISK, kCleanupDeferred);
}

void check_file_version(const std::wstring& path, const VerifiedManifest& manifest) {
    Handle file = open_checked_file(path, GENERIC_READ, FILE_SHARE_READ);
    require(file_size(file.get()) == manifest.bytes, 13);
    require(hash_file(file.get()) == manifest.sha256, 13);
    const std::string bytes = read_small_file(path, static_cast<std::size_t>(manifest.bytes));
    require_executable_image(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());

    DWORD ignored = 0;
    const DWORD info_size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (info_size == 0 || info_size > 1048576) fail_last_error();
    std::vector<std::uint8_t> info(info_size);
    check_win32(::GetFileVersionInfoW(path.c_str(), 0, info_size, info.data()));
    void* block = nullptr;
    UINT block_size = 0;
    require(::VerQueryValueW(info.data(), L"\\", &block, &block_size) != 0, 13);
    check_fixed_file_version(static_cast<const std::uint8_t*>(block), block_size, manifest.version);
}

std::string own_program_version() {
    HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
    if (!found) fail_last_error();
    const DWORD size = ::SizeofResource(nullptr, found);
    HGLOBAL loaded = ::LoadResource(nullptr, found);
    if (!loaded) fail_last_error();
    const void* data = ::LockResource(loaded);
    require(data != nullptr && size != 0, 13);
    return version_text(resource_file_version(static_cast<const std::uint8_t*>(data), size));
}

UpdatePlan load_plan(const std::wstring& staging_folder, std::string_view role) {
    const std::string bytes = read_bounded_file(staging_folder + L"\\plan.json", kPlanLimit);
    const nlohmann::json value = strict220(bytes, kPlanLimit);
    UpdatePlan plan = parse_plan(value, file_name_of(staging_folder), role);
    check_local_path(plan.target);
    return plan;
}

}  // namespace vlupdate::core220
