// A reader of security descriptors in SDDL, the form in which the system's
// DACLs are written down ("O:BAG:BAD:P(A;;FA;;;SY)(A;;GR;;;S-1-5-21-...)"),
// so that expected access lists and test descriptors are built from the same
// text Windows is given. It reads the owner, group and DACL parts; a SACL
// part, an unknown alias or right, or anything malformed refuses the whole
// text. Rights are kept as written (GR stays GENERIC_READ): Windows maps
// generic rights only when it assigns the list to an object
// (sd::map_generic_acl).
#pragma once

#include <optional>
#include <string_view>

#include "uac/security_descriptor.h"

namespace qor::uac::sd {

// Entry types: A, D, OA, OD, XA, XD (a callback entry's condition is kept as
// opaque application data). Flags: OI CI NP IO ID SA FA. Rights: 0x hex or
// decimal numbers, or two-letter codes (GA GR GW GX RC SD WD WO RP WP CC DC
// LC SW LO DT CR FA FR FW FX KA KR KW KX). SIDs: "S-1-..." or the usual
// two-letter aliases (SY BA BU BG IU WD AU AN CO CG LS NS PS NU SU RC).
std::optional<SecurityDescriptor> parse_sddl(std::string_view text);

// Only the DACL part's list ("D:P(A;;FA;;;SY)" gives its ACL bytes); nothing
// when the text has no DACL or does not parse.
std::optional<std::vector<std::uint8_t>> parse_sddl_dacl(std::string_view text);

}  // namespace qor::uac::sd
