#include "host/device_credentials.h"

#include <windows.h>
#include <dpapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#include "foundation/secret_bytes.h"
#include "foundation/unique_handle.h"
#include "foundation/utilities.h"
#include "host/server_messages.h"

namespace {

constexpr std::string_view kHexAlphabet = "0123456789abcdef";
constexpr std::uint32_t kRecordMagic = 0x534E4C56;  // "VLNS"
constexpr std::uint32_t kRecordVersion = 1;
constexpr std::size_t kRecordHeader = 12;
// A DPAPI blob of a 64-byte value is a few hundred bytes; anything far larger
// is not ours.
constexpr std::size_t kProtectedReadLimit = 4096;
// Binds the blob to this use: another program of the same user that calls
// CryptUnprotectData on the file without it gets nothing.
constexpr char kEntropy[] = "VLN host device secret v1";

struct LocalBlob {
    DATA_BLOB blob{};
    ~LocalBlob() {
        if (blob.pbData) {
            qor::secure_wipe(blob.pbData, blob.cbData);
            LocalFree(blob.pbData);
        }
    }
};

DATA_BLOB entropy_blob() {
    DATA_BLOB e{};
    e.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy));
    e.cbData = sizeof kEntropy - 1;
    return e;
}

void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32(std::string_view in, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return v;
}

bool write_atomically(const std::filesystem::path& path, std::string_view bytes, SECURITY_ATTRIBUTES* security,
                      bool replace_existing) {
    std::wstring temporary;
    try {
        temporary = path.wstring() + L"." + qor::utf8_to_utf16(qor::random_string(16, kHexAlphabet)) + L".tmp";
    } catch (...) {
        return false;
    }
    if (bytes.size() > MAXDWORD) return false;
    {
        qor::UniqueKernelHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, security, CREATE_NEW,
                                                 FILE_FLAG_WRITE_THROUGH | FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return false;
        DWORD written = 0;
        const BOOL wrote =
            WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        if (!wrote || written != bytes.size() || !FlushFileBuffers(file.get())) {
            file.reset();
            DeleteFileW(temporary.c_str());
            return false;
        }
    }
    DWORD flags = MOVEFILE_WRITE_THROUGH;
    if (replace_existing) flags |= MOVEFILE_REPLACE_EXISTING;
    if (!MoveFileExW(temporary.c_str(), path.c_str(), flags)) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::filesystem::path credential_folder() {
    PWSTR known = nullptr;
    const HRESULT hr = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &known);
    if (FAILED(hr) || known == nullptr) {
        CoTaskMemFree(known);
        return {};
    }
    std::filesystem::path folder(known);
    CoTaskMemFree(known);
    if (folder.empty() || !folder.is_absolute()) return {};
    folder /= L"VLN Remote Support";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) return {};
    return folder;
}

CredentialFileRead read_credential_file(const std::filesystem::path& path, std::size_t limit) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    const std::filesystem::file_type type = status.type();
    if (type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::none) {
        return {CredentialFileRead::Status::absent, {}};
    }
    if (ec || type != std::filesystem::file_type::regular) return {CredentialFileRead::Status::unusable, {}};

    std::ifstream in(path, std::ios::binary);
    if (!in) return {CredentialFileRead::Status::unusable, {}};
    std::string buffer(limit + 1, '\0');
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    if (in.bad() || (in.fail() && !in.eof())) {
        qor::wipe_string(buffer);
        return {CredentialFileRead::Status::unusable, {}};
    }
    CredentialFileRead result{CredentialFileRead::Status::read, {}};
    result.bytes.assign(buffer.data(), static_cast<std::size_t>(in.gcount()));
    qor::wipe_string(buffer);
    return result;
}

bool write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    return write_atomically(path, bytes, nullptr, false);
}

