/*
 * Decides whether bytes laid over the three reboot records may be believed, and copies an accepted
 * lease into a Grant. The record_text helpers hold the text rules; the valid() methods join them
 * with magic, version, size and range checks, and the lease's valid() first runs those of the
 * origin and hold nested in it, then compares fields across them. Text is bounded by its field's
 * width throughout, so a field without a NUL is refused rather than overrun. to_grant repeats none
 * of these checks, so valid() must have passed first.
 */
#include "reboot/reboot_records.h"

#include <algorithm>
#include <cstring>

#include "foundation/utf8.h"
#include "uac/security_descriptor.h"

namespace qor::host::reboot {

namespace record_text {

bool terminated(const char* field, std::size_t width) { return std::memchr(field, 0, width) != nullptr; }

bool terminated(const char16_t* field, std::size_t width) {
    return std::find(field, field + width, u'\0') != field + width;
}

// Without a NUL the view covers the whole width, so a caller that needs a terminator asks
// terminated() as well. The view points into the record and must not outlive it.
std::string_view text(const char* field, std::size_t width) {
    const void* nul = std::memchr(field, 0, width);
    return {field, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - field) : width};
}

std::u16string_view text(const char16_t* field, std::size_t width) {
    return {field, static_cast<std::size_t>(std::find(field, field + width, u'\0') - field)};
}

namespace {
template <typename Char>
bool all_lower_hex(std::basic_string_view<Char> text, std::size_t length) {
    // Uppercase digits fail, so equal values have one spelling and can be compared as plain text.
    return text.size() == length && std::all_of(text.begin(), text.end(), [](Char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}
}  // namespace

bool lower_hex(std::string_view text, std::size_t length) { return all_lower_hex(text, length); }
bool lower_hex(std::u16string_view text, std::size_t length) { return all_lower_hex(text, length); }

bool printable_identifier(std::string_view text) {
    return !text.empty() && text.size() <= 128 && std::all_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b >= 0x21 && b <= 0x7E;
    });
}

bool support_id(std::string_view text) {
    // The size test comes first so that text[3] exists.
    if (text.size() != 7 || text[3] != '-') return false;
    for (std::size_t i = 0; i < 7; ++i) {
        if (i != 3 && (text[i] < '0' || text[i] > '9')) return false;
    }
    return true;
}

bool strict_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const qor::Utf8CodePoint point = qor::read_utf8(text, i);
        // Returning on length 0 also keeps the loop from standing still, since i would not
        // advance. Empty text passes.
        if (point.length == 0) return false;
        i += point.length;
    }
    return true;
}

bool operator_name(std::string_view text) {
    if (text.size() > 768) return false;
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xEA would be negative and fall under 0x20;
        // the cast keeps names outside ASCII from being refused as control characters.
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return false;
    }
    return strict_utf8(text);
}

bool customer_sid(std::u16string_view text) {
    std::string narrow;
    narrow.reserve(text.size());
    for (const char16_t c : text) {
        // Only ASCII narrows without loss: U+0153 cut to one byte would become 0x53, 'S', and
        // could pass as part of a SID.
        if (c == 0 || c > 0x7F) return false;
        narrow.push_back(static_cast<char>(c));
    }
    const auto sid = uac::sd::parse_sid_text(narrow);
    return sid && !uac::sd::is_local_system(*sid);
}

}  // namespace record_text

namespace {

using namespace record_text;

bool magic_is(const char (&magic)[8], std::string_view expected) {
    return std::memcmp(magic, expected.data(), 8) == 0;
}

bool run_id_is(const char16_t (&field)[kRunIdChars], std::u16string_view expected) {
    // The expected id is checked as well as the field. Otherwise an empty expected id would equal
    // a field that starts with a NUL.
    return terminated(field, kRunIdChars) && lower_hex(expected, 32) && text(field, kRunIdChars) == expected;
}

bool sid_field_ok(const char16_t (&field)[kSidChars]) {
    return terminated(field, kSidChars) && customer_sid(text(field, kSidChars));
}

template <std::size_t N>
std::string_view field_text(const char (&field)[N]) {
    return text(field, N);
}

// Widens unit by unit, which is exact for the run id and SID because valid() holds both to ASCII.
template <std::size_t N>
std::wstring wide(const char16_t (&field)[N]) {
    const std::u16string_view t = text(field, N);
    return std::wstring(t.begin(), t.end());
}

}  // namespace

bool OriginRecord::valid(std::u16string_view expected_run_id) const {
    return sid_field_ok(userSid) && magic_is(magic, kMagic) && version == kVersion && size == kSize &&
           run_id_is(runId, expected_run_id) && windowsSessionId != 0 && processId != 0 && creationTime != 0 &&
           logonId != 0;
}

