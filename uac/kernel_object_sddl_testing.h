// What Windows keeps on a kernel object (a pipe, a process, a token) read
// back as SDDL, for the tests that compare it with the SDDL the object was
// given (test programs only; Wine keeps these, unlike files' descriptors).
#pragma once

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <string>
#include <string_view>

#include "foundation/unique_handle.h"

namespace qor::uac::testing {

inline std::wstring kernel_object_sddl(HANDLE object, SECURITY_INFORMATION what) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, what, nullptr, nullptr, nullptr, nullptr, &descriptor) !=
        ERROR_SUCCESS) {
        return L"unreadable";
    }
    const UniqueLocal owner(descriptor);
    wchar_t* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, what, &text, nullptr)) {
        return L"unconvertible";
    }
    const UniqueLocal text_owner(text);
    return text;
}

// The same owner (or none) and the same DACL entries, as the system's own
// conversion reads both texts: the spelling may differ ("0x8" and "SW",
// hexadecimal in either case). Whether the DACL is protected is left to
// dacl_protected.
inline bool same_sddl(std::wstring_view read, std::wstring_view given) {
    PSECURITY_DESCRIPTOR descriptors[2] = {};
    const std::wstring texts[2] = {std::wstring(read), std::wstring(given)};
    for (int i = 0; i < 2; ++i) {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(texts[i].c_str(), SDDL_REVISION_1, &descriptors[i],
                                                                  nullptr)) {
            if (i == 1) LocalFree(descriptors[0]);
            return false;
        }
    }
    const UniqueLocal first(descriptors[0]);
    const UniqueLocal second(descriptors[1]);
    PSID owners[2] = {};
    PACL dacls[2] = {};
    for (int i = 0; i < 2; ++i) {
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        if (!GetSecurityDescriptorOwner(descriptors[i], &owners[i], &defaulted) ||
            !GetSecurityDescriptorDacl(descriptors[i], &present, &dacls[i], &defaulted) || !present || !dacls[i]) {
            return false;
        }
    }
    const bool same_owner = (!owners[0] && !owners[1]) || (owners[0] && owners[1] && EqualSid(owners[0], owners[1]));
    return same_owner && dacls[0]->AclSize == dacls[1]->AclSize &&
           std::memcmp(dacls[0], dacls[1], dacls[0]->AclSize) == 0;
}

inline bool dacl_protected(std::wstring_view read) { return read.find(L"D:P") != std::wstring_view::npos; }

}  // namespace qor::uac::testing