std::wstring user_only_file_sddl() {
    qor::UniqueKernelHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return {};
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0 || size > 65536) return {};
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
    qor::UniqueLocal owner(text);
    // Protected: nothing inherited from the folder widens it.
    return std::wstring(L"D:P(A;;FA;;;SY)(A;;FA;;;") + text + L")";
}

bool write_protected_file_atomically(const std::filesystem::path& path, std::string_view record,
                                     bool replace_existing) {
    const std::wstring sddl = user_only_file_sddl();
    if (sddl.empty()) return false;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    qor::UniqueLocal descriptor_owner(descriptor);
    SECURITY_ATTRIBUTES security{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    return write_atomically(path, record, &security, replace_existing);
}

std::string protect_credential(std::string_view value) {
    DATA_BLOB in{static_cast<DWORD>(value.size()), reinterpret_cast<BYTE*>(const_cast<char*>(value.data()))};
    DATA_BLOB entropy = entropy_blob();
    LocalBlob out;
    if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) return {};
    std::string record;
    record.reserve(kRecordHeader + out.blob.cbData);
    put_u32(record, kRecordMagic);
    put_u32(record, kRecordVersion);
    put_u32(record, static_cast<std::uint32_t>(kRecordHeader + out.blob.cbData));
    record.append(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
    return record;
}

std::string unprotect_credential(std::string_view record) {
    if (record.size() <= kRecordHeader || record.size() > kProtectedReadLimit) return {};
    if (get_u32(record, 0) != kRecordMagic || get_u32(record, 4) != kRecordVersion ||
        get_u32(record, 8) != record.size()) {
        return {};
    }
    DATA_BLOB in{static_cast<DWORD>(record.size() - kRecordHeader),
                 reinterpret_cast<BYTE*>(const_cast<char*>(record.data() + kRecordHeader))};
    DATA_BLOB entropy = entropy_blob();
    LocalBlob out;
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out.blob)) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(out.blob.pbData), out.blob.cbData);
}

DeviceCredential load_or_create_credential(std::string& cache, const std::filesystem::path& path,
                                           CredentialStorage storage) {
    if (!cache.empty()) return {DeviceCredentialStatus::ok, cache};
    const bool protect = storage == CredentialStorage::protected_;
    // The stored value in plain form: a protected record is opened; a plain
    // secret left by an earlier build is kept and put under protection
    // (should that fail, the next start tries again).
    const auto reader = [&path, protect] {
        CredentialFileRead read = read_credential_file(path, protect ? kProtectedReadLimit : 64);
        if (read.status != CredentialFileRead::Status::read || !protect) return read;
        if (is_device_credential(read.bytes)) {
            const std::string record = protect_credential(read.bytes);
            if (!record.empty()) write_protected_file_atomically(path, record, true);
        } else {
            std::string value = unprotect_credential(read.bytes);
            qor::wipe_string(read.bytes);
            read.bytes = std::move(value);
        }
        return read;
    };
    const auto generator = [] { return qor::random_string(64, kHexAlphabet); };
    const auto writer = [&path, protect](const std::string& value) {
        if (!protect) return write_file_atomically(path, value);
        const std::string record = protect_credential(value);
        return !record.empty() && write_protected_file_atomically(path, record, false);
    };
    return check_credential_rule(cache, reader, generator, writer);
}

DeviceCredential device_credential(std::string& cache, std::wstring_view file_name, CredentialStorage storage) {
    if (!cache.empty()) return {DeviceCredentialStatus::ok, cache};
    const std::filesystem::path folder = credential_folder();
    if (folder.empty()) return {DeviceCredentialStatus::unreadable, {}};
    return load_or_create_credential(cache, folder / file_name, storage);
}

std::string device_name() {
    wchar_t buffer[16] = {};
    DWORD size = 16;
    if (GetComputerNameW(buffer, &size) && size > 0 && size < 16) {
        std::string name = qor::utf16_to_utf8(std::wstring_view(buffer, size));
        if (!name.empty()) return name;
    }
    return "고객 PC";
}
