#include "portable/run_folder_acl.h"

#include "uac/security_assessment.h"

namespace sd = qor::uac::sd;

namespace {

// Masks as Windows stores them on files and folders.
constexpr std::uint32_t full_control = 0x1F01FF;
constexpr std::uint32_t read_and_execute = 0x1200A9;

const sd::Sid& builtin_users_sid() {
    static const sd::Sid users = *sd::parse_sid_text("S-1-5-32-545");
    return users;
}

bool strict_entries_hold(const sd::SecurityDescriptor& descriptor, const sd::Sid& user) {
    if (!descriptor.owner || !sd::is_administrators(*descriptor.owner)) return false;
    if ((descriptor.control & sd::kDaclProtected) == 0) return false;
    const sd::AclEntries entries = sd::read_acl(*descriptor.dacl_view());
    if (entries.unreadable_index || entries.aces.size() != 3) return false;
    bool system_seen = false, admins_seen = false, users_seen = false;
    for (const auto& ace : entries.aces) {
        if (ace.type != sd::kAccessAllowed || (ace.flags & sd::kInheritOnly) || !ace.sid) return false;
        if (!system_seen && sd::is_local_system(*ace.sid) && ace.mask == full_control) {
            system_seen = true;
        } else if (!admins_seen && sd::is_administrators(*ace.sid) && ace.mask == full_control) {
            admins_seen = true;
        } else if (!users_seen && *ace.sid == user && ace.mask == read_and_execute) {
            users_seen = true;
        } else {
            return false;
        }
    }
    return system_seen && admins_seen && users_seen;
}

}  // namespace

bool is_protected_acl(const sd::SecurityDescriptor& descriptor, bool strict, const std::optional<sd::Sid>& user) {
    // The relaxed rule is the installation's protection test: trusted owner
    // (SYSTEM, Administrators, TrustedInstaller), write rights only for them,
    // inherit-only entries skipped, deny entries accepted.
    if (!sd::assess(descriptor, sd::kInstallationPolicy).trusted()) return false;
    if (!strict) return true;
    return strict_entries_hold(descriptor, user ? *user : builtin_users_sid());
}
