/*
 * Moves owners and DACLs between open Windows objects and the project's own descriptor type.
 * Reading asks GetSecurityInfo for both, then copy_security_descriptor() copies the list's bytes
 * and passes the owner through copy_sid(). Assigning goes the other way, from SDDL text through
 * Windows' own conversion to SetSecurityInfo. The reader has no fields, so the single instance
 * that system_security_reader() returns carries nothing from one call to the next.
 */
#include "uac/trust_facts.h"

#include <aclapi.h>
#include <sddl.h>

#include "foundation/unique_handle.h"
#include "uac/installation.h"

namespace qor::uac {
namespace {

class SystemSecurityReader final : public SecurityReader {
public:
    bool read(HANDLE object, sd::SecurityDescriptor& out, std::uint32_t& error) override {
        PSID owner = nullptr;
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        const DWORD status = GetSecurityInfo(object, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                             &owner, nullptr, &dacl, nullptr, &descriptor);
        if (status != ERROR_SUCCESS) {
            error = status;
            return false;
        }
        // owner and dacl point into this one allocation, so the copy below has to be made while
        // the guard still holds it.
        const UniqueLocal descriptor_owner(descriptor);
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        if (!GetSecurityDescriptorControl(descriptor, &control, &revision)) {
            error = GetLastError();
            return false;
        }
        out = copy_security_descriptor(owner, dacl, control);
        return true;
    }

    std::uint32_t assign(HANDLE object, std::wstring_view sddl) override {
        // The conversion needs a terminated string, which a wstring_view does not promise.
        const std::wstring text(sddl);
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(text.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
            return GetLastError();
        }
        const UniqueLocal descriptor_owner(descriptor);
        PSID owner = nullptr;
        BOOL defaulted = FALSE;
        BOOL present = FALSE;
        PACL dacl = nullptr;
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
            !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) ||
            !GetSecurityDescriptorControl(descriptor, &control, &revision)) {
            return GetLastError();
        }
        // Only the parts the text names are written. "O:BU" sets the owner bit alone, so the
        // object keeps its DACL, while "D:P(...)" leaves the owner as it was.
        SECURITY_INFORMATION what = 0;
        if (owner) what |= OWNER_SECURITY_INFORMATION;
        if (present) {
            what |= DACL_SECURITY_INFORMATION |
                    ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                                   : UNPROTECTED_DACL_SECURITY_INFORMATION);
        }
        return SetSecurityInfo(object, SE_FILE_OBJECT, what, owner, nullptr, dacl, nullptr);
    }
};

}  // namespace

std::optional<sd::Sid> copy_sid(PSID sid) {
    // The check must come before GetLengthSid, whose result is undefined for an invalid SID.
    if (!sid || !IsValidSid(sid)) return std::nullopt;
    const DWORD length = GetLengthSid(sid);
    return sd::parse_sid_bytes(std::span(static_cast<const std::uint8_t*>(sid), length));
}

sd::SecurityDescriptor copy_security_descriptor(PSID owner, PACL dacl, SECURITY_DESCRIPTOR_CONTROL control) {
    sd::SecurityDescriptor out;
    out.control = control;
    out.owner = copy_sid(owner);
    // A null DACL marked present leaves out.dacl empty while control keeps the present bit, which
    // tells it apart from an absent one. A list without entries still yields its header bytes.
    if (dacl && (control & SE_DACL_PRESENT)) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(dacl);
        out.dacl.emplace(bytes, bytes + dacl->AclSize);
    }
    return out;
}

SecurityReader& system_security_reader() {
    static SystemSecurityReader reader;
    return reader;
}

}  // namespace qor::uac
