#include "uac/security_assessment.h"

#include <algorithm>
#include <vector>

#include "uac/sddl.h"

namespace qor::uac::sd {
namespace {

using EntryList = std::vector<std::vector<std::uint8_t>>;

std::optional<EntryList> comparable_entries(std::span<const std::uint8_t> acl, bool ignore_inherited_flag) {
    AclEntries entries = read_acl(acl);
    if (entries.unreadable_index) return std::nullopt;
    EntryList out;
    out.reserve(entries.aces.size());
    for (Ace& ace : entries.aces) {
        if (ace.bytes.size() < 4) return std::nullopt;
        if (ignore_inherited_flag) ace.bytes[1] = static_cast<std::uint8_t>(ace.bytes[1] & ~kInherited);
        out.push_back(std::move(ace.bytes));
    }
    return out;
}

bool all_allowed(const EntryList& entries) {
    return std::all_of(entries.begin(), entries.end(),
                       [](const std::vector<std::uint8_t>& ace) { return ace[0] == kAccessAllowed; });
}

std::vector<std::uint8_t> expected_dacl(std::string_view sddl) {
    auto dacl = parse_sddl_dacl(sddl);
    return dacl ? map_generic_acl(*dacl, kFileGenericMapping) : std::vector<std::uint8_t>{};
}

}  // namespace

bool is_in(PrincipalSet set, const Sid& sid) {
    return ((set & kLocalSystem) && is_local_system(sid)) || ((set & kAdministrators) && is_administrators(sid)) ||
           ((set & kTrustedInstaller) && is_trusted_installer(sid));
}

TrustVerdict assess(const std::optional<Sid>& owner, std::optional<std::span<const std::uint8_t>> dacl,
                    std::uint16_t control, const TrustPolicy& policy) {
    if (!owner) return {TrustCause::owner_missing};
    if (!is_in(policy.trusted_owners, *owner)) return {TrustCause::owner_untrusted};
    if (!dacl) return {TrustCause::dacl_missing};
    if (policy.require_valid_acl && !is_valid_acl(*dacl)) return {TrustCause::dacl_invalid};
    if (policy.require_protected_dacl && (control & kDaclProtected) == 0) return {TrustCause::dacl_not_protected};
    const AclEntries entries = read_acl(*dacl);
    for (std::size_t i = 0; i < entries.aces.size(); ++i) {
        const Ace& ace = entries.aces[i];
        if (ace.flags & kInheritOnly) continue;
        if (ace.type == kAccessDenied) continue;
        if (ace.type != kAccessAllowed) return {TrustCause::ace_type_refused, i};
        if ((ace.mask & kWriteRights) == 0) continue;
        if (!ace.sid || !is_in(policy.trusted_writers, *ace.sid)) return {TrustCause::ace_grants_write, i};
    }
    if (entries.unreadable_index) return {TrustCause::ace_unreadable, *entries.unreadable_index};
    return {};
}

TrustVerdict assess(const SecurityDescriptor& descriptor, const TrustPolicy& policy) {
    return assess(descriptor.owner, descriptor.dacl_view(), descriptor.control, policy);
}

std::string_view trust_cause_name(TrustCause cause) {
    switch (cause) {
    case TrustCause::trusted: return "trusted";
    case TrustCause::owner_missing: return "owner_missing";
    case TrustCause::owner_untrusted: return "owner_untrusted";
    case TrustCause::dacl_missing: return "dacl_missing";
    case TrustCause::dacl_invalid: return "dacl_invalid";
    case TrustCause::dacl_not_protected: return "dacl_not_protected";
    case TrustCause::ace_unreadable: return "ace_unreadable";
    case TrustCause::ace_grants_write: return "ace_grants_write";
    case TrustCause::ace_type_refused: return "ace_type_refused";
    }
    return "unknown";
}

bool acls_equal(std::optional<std::span<const std::uint8_t>> actual,
                std::optional<std::span<const std::uint8_t>> expected, AclComparison comparison) {
    if (!actual || !expected) return !actual && !expected;
    auto a = comparable_entries(*actual, comparison.ignore_inherited_flag);
    auto b = comparable_entries(*expected, comparison.ignore_inherited_flag);
    if (!a || !b || a->size() != b->size()) return false;
    const bool sort = comparison.order == AceOrder::any ||
                      (comparison.order == AceOrder::any_when_all_allowed && all_allowed(*a) && all_allowed(*b));
    if (sort) {
        std::sort(a->begin(), a->end());
        std::sort(b->begin(), b->end());
    }
    return *a == *b;
}

std::string_view acl_match_name(AclMatch match) {
    switch (match) {
    case AclMatch::matches: return "matches";
    case AclMatch::descriptor_untrusted: return "descriptor_untrusted";
    case AclMatch::dacl_missing: return "dacl_missing";
    case AclMatch::dacl_not_protected: return "dacl_not_protected";
    case AclMatch::owner_refused: return "owner_refused";
    case AclMatch::user_refused: return "user_refused";
    case AclMatch::entries_differ: return "entries_differ";
    }
    return "unknown";
}

std::string diagnostics_file_sddl(std::string_view user_sid) {
    return "O:BAG:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;GR;;;" + std::string(user_sid) + ")";
}

std::string private_folder_sddl(std::string_view user_sid) {
    return "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" + std::string(user_sid) + ")";
}

AclMatch match_diagnostics_file_acl(const SecurityDescriptor& descriptor, const Sid& user) {
    if (!assess(descriptor, kHostCreatedObjectPolicy).trusted()) return AclMatch::descriptor_untrusted;
    const std::vector<std::uint8_t> expected = expected_dacl(diagnostics_file_sddl(user.text()));
    return acls_equal(descriptor.dacl_view(), std::span<const std::uint8_t>(expected), kSameEntries)
               ? AclMatch::matches
               : AclMatch::entries_differ;
}

AclMatch match_private_folder_acl(const SecurityDescriptor& descriptor, const Sid& user) {
    if (!descriptor.dacl || (descriptor.control & kDaclPresent) == 0) return AclMatch::dacl_missing;
    if ((descriptor.control & kDaclProtected) == 0) return AclMatch::dacl_not_protected;
    if (is_local_system(user) || is_administrators(user)) return AclMatch::user_refused;
    if (!descriptor.owner || (*descriptor.owner != user && !is_administrators(*descriptor.owner))) {
        return AclMatch::owner_refused;
    }
    const std::vector<std::uint8_t> expected = expected_dacl(private_folder_sddl(user.text()));
    return acls_equal(descriptor.dacl_view(), std::span<const std::uint8_t>(expected), kSameEntries)
               ? AclMatch::matches
               : AclMatch::entries_differ;
}

AclMatch match_admin_only_folder_acl(const SecurityDescriptor& descriptor) {
    if (!descriptor.dacl) return AclMatch::dacl_missing;
    if ((descriptor.control & kDaclProtected) == 0) return AclMatch::dacl_not_protected;
    const std::vector<std::uint8_t> expected = expected_dacl(kAdminOnlyFolderSddl);
    return acls_equal(descriptor.dacl_view(), std::span<const std::uint8_t>(expected), kSameDaclIgnoringInheritance)
               ? AclMatch::matches
               : AclMatch::entries_differ;
}

AclMatch match_copied_dacl(const SecurityDescriptor& target, std::optional<std::span<const std::uint8_t>> source_dacl) {
    if (!target.dacl || (target.control & kDaclPresent) == 0) return AclMatch::dacl_missing;
    if ((target.control & kDaclProtected) == 0) return AclMatch::dacl_not_protected;
    return acls_equal(target.dacl_view(), source_dacl, kSameDaclIgnoringInheritance) ? AclMatch::matches
                                                                                     : AclMatch::entries_differ;
}

}  // namespace qor::uac::sd
