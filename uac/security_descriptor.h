// Security identifiers, access-control lists and the parts of a security
// descriptor that the trust checks read, in Windows' own binary layout but
// without windows.h: the Windows layer copies an object's owner SID and DACL
// bytes out of GetSecurityInfo's answer, and everything that decides what
// they mean (security_assessment.h) works on these values, so it runs and is
// tested on any machine. Test descriptors come from SDDL (sddl.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qor::uac::sd {

// Access-mask bits the checks name.
inline constexpr std::uint32_t kGenericRead = 0x80000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;
inline constexpr std::uint32_t kGenericExecute = 0x20000000;
inline constexpr std::uint32_t kGenericAll = 0x10000000;
inline constexpr std::uint32_t kFileAllAccess = 0x001F01FF;
inline constexpr std::uint32_t kFileGenericRead = 0x00120089;
inline constexpr std::uint32_t kFileGenericWrite = 0x00120116;
inline constexpr std::uint32_t kFileGenericExecute = 0x001200A0;

// ACE types (the AceType byte).
inline constexpr std::uint8_t kAccessAllowed = 0;
inline constexpr std::uint8_t kAccessDenied = 1;
inline constexpr std::uint8_t kSystemAudit = 2;
inline constexpr std::uint8_t kAccessAllowedObject = 5;
inline constexpr std::uint8_t kAccessDeniedObject = 6;
inline constexpr std::uint8_t kAccessAllowedCallback = 9;
inline constexpr std::uint8_t kAccessDeniedCallback = 10;

// ACE flags (the AceFlags byte).
inline constexpr std::uint8_t kObjectInherit = 0x01;
inline constexpr std::uint8_t kContainerInherit = 0x02;
inline constexpr std::uint8_t kNoPropagateInherit = 0x04;
inline constexpr std::uint8_t kInheritOnly = 0x08;
inline constexpr std::uint8_t kInherited = 0x10;
inline constexpr std::uint8_t kInheritanceFlags = 0x1F;

// Security-descriptor control bits.
inline constexpr std::uint16_t kDaclPresent = 0x0004;
inline constexpr std::uint16_t kDaclAutoInheritRequired = 0x0100;
inline constexpr std::uint16_t kDaclAutoInherited = 0x0400;
inline constexpr std::uint16_t kDaclProtected = 0x1000;
inline constexpr std::uint16_t kSelfRelative = 0x8000;

// A SID: revision 1, a 48-bit identifier authority and 0..15 sub-authorities.
struct Sid {
    std::uint64_t authority = 0;
    std::vector<std::uint32_t> sub_authorities;

    friend bool operator==(const Sid&, const Sid&) = default;

    // The binary form (8 + 4 * count bytes), as GetLengthSid counts it.
    std::vector<std::uint8_t> bytes() const;
    // "S-1-5-18"; the authority in hexadecimal above 2^32, as Windows writes it.
    std::string text() const;
};

inline constexpr std::size_t kMaxSubAuthorities = 15;

// "S-1-..." in decimal (or 0x-hexadecimal authority); nothing for anything else.
std::optional<Sid> parse_sid_text(std::string_view text);
// The binary form at the start of bytes; *size receives its length.
std::optional<Sid> parse_sid_bytes(std::span<const std::uint8_t> bytes, std::size_t* size = nullptr);

// The principals the trust checks know by name.
const Sid& local_system_sid();        // S-1-5-18, "SY"
const Sid& administrators_sid();      // S-1-5-32-544, "BA"
const Sid& trusted_installer_sid();   // the TrustedInstaller service SID
bool is_local_system(const Sid& sid);
bool is_administrators(const Sid& sid);
bool is_trusted_installer(const Sid& sid);

// One entry as found in an ACL. The mask is at offset 4 in every entry type
// the checks meet; the SID is read for the plain, object and callback
// allow/deny types and absent for others or when it does not parse.
struct Ace {
    std::uint8_t type = 0;
    std::uint8_t flags = 0;
    std::uint32_t mask = 0;
    std::optional<Sid> sid;
    std::vector<std::uint8_t> bytes;  // the whole entry, AceSize bytes
};

// An ACL walked the way GetAce walks it: the 8-byte header, then AceCount
// entries each found by the previous entry's AceSize. Reading stops at the
// first entry that does not fit; unreadable_index then names it.
struct AclEntries {
    std::uint8_t revision = 0;
    std::vector<Ace> aces;
    std::optional<std::size_t> unreadable_index;  // also set (to 0) for a bad header
};
AclEntries read_acl(std::span<const std::uint8_t> acl);

// What IsValidAcl checks: revision 2..4 (object entries need 4), a size of at
// least 8 that is a multiple of 4 and fits the bytes, every entry inside that
// size with a 4-aligned size of at least 4, a well-formed SID filling the
// entry of every allow, deny and audit type.
bool is_valid_acl(std::span<const std::uint8_t> acl);

// Builds ACL bytes entry by entry (tests, expected lists, SDDL).
class AclBuilder {
public:
    // A plain allow, deny or audit entry: header, mask, SID.
    AclBuilder& add(std::uint8_t type, std::uint8_t flags, std::uint32_t mask, const Sid& sid);
    // An object entry; each GUID is 16 bytes in binary order when present.
    AclBuilder& add_object(std::uint8_t type, std::uint8_t flags, std::uint32_t mask,
                           const std::optional<std::vector<std::uint8_t>>& object_type,
                           const std::optional<std::vector<std::uint8_t>>& inherited_object_type, const Sid& sid);
    // A callback entry: header, mask, SID, then application data (padded to 4).
    AclBuilder& add_callback(std::uint8_t type, std::uint8_t flags, std::uint32_t mask, const Sid& sid,
                             std::span<const std::uint8_t> application_data);
    // Any entry bytes as given (its AceSize must already be right).
    AclBuilder& add_raw(std::vector<std::uint8_t> ace);
    // Nothing when an entry or the list exceeds the 16-bit sizes of the format.
    std::optional<std::vector<std::uint8_t>> build() const;

private:
    std::vector<std::vector<std::uint8_t>> aces_;
    bool has_object_entries_ = false;
};

// How generic rights map to an object class's own rights (GENERIC_MAPPING).
struct GenericMapping {
    std::uint32_t read;
    std::uint32_t write;
    std::uint32_t execute;
    std::uint32_t all;
};
inline constexpr GenericMapping kFileGenericMapping{kFileGenericRead, kFileGenericWrite, kFileGenericExecute,
                                                    kFileAllAccess};
// The mask with its generic bits replaced by the mapped rights.
std::uint32_t map_generic(std::uint32_t mask, const GenericMapping& mapping);
// The ACL as Windows stores it when the list is assigned to an object: the
// generic bits of every entry that applies to the object itself (not
// inherit-only) are mapped; entries that do not parse are copied unchanged.
std::vector<std::uint8_t> map_generic_acl(std::span<const std::uint8_t> acl, const GenericMapping& mapping);

// The owner, group and DACL of an object. An absent DACL is a null DACL
// (or none at all): full access for everyone.
struct SecurityDescriptor {
    std::uint16_t control = kSelfRelative;
    std::optional<Sid> owner;
    std::optional<Sid> group;
    std::optional<std::vector<std::uint8_t>> dacl;

    std::optional<std::span<const std::uint8_t>> dacl_view() const;
};

}  // namespace qor::uac::sd