bool HoldRecord::valid(std::u16string_view expected_run_id) const {
    if (!sid_field_ok(userSid)) return false;
    if (!magic_is(magic, kMagic) || version != kVersion || size != kSize) return false;
    if (!run_id_is(runId, expected_run_id)) return false;
    if (!terminated(rebootId, sizeof rebootId) || !terminated(runtimeDigest, sizeof runtimeDigest)) return false;
    if (state > static_cast<std::uint32_t>(HoldState::host_started) || reserved1 != 0) return false;
    // The end must lie after the start before the unsigned difference means anything. 1767000000
    // to 1767000600 is 600 seconds and passes; a window of 901 is refused.
    if (notBefore == 0 || notAfter <= notBefore || notAfter - notBefore > kMaxWindowSeconds) return false;
    if (!lower_hex(field_text(rebootId), 32) || !lower_hex(field_text(runtimeDigest), 64)) return false;
    // Two flags, because a mix of zero and nonzero host fields is neither known nor clear and so
    // fails in every state.
    const bool host_known = hostCreationTime != 0 && hostProcessId != 0 && hostSessionId != 0;
    const bool host_clear = hostCreationTime == 0 && hostProcessId == 0 && hostSessionId == 0;
    return state == static_cast<std::uint32_t>(HoldState::host_started) ? host_known : host_clear;
}

bool LeaseRecord::valid(std::u16string_view expected_run_id) const {
    if (!magic_is(magic, kMagic) || version != kVersion || size != kSize) return false;
    if (!origin.valid(expected_run_id) || !hold.valid(expected_run_id)) return false;
    if (text(origin.userSid, kSidChars) != text(hold.userSid, kSidChars)) return false;
    if (bootRecordId == 0 || bootTime == 0) return false;
    // The resume fields are set exactly when the host has been started, and then both the record
    // id and the time must lie beyond the first boot's, as 7010 does beyond 7000.
    if (hold.state == static_cast<std::uint32_t>(HoldState::host_started)) {
        if (resumeBootRecordId == 0 || resumeBootTime == 0 || resumeLogonId == 0) return false;
        if (resumeBootRecordId <= bootRecordId || resumeBootTime <= bootTime) return false;
    } else if (resumeBootRecordId != 0 || resumeBootTime != 0 || resumeLogonId != 0) {
        return false;
    }
    for (const auto& digest : runtimeDigests) {
        if (!terminated(digest, kHexDigestBytes) || !lower_hex(text(digest, kHexDigestBytes), 64)) return false;
    }
    // The hold carries one digest, which must be that of the first entry in runtime_files.
    if (field_text(runtimeDigests[0]) != field_text(hold.runtimeDigest)) return false;
    if (!terminated(sessionId, sizeof sessionId) || !terminated(operatorId, sizeof operatorId)) return false;
    if (!printable_identifier(field_text(sessionId)) || !printable_identifier(field_text(operatorId))) return false;
    if (!terminated(supportId, sizeof supportId) || !support_id(field_text(supportId))) return false;
    if (!terminated(operatorName, sizeof operatorName)) return false;
    for (const auto* secret : {&resumeToken, &deviceId, &deviceSecret}) {
        if (!terminated(*secret, kHexDigestBytes) || !lower_hex(field_text(*secret), 64)) return false;
    }
    return operator_name(field_text(operatorName));
}

void LeaseRecord::to_grant(Grant& grant) const {
    grant.rebootId = field_text(hold.rebootId);
    grant.sessionId = field_text(sessionId);
    grant.operatorId = field_text(operatorId);
    grant.supportId = field_text(supportId);
    grant.operatorName = field_text(operatorName);
    // Assignment alone could leave bytes of an earlier token in reused or freed memory, so the old
    // value is wiped first; deviceSecret is treated alike.
    qor::wipe_string(grant.resumeToken);
    grant.resumeToken = field_text(resumeToken);
    grant.deviceId = field_text(deviceId);
    qor::wipe_string(grant.deviceSecret);
    grant.deviceSecret = field_text(deviceSecret);
    grant.notBefore = hold.notBefore;
    grant.notAfter = hold.notAfter;
    // The origin's run id and SID serve for both records, since a valid lease has the same ones in
    // its hold.
    grant.runId = wide(origin.runId);
    grant.userSid = wide(origin.userSid);
    grant.logonId = origin.logonId;
    grant.windowsSessionId = origin.windowsSessionId;
}

}  // namespace qor::host::reboot
