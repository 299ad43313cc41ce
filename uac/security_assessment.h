// The two decisions every protected path of the host rests on, as pure
// functions of an object's owner, DACL bytes and descriptor control:
//
//  1. assess(): may anyone but a trusted principal change this object? Used
//     for the installation folders and image, the reboot records and run
//     folder, and the objects the resume checks pin. The callers differ only
//     in their TrustPolicy (which owners and writers are trusted, whether the
//     DACL must be protected and pass IsValidAcl) and in how they report the
//     TrustVerdict's cause.
//  2. acls_equal() and the match_* functions: is this DACL exactly the one we
//     created? Used for the diagnostics record file, the update engine's
//     private and admin-only folders and a DACL copied onto a replacement.
//
// The Windows layer reads the descriptor (GetSecurityInfo) and copies the
// owner SID and the DACL bytes into an sd::SecurityDescriptor; everything
// else happens here. An absent owner or DACL, and ACL bytes that cannot be
// walked, always refuse: the checks fail closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "uac/security_descriptor.h"

namespace qor::uac::sd {

// Rights that let a principal change an object or what it contains: GENERIC_ALL,
// GENERIC_WRITE, WRITE_OWNER, WRITE_DAC, DELETE, FILE_WRITE_ATTRIBUTES,
// FILE_DELETE_CHILD, FILE_WRITE_EA, FILE_APPEND_DATA (FILE_ADD_SUBDIRECTORY)
// and FILE_WRITE_DATA (FILE_ADD_FILE).
inline constexpr std::uint32_t kWriteRights = 0x500D0156;

// Principals a policy may trust, as bits of a PrincipalSet.
inline constexpr unsigned kLocalSystem = 1;
inline constexpr unsigned kAdministrators = 2;
inline constexpr unsigned kTrustedInstaller = 4;
using PrincipalSet = unsigned;
bool is_in(PrincipalSet set, const Sid& sid);

struct TrustPolicy {
    PrincipalSet trusted_owners;
    // Principals whose allow entries may grant write rights.
    PrincipalSet trusted_writers;
    // The DACL must pass IsValidAcl before its entries are read.
    bool require_valid_acl;
    // SE_DACL_PROTECTED must be set: no entry can be inherited from a parent
    // that someone else controls.
    bool require_protected_dacl;
};

// The installation's folders and image (Windows' own Program Files folder is
// owned by TrustedInstaller).
inline constexpr TrustPolicy kInstallationPolicy{kLocalSystem | kAdministrators | kTrustedInstaller,
                                                 kLocalSystem | kAdministrators | kTrustedInstaller, false, false};
// The reboot records and the portable run folder, which the host creates
// itself with protected DACLs: TrustedInstaller has no business there.
inline constexpr TrustPolicy kHostCreatedObjectPolicy{kLocalSystem | kAdministrators, kLocalSystem | kAdministrators,
                                                      false, true};
// Objects the resume checks pin (folders of Windows and of the installation).
inline constexpr TrustPolicy kPinnedObjectPolicy{kLocalSystem | kAdministrators | kTrustedInstaller,
                                                 kLocalSystem | kAdministrators | kTrustedInstaller, true, false};

enum class TrustCause : std::uint8_t {
    trusted,
    owner_missing,       // no owner, or an owner SID that does not parse
    owner_untrusted,
    dacl_missing,        // no DACL or a null DACL: full access for everyone
    dacl_invalid,        // IsValidAcl would refuse it (only with require_valid_acl)
    dacl_not_protected,  // only with require_protected_dacl
    ace_unreadable,      // the entry at ace_index cannot be found (GetAce would fail)
    ace_grants_write,    // the allow entry at ace_index gives an untrusted principal a write right
    ace_type_refused,    // the entry at ace_index is neither a plain allow nor a plain deny entry
};

struct TrustVerdict {
    TrustCause cause = TrustCause::trusted;
    std::size_t ace_index = 0;  // for the ace_* causes

