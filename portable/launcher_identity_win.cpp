#include "portable/launcher_identity.h"

#include <windows.h>
#include <bcrypt.h>

#include <array>
#include <cstdint>
#include <vector>

#include "foundation/unique_handle.h"
#include "portable/launcher_failure.h"
#include "portable/system_bcrypt.h"
#include "update/update_files_win.h"

namespace {

// An integrity SID's last sub-authority; high integrity is 0x3000.
constexpr DWORD high_integrity_rid = 0x3000;
constexpr DWORD max_token_info_size = 65536;

bool token_is_elevated(HANDLE token) {
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) &&
           elevation.TokenIsElevated != 0;
}

bool is_administrators_member() {
    std::array<std::uint8_t, SECURITY_MAX_SID_SIZE> sid{};
    DWORD sid_size = static_cast<DWORD>(sid.size());
    if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sid.data(), &sid_size)) return false;
    // CheckTokenMembership needs an impersonation token; NULL means the
    // caller's effective token, which is the process token here (the
    // launcher never impersonates). A primary token from OpenProcessToken
    // would be refused on Windows.
    BOOL member = FALSE;
    return CheckTokenMembership(nullptr, sid.data(), &member) && member;
}

bool has_high_integrity(HANDLE token) {
    DWORD size = 0;
    GetTokenInformation(token, TokenIntegrityLevel, nullptr, 0, &size);
    if (size < 1 || size > max_token_info_size) return false;
    std::vector<std::uint8_t> buffer(size, 0);
    if (!GetTokenInformation(token, TokenIntegrityLevel, buffer.data(), size, &size)) return false;
    PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data())->Label.Sid;
    if (!sid || !IsValidSid(sid)) return false;
    const UCHAR count = *GetSidSubAuthorityCount(sid);
    if (count < 1) return false;
    return *GetSidSubAuthority(sid, count - 1u) >= high_integrity_rid;
}

}  // namespace

bool is_elevated_admin() noexcept {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    qor::UniqueKernelHandle token(raw);
    return token_is_elevated(token.get()) && is_administrators_member() && has_high_integrity(token.get());
}

std::wstring random_token() {
    std::array<std::uint8_t, 16> bytes{};
    const SystemBcrypt* cng = system_bcrypt();
    if (!cng || !BCRYPT_SUCCESS(cng->gen_random(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
        throw_failure(L"임시 실행 식별자를 만들지 못했습니다.", 31);
    }
    static constexpr wchar_t hex[] = L"0123456789abcdef";
    std::wstring token;
    token.reserve(32);
    for (auto byte : bytes) {
        token.push_back(hex[byte >> 4]);
        token.push_back(hex[byte & 0x0F]);
    }
    SecureZeroMemory(bytes.data(), bytes.size());
    return token;
}

const std::string& launcher_version() noexcept {
    static const std::string version = [] {
        try {
            return vlupdate::core220::own_program_version();
        } catch (...) {
            return std::string();
        }
    }();
    return version;
}
