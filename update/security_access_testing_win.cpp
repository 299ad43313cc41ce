#include "update/security_access_testing.h"

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <span>

#include "uac/sddl.h"
#include "update/update_failure.h"
#include "update/update_files_win.h"
#include "update/update_process_win.h"
#include "update/update_roles.h"
#include "update/update_security_win.h"
#include "update/update_text.h"

namespace vlupdate::testing {

namespace {

using core220::Handle;
namespace sd = qor::uac::sd;

bool g_system = false;

// VLN_TEST_SECURITY_STORE, or for a fixture started with the user's own
// environment (as the update worker starts programs) the path written in
// security-store.txt beside the program.
std::wstring store_folder() {
    wchar_t store[MAX_PATH] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"VLN_TEST_SECURITY_STORE", store, MAX_PATH);
    std::wstring folder;
    if (length != 0 && length < MAX_PATH) {
        folder = store;
    } else {
        const std::wstring beside =
            std::wstring(core220::parent_of(core220::own_program_path())) + L"\\security-store.txt";
        std::ifstream file{std::filesystem::path(beside)};
        std::string line;
        if (file && std::getline(file, line)) folder = core220::from_utf8(line);
    }
    if (folder.empty()) throw std::runtime_error("VLN_TEST_SECURITY_STORE is not set");
    ::CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// One file per object, named by the SHA-256 of its lower-case final path
// (a name that stays short for every path).
std::wstring entry_of(const std::wstring& final_path) {
    std::wstring lower = final_path;
    for (wchar_t& c : lower) c = static_cast<wchar_t>(::towlower(c));
    const std::string utf8 = core220::to_utf8(lower);
    return store_folder() + L"\\" + core220::from_utf8(core220::to_hex(core220::sha256(utf8.data(), utf8.size())));
}

void put_bytes(std::string& out, const std::vector<std::uint8_t>& bytes) {
    const auto size = static_cast<std::uint32_t>(bytes.size());
    out.append(reinterpret_cast<const char*>(&size), 4);
    out.append(bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> take_bytes(const std::string& in, std::size_t& at) {
    std::uint32_t size = 0;
    if (at + 4 > in.size()) throw std::runtime_error("security store entry cut short");
    std::memcpy(&size, in.data() + at, 4);
    at += 4;
    if (at + size > in.size()) throw std::runtime_error("security store entry cut short");
    std::vector<std::uint8_t> bytes(in.begin() + static_cast<std::ptrdiff_t>(at),
                                    in.begin() + static_cast<std::ptrdiff_t>(at + size));
    at += size;
    return bytes;
}

void save(const std::wstring& final_path, const sd::SecurityDescriptor& descriptor) {
    std::string out;
    out.append(reinterpret_cast<const char*>(&descriptor.control), 2);
    put_bytes(out, descriptor.owner ? descriptor.owner->bytes() : std::vector<std::uint8_t>{});
    out.push_back(descriptor.dacl ? 1 : 0);
    put_bytes(out, descriptor.dacl.value_or(std::vector<std::uint8_t>{}));
    std::ofstream(std::filesystem::path(entry_of(final_path)), std::ios::binary | std::ios::trunc) << out;
}

std::optional<sd::SecurityDescriptor> load(const std::wstring& final_path) {
    std::ifstream file(std::filesystem::path(entry_of(final_path)), std::ios::binary);
    if (!file) return std::nullopt;
    const std::string in((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    sd::SecurityDescriptor descriptor;
    std::size_t at = 2;
    if (in.size() < 2) return std::nullopt;
    std::memcpy(&descriptor.control, in.data(), 2);
    const std::vector<std::uint8_t> owner = take_bytes(in, at);
    if (!owner.empty()) descriptor.owner = sd::parse_sid_bytes(owner);
    const bool has_dacl = at < in.size() && in[at] == 1;
    ++at;
    std::vector<std::uint8_t> dacl = take_bytes(in, at);
    if (has_dacl) descriptor.dacl = std::move(dacl);
    return descriptor;
}

sd::SecurityDescriptor as_stored(const std::string& sddl) {
    std::optional<sd::SecurityDescriptor> descriptor = sd::parse_sddl(sddl);
    if (!descriptor) throw std::runtime_error("bad test SDDL: " + sddl);
    if (!descriptor->owner) descriptor->owner = sd::parse_sid_text(core220::to_utf8(current_user_sid()));
    if (descriptor->dacl) descriptor->dacl = sd::map_generic_acl(*descriptor->dacl, sd::kFileGenericMapping);
    return *descriptor;
}

// The object's final path, as the store names it.
std::wstring final_path_of(const std::wstring& path) {
    Handle object(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
    if (!object) throw std::runtime_error("security stand-in: cannot open " + core220::to_utf8(path));
    return core220::final_path_of_handle(object.get());
}

// The changes change_security_after_reads scheduled, by final path: the
// reads still to pass and the descriptor that follows them.
struct ScheduledChange {
    int reads_left = 0;
    sd::SecurityDescriptor descriptor;
};
std::mutex g_scheduled_mutex;
std::map<std::wstring, ScheduledChange> g_scheduled;

// Counts one read of the object at `final_path`, applying its scheduled
// change once its reads have passed.
void count_read(const std::wstring& final_path) {
    std::lock_guard lock(g_scheduled_mutex);
    const auto found = g_scheduled.find(final_path);
    if (found == g_scheduled.end()) return;
    if (found->second.reads_left-- > 0) return;
    save(final_path, found->second.descriptor);
    g_scheduled.erase(found);
}

// The access the handle was opened with (NtQueryObject's basic
// information), 0 when it cannot be read.
ACCESS_MASK granted_access(HANDLE handle) {
    struct BasicInformation {
        ULONG attributes;
        ACCESS_MASK granted_access;
        ULONG handle_count;
        ULONG pointer_count;
        ULONG reserved[10];
    } information{};
    using Query = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    ULONG size = 0;
    if (!query || query(handle, 0, &information, sizeof(information), &size) < 0) return 0;
    return information.granted_access;
}

class RecordedSecurity final : public core220::SecurityAccess {
public:
    DWORD create_folder(const std::wstring& path, const std::wstring& sddl) const override {
        if (!::CreateDirectoryW(path.c_str(), nullptr)) return ::GetLastError();
        Handle folder(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!folder) return ::GetLastError();
        save(core220::final_path_of_handle(folder.get()), as_stored(core220::to_utf8(sddl)));
        return ERROR_SUCCESS;
    }

    sd::SecurityDescriptor read(HANDLE object) const override {
        const std::wstring path = core220::final_path_of_handle(object);
        count_read(path);
        if (auto recorded = load(path)) return *recorded;
        // Nothing recorded: an owner but no DACL, which every check refuses.
        sd::SecurityDescriptor unknown;
        unknown.owner = sd::parse_sid_text(core220::to_utf8(current_user_sid()));
        return unknown;
    }

    DWORD write_protected_dacl(HANDLE object, const std::vector<std::uint8_t>& dacl) const override {
        const std::wstring path = core220::final_path_of_handle(object);
        sd::SecurityDescriptor descriptor = read(object);
        descriptor.dacl = dacl;
        descriptor.control |= sd::kDaclPresent | sd::kDaclProtected;
        save(path, descriptor);
        return ERROR_SUCCESS;
    }

    // Any allow entry that applies to the object itself and names the
    // token's user or Everyone grants its (mapped) rights; deny entries are
    // not modelled.
    bool grants(HANDLE object, HANDLE token, DWORD right) const override {
        const sd::SecurityDescriptor descriptor = read(object);
        if (!descriptor.dacl) return true;
        const std::optional<sd::Sid> user = sd::parse_sid_text(core220::to_utf8(core220::token_user_sid(token)));
        const std::optional<sd::Sid> everyone = sd::parse_sid_text("S-1-1-0");
        for (const sd::Ace& ace : sd::read_acl(*descriptor.dacl).aces) {
            if (ace.type != sd::kAccessAllowed || (ace.flags & sd::kInheritOnly) != 0 || !ace.sid) continue;
            if (*ace.sid != *user && *ace.sid != *everyone) continue;
            if ((sd::map_generic(ace.mask, sd::kFileGenericMapping) & right) != 0) return true;
        }
        return false;
    }

    // Wine answers no TokenUIAccess query; its programs never run with UI
    // access, so the flag is 0 where the query is refused.
    DWORD ui_access(HANDLE token) const override {
        DWORD value = 0;
        DWORD size = 0;
        return ::GetTokenInformation(token, TokenUIAccess, &value, sizeof(value), &size) ? value : 0;
    }

    // Wine has no user account control: every process of the session holds
    // the same full token, and a start without "runas" stands for the user's
    // own level. The elevated worker's backup (admin-only folder, the
    // user's limited token) is shown only on real Windows.
    bool runs_elevated(HANDLE) const override { return false; }

    // Wine reads the folder whatever rights the token was opened with;
    // Windows refuses a token without query and impersonation rights, and so
    // does this stand-in.
    HRESULT local_app_data(HANDLE token, std::wstring& path) const override {
        if (token && (granted_access(token) & core220::kUserFolderTokenAccess) != core220::kUserFolderTokenAccess) {
            return E_ACCESSDENIED;
        }
        return core220::system_security().local_app_data(token, path);
    }
};

}  // namespace

void use_system_security(bool system) { g_system = system; }

void assign_security(const std::wstring& path, const std::string& sddl) { save(final_path_of(path), as_stored(sddl)); }

void change_security_after_reads(const std::wstring& path, int reads, const std::string& sddl) {
    const std::wstring final_path = final_path_of(path);
    std::lock_guard lock(g_scheduled_mutex);
    g_scheduled[final_path] = ScheduledChange{reads, as_stored(sddl)};
}

std::wstring current_user_sid() {
    Handle token = core220::open_process_token(::GetCurrentProcess(), TOKEN_QUERY);
    return core220::token_user_sid(token.get());
}

}  // namespace vlupdate::testing

namespace vlupdate::core220 {

const SecurityAccess& security_access() {
    static const testing::RecordedSecurity recorded;
    return testing::g_system ? system_security() : static_cast<const SecurityAccess&>(recorded);
}

}  // namespace vlupdate::core220
