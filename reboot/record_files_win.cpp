#include "reboot/record_files.h"

#include <dpapi.h>
#include <sddl.h>

#include <vector>

#include "foundation/secret_bytes.h"
#include "foundation/unique_handle.h"
#include "foundation/utilities.h"
#include "reboot/file_ops.h"
#include "reboot/protected_handle.h"
#include "reboot/runtime_checks.h"
#include "uac/installation.h"

namespace qor::host::reboot {

namespace {

constexpr std::uint32_t kLeaseBlobLimit = 65536;
constexpr std::uint64_t kHashedFileLimit = 32ull * 1024 * 1024;

UniqueKernelHandle open_for_reading(const std::wstring& path) {
    return UniqueKernelHandle(CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

// Creates a new file with the record descriptor, exclusively, never through
// a link. The descriptor is also given through the trust seam, which on
// Windows sets the same owner and DACL again.
UniqueKernelHandle create_protected(const std::wstring& path, uac::TrustFacts& facts) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kRecordFileSddl, SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        return {};
    }
    const UniqueLocal descriptor_owner(descriptor);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    UniqueKernelHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL |
                                                          WRITE_DAC | WRITE_OWNER,
                                        0, &attributes, CREATE_NEW,
                                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return {};
    if (const std::uint32_t error = facts.security.assign(file.get(), kRecordFileSddl)) {
        FILE_DISPOSITION_INFO gone{TRUE};
        SetFileInformationByHandle(file.get(), FileDispositionInfo, &gone, sizeof gone);
        SetLastError(error);
        return {};
    }
    return file;
}

bool write_all_and_flush(HANDLE file, const void* bytes, std::uint32_t size) {
    DWORD written = 0;
    if (!WriteFile(file, bytes, size, &written, nullptr)) return false;
    if (written != size) {
        SetLastError(ERROR_WRITE_FAULT);
        return false;
    }
    return SetEndOfFile(file) && FlushFileBuffers(file);
}

void discard(HANDLE file) {
    FILE_DISPOSITION_INFO gone{TRUE};
    SetFileInformationByHandle(file, FileDispositionInfo, &gone, sizeof gone);
}

// Reads a protected file of `min`..`max` bytes whole.
bool read_protected_whole(const std::wstring& path, std::uint64_t min, std::uint64_t max, SecretBytes& out,
                          uac::TrustFacts& facts) {
    const UniqueKernelHandle file = open_for_reading(path);
    if (!file || !is_protected_handle(file.get(), false, nullptr, facts)) return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < static_cast<LONGLONG>(min) ||
        size.QuadPart > static_cast<LONGLONG>(max)) {
        return false;
    }
    SecretBytes bytes(static_cast<std::size_t>(size.QuadPart));
    DWORD read = 0;
    if (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
        read != bytes.size()) {
        return false;
    }
    out = std::move(bytes);
    return true;
}

DATA_BLOB run_entropy(const std::wstring& run_id) {
    return {static_cast<DWORD>(run_id.size() * sizeof(wchar_t)),
            reinterpret_cast<BYTE*>(const_cast<wchar_t*>(run_id.data()))};
}

std::u16string as_u16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

RunLocation this_run() { return {uac::installation_root(), uac::portable_run_id()}; }

bool write_protected_file(const std::wstring& path, const void* bytes, std::uint32_t size, bool replace,
                          uac::TrustFacts& facts) {
    if (!replace) {
        const UniqueKernelHandle file = create_protected(path, facts);
        if (!file) return false;
        if (!is_protected_handle(file.get(), false, nullptr, facts) || !write_all_and_flush(file.get(), bytes, size)) {
            const DWORD error = GetLastError();
            discard(file.get());
            SetLastError(error);
            return false;
        }
        return true;
    }
    // The record being replaced must exist and be ours. It is rewritten in
    // place through one exclusive handle: no other writer or reader can open
    // it meanwhile, and no second file is ever made beside it, so nothing is
    // left in the run folder that the clean-ups do not know.
    const UniqueKernelHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | READ_CONTROL, 0,
                                              nullptr, OPEN_EXISTING,
                                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || !is_protected_handle(file.get(), false, nullptr, facts)) return false;
    return write_all_and_flush(file.get(), bytes, size);
}

