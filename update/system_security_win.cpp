#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <span>

#include "foundation/unique_handle.h"
#include "update/update_failure.h"
#include "update/update_process_win.h"
#include "update/update_security_win.h"

namespace vlupdate::core220 {

namespace {

using native220::Failure;
namespace sd = qor::uac::sd;

class SystemSecurity final : public SecurityAccess {
public:
    DWORD create_folder(const std::wstring& path, const std::wstring& sddl) const override {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                     nullptr)) {
            return ::GetLastError();
        }
        qor::UniqueLocal owner(descriptor);
        SECURITY_ATTRIBUTES attributes{sizeof(attributes), descriptor, FALSE};
        return ::CreateDirectoryW(path.c_str(), &attributes) ? ERROR_SUCCESS : ::GetLastError();
    }

    sd::SecurityDescriptor read(HANDLE object) const override {
        PSID owner = nullptr;
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        const DWORD error = ::GetSecurityInfo(object, SE_FILE_OBJECT,
                                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                              &dacl, nullptr, &descriptor);
        if (error != ERROR_SUCCESS) throw Failure(static_cast<int>(error));
        qor::UniqueLocal descriptor_owner(descriptor);
        sd::SecurityDescriptor result;
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        if (!::GetSecurityDescriptorControl(descriptor, &control, &revision)) {
            throw Failure(static_cast<int>(::GetLastError()));
        }
        result.control = control;
        if (owner && ::IsValidSid(owner)) {
            result.owner = sd::parse_sid_bytes(
                std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(owner), ::GetLengthSid(owner)));
        }
        if (dacl) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(dacl);
            result.dacl = std::vector<std::uint8_t>(bytes, bytes + dacl->AclSize);
        }
        return result;
    }

    DWORD write_protected_dacl(HANDLE object, const std::vector<std::uint8_t>& dacl) const override {
        std::vector<std::uint8_t> copy = dacl;
        return ::SetSecurityInfo(object, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, reinterpret_cast<PACL>(copy.data()), nullptr);
    }

    bool grants(HANDLE object, HANDLE token, DWORD right) const override {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        const DWORD error = ::GetSecurityInfo(
            object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
            nullptr, nullptr, nullptr, nullptr, &descriptor);
        if (error != ERROR_SUCCESS) throw Failure(static_cast<int>(error));
        qor::UniqueLocal descriptor_owner(descriptor);
        qor::UniqueKernelHandle identification;
        if (!::DuplicateToken(token, SecurityIdentification, identification.put())) {
            throw Failure(static_cast<int>(::GetLastError()));
        }
        GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
        DWORD desired = right;
        ::MapGenericMask(&desired, &mapping);
        alignas(PRIVILEGE_SET) std::uint8_t privileges[1024];
        DWORD privileges_size = sizeof(privileges);
        DWORD granted = 0;
        BOOL status = FALSE;
        if (!::AccessCheck(descriptor, identification.get(), desired, &mapping,
                           reinterpret_cast<PPRIVILEGE_SET>(privileges), &privileges_size, &granted, &status)) {
            throw Failure(static_cast<int>(::GetLastError()));
        }
        return status && (granted & desired) != 0;
    }

    DWORD ui_access(HANDLE token) const override {
        DWORD value = 0;
        DWORD size = 0;
        if (!::GetTokenInformation(token, TokenUIAccess, &value, sizeof(value), &size)) {
            throw Failure(static_cast<int>(::GetLastError()));
        }
        return value;
    }

    bool runs_elevated(HANDLE token) const override {
        return is_token_elevated(token) || integrity_rid(token) >= 0x3000;
    }

    HRESULT local_app_data(HANDLE token, std::wstring& path) const override {
        PWSTR base = nullptr;
        const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, token, &base);
        if (SUCCEEDED(hr) && base != nullptr) path = base;
        ::CoTaskMemFree(base);
        return SUCCEEDED(hr) && base == nullptr ? E_FAIL : hr;
    }
};

}  // namespace

const SecurityAccess& system_security() {
    static const SystemSecurity instance;
    return instance;
}

}  // namespace vlupdate::core220