    bool trusted() const noexcept { return cause == TrustCause::trusted; }
    friend bool operator==(const TrustVerdict&, const TrustVerdict&) = default;
};

// Checks, in this order: the owner is present and trusted; the DACL is
// present (valid and protected where the policy asks); then every entry in
// order: inherit-only entries are skipped (they do not apply to the object
// itself), deny entries pass, an allow entry passes when its mask has no bit
// of kWriteRights or its SID is a trusted writer; any other entry type
// (object, callback, ...) refuses. An empty DACL passes: nobody is allowed
// anything. The mask is taken as stored, generic bits included.
TrustVerdict assess(const std::optional<Sid>& owner, std::optional<std::span<const std::uint8_t>> dacl,
                    std::uint16_t control, const TrustPolicy& policy);
TrustVerdict assess(const SecurityDescriptor& descriptor, const TrustPolicy& policy);
std::string_view trust_cause_name(TrustCause cause);

// How two DACLs are compared entry by entry, byte for byte.
enum class AceOrder : std::uint8_t {
    as_listed,
    any,                   // as multisets: order does not matter
    any_when_all_allowed,  // order matters as soon as either list has a non-allow entry
};
struct AclComparison {
    // Clear INHERITED_ACE in both before comparing.
    bool ignore_inherited_flag;
    AceOrder order;
};
// The entries we create, each exactly once in any order; an inherited copy
// of an entry is a different entry.
inline constexpr AclComparison kSameEntries{false, AceOrder::any};
// The update engine's comparison of a folder's or a copied file's DACL with
// the expected one.
inline constexpr AclComparison kSameDaclIgnoringInheritance{true, AceOrder::any_when_all_allowed};

// Two absent DACLs are equal; an absent one never equals a present one;
// unreadable lists are never equal.
bool acls_equal(std::optional<std::span<const std::uint8_t>> actual,
                std::optional<std::span<const std::uint8_t>> expected, AclComparison comparison);

enum class AclMatch : std::uint8_t {
    matches,
    descriptor_untrusted,  // the owner/DACL protection test refused first
    dacl_missing,
    dacl_not_protected,
    owner_refused,
    user_refused,  // the user SID is LocalSystem or Administrators
    entries_differ,
};
std::string_view acl_match_name(AclMatch match);

// The expected descriptors, as the creating code writes them.
std::string diagnostics_file_sddl(std::string_view user_sid);  // "O:BAG:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;GR;;;<user>)"
std::string private_folder_sddl(std::string_view user_sid);    // "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;<user>)"
inline constexpr std::string_view kAdminOnlyFolderSddl = "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// The reboot diagnostics file: passes the host-created-object test, and its
// DACL holds exactly SY full access, BA full access and the user with
// FILE_GENERIC_READ (the GR it was created with, as Windows stores it), each
// once, in any order, none inherited or inheritable.
AclMatch match_diagnostics_file_acl(const SecurityDescriptor& descriptor, const Sid& user);

// An update private folder of the user: a present, protected DACL; the user
// is neither LocalSystem nor Administrators; the owner is the user or
// Administrators; the DACL holds exactly three entries, allow OI|CI full
// access (0x1F01FF) for SY, BA and the user, each once, in any order.
AclMatch match_private_folder_acl(const SecurityDescriptor& descriptor, const Sid& user);

// The update engine's admin-only folder: a protected DACL equal to
// kAdminOnlyFolderSddl (inherited flags ignored, order free).
AclMatch match_admin_only_folder_acl(const SecurityDescriptor& descriptor);

// A DACL copied onto a replacement file: present and protected, and equal to
// the source's (inherited flags ignored, order free for allow-only lists).
AclMatch match_copied_dacl(const SecurityDescriptor& target, std::optional<std::span<const std::uint8_t>> source_dacl);

}  // namespace qor::uac::sd