bool delete_protected_file(const std::wstring& path, uac::TrustFacts& facts) {
    const UniqueKernelHandle file(CreateFileW(path.c_str(), GENERIC_READ | DELETE | READ_CONTROL, FILE_SHARE_READ,
                                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return GetLastError() == ERROR_FILE_NOT_FOUND;
    if (!is_protected_handle(file.get(), false, nullptr, facts)) return false;
    FILE_DISPOSITION_INFO gone{TRUE};
    return SetFileInformationByHandle(file.get(), FileDispositionInfo, &gone, sizeof gone) != FALSE;
}

bool read_origin_record(const std::wstring& path, OriginRecord& out, FileCheckFailure* failure,
                        uac::TrustFacts& facts) {
    FileCheckFailure local;
    FileCheckFailure& slot = failure ? *failure : local;
    slot = {};
    auto refuse = [&](std::uint32_t stage, std::uint32_t error) {
        slot = {stage, error};
        SetLastError(error);
        return false;
    };
    // Every call on the file goes through the process's file-operation table.
    const FileOps& ops = file_ops();
    const FileOpsHandle file(ops.CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return refuse(1, GetLastError());
    if (!is_protected_handle(file.get(), false, &slot, facts)) return refuse(slot.stage, slot.win32Error);
    LARGE_INTEGER size{};
    if (!ops.GetFileSizeEx(file.get(), &size)) return refuse(8, GetLastError());
    if (size.QuadPart != sizeof(OriginRecord)) return refuse(9, ERROR_INVALID_DATA);
    DWORD read = 0;
    if (!ops.ReadFile(file.get(), &out, sizeof out, &read, nullptr)) return refuse(10, GetLastError());
    if (read != sizeof out) return refuse(11, ERROR_HANDLE_EOF);
    return true;
}

std::string file_sha256_hex(const std::wstring& path, uac::TrustFacts& facts) {
    SecretBytes bytes;
    if (!read_protected_whole(path, 1, kHashedFileLimit, bytes, facts)) return {};
    return sha256_hex(bytes.data(), bytes.size());
}

bool write_lease(const LeaseRecord& lease, bool replace, const RunLocation& run, uac::TrustFacts& facts) {
    DATA_BLOB plain{sizeof lease, reinterpret_cast<BYTE*>(const_cast<LeaseRecord*>(&lease))};
    DATA_BLOB entropy = run_entropy(run.runId);
    DATA_BLOB sealed{};
    if (!CryptProtectData(&plain, L"VLN one-use reboot resume", &entropy, nullptr, nullptr,
                          CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &sealed)) {
        return false;
    }
    bool written = false;
    if (sealed.cbData > kLeaseBlobLimit) {
        SetLastError(ERROR_INVALID_DATA);
    } else {
        written = write_protected_file(run.file(kLeaseFileName), sealed.pbData, sealed.cbData, replace, facts);
    }
    const DWORD error = GetLastError();
    secure_wipe(sealed.pbData, sealed.cbData);
    LocalFree(sealed.pbData);
    SetLastError(written ? 0 : error);
    return written;
}

bool write_lease(const LeaseRecord& lease, bool replace) { return write_lease(lease, replace, this_run()); }

bool read_lease(LeaseRecord& out, const RunLocation& run, uac::TrustFacts& facts) {
    SecretBytes sealed;
    if (!read_protected_whole(run.file(kLeaseFileName), 1, kLeaseBlobLimit, sealed, facts)) return false;
    DATA_BLOB blob{static_cast<DWORD>(sealed.size()), sealed.data()};
    DATA_BLOB entropy = run_entropy(run.runId);
    DATA_BLOB plain{};
    if (!CryptUnprotectData(&blob, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &plain)) {
        return false;
    }
    const bool whole = plain.cbData == sizeof out;
    if (whole) std::memcpy(&out, plain.pbData, sizeof out);
    secure_wipe(plain.pbData, plain.cbData);
    LocalFree(plain.pbData);
    if (!whole || !out.valid(as_u16(run.runId))) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    const std::string digest = file_sha256_hex(run.file(runtime_files[0].data()), facts);
    if (digest.empty() || digest != record_text::text(out.hold.runtimeDigest, sizeof out.hold.runtimeDigest)) {
        SetLastError(ERROR_INVALID_DATA);
        return false;
    }
    return true;
}

bool read_lease(LeaseRecord& out) { return read_lease(out, this_run()); }

bool load_origin_record_at(const RunLocation& run, OriginRecord& out, ResumeFailure* failure,
                           uac::TrustFacts& facts) {
    auto refuse = [&](const char* reason, std::uint32_t error) {
        if (failure) *failure = {reason, error};
        SetLastError(error);
        return false;
    };
    FileCheckFailure check;
    if (!read_origin_record(run.file(kOriginFileName), out, &check, facts)) {
        switch (check.stage) {
            case 1: return refuse("resume_origin_open", check.win32Error);
            case 8:
            case 9: return refuse("resume_origin_size", check.win32Error);
            case 10:
            case 11: return refuse("resume_origin_read", check.win32Error);
            default: return refuse("resume_origin_protection", check.win32Error);
        }
    }
    if (!out.valid(as_u16(run.runId))) return refuse("resume_origin_record", ERROR_INVALID_DATA);
    return true;
}

bool load_origin_record(OriginRecord& out, ResumeFailure* failure) {
    RuntimeLocationFailure location;
    if (!check_runtime_location(&location)) {
        if (failure) *failure = {location.reason, location.win32Error};
        SetLastError(location.win32Error);
        return false;
    }
    return load_origin_record_at(this_run(), out, failure, uac::system_trust_facts());
}

}  // namespace qor::host::reboot
