/*
 * Checks the record layouts and validators against golden binaries and a case list read from
 * VLN_REBOOT_GOLDEN_DIR. The built_ functions fill zeroed records with fixed values, the lease
 * nesting the origin and the hold, and the tests compare those bytes with the golden ones or
 * damage one field and expect a refusal. Further tests feed hand-made byte strings to the UTF-8
 * rule and follow a valid lease into a Grant. A value changed in a builder must change in the
 * golden files too.
 */
#include "reboot/reboot_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qor::host::reboot {
namespace {

const std::u16string kRunId = u"0123456789abcdef0123456789abcdef";
const char16_t* const kSid = u"S-1-5-21-1004336348-1177238915-682003330-1001";

// A file that cannot be opened gives an empty vector, not an error; the callers' size checks then
// report it.
std::vector<char> read_golden(const std::string& name) {
    std::ifstream in(std::string(VLN_REBOOT_GOLDEN_DIR) + "/" + name + ".bin", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename Record>
Record record_from(const std::vector<char>& bytes) {
    Record record{};
    EXPECT_EQ(bytes.size(), sizeof record);
    // The smaller size bounds the copy on both sides. A short file leaves the rest of the record
    // zero, and the size check above has already failed the test.
    std::memcpy(&record, bytes.data(), std::min(bytes.size(), sizeof record));
    return record;
}

// Writes no terminator and does not check the width: the text must fit, and the NUL behind it
// comes from the record having been zeroed.
template <std::size_t N>
void put(char16_t (&field)[N], std::u16string_view text) {
    std::copy(text.begin(), text.end(), field);
}
template <std::size_t N>
void put(char (&field)[N], std::string_view text) {
    std::memcpy(field, text.data(), text.size());
}

// The same field values the independent script writes.
OriginRecord built_origin() {
    // Starting from zero fixes the reserved fields and the bytes behind each text, which the byte
    // comparison also covers.
    OriginRecord o{};
    std::memcpy(o.magic, "VORIGIN1", 8);
    o.version = 1;
    o.size = 480;
    put(o.runId, kRunId);
    put(o.userSid, kSid);
    o.windowsSessionId = 3;
    o.processId = 4242;
    o.creationTime = 0x01DB0000AAAABBBBull;
    o.logonId = 0x3E7F1;
    return o;
}

std::string digest(int i) {
    char text[65];
    // Padded to 64 digits plus the NUL. digest(0) ends in 1111 and digest(7) in 8888, so the eight
    // digests differ.
    std::snprintf(text, sizeof text, "%064x", 0x1111 * (i + 1));
    return text;
}

HoldRecord built_hold_started() {
    HoldRecord h{};
    std::memcpy(h.magic, "VLNHOLD1", 8);
    h.version = 1;
    h.size = 592;
    // State 2 is host_started, so the three host fields below must be nonzero for the hold to
    // pass.
    h.state = 2;
    put(h.runId, kRunId);
    put(h.userSid, kSid);
    put(h.rebootId, "fedcba9876543210fedcba9876543210");
    // The lease requires this to equal its runtimeDigests[0], which is built from digest(0) too.
    put(h.runtimeDigest, digest(0));
    h.notBefore = 1767000000;
    h.notAfter = 1767000600;
    h.hostCreationTime = 0x01DB5555CCCC0000ull;
    h.hostProcessId = 5150;
    h.hostSessionId = 3;
    return h;
}

LeaseRecord built_lease_started() {
    LeaseRecord l{};
    std::memcpy(l.magic, "VGLEASE1", 8);
    l.version = 2;
    l.size = 2880;
    l.origin = built_origin();
    l.hold = built_hold_started();
    l.bootRecordId = 7000;
    l.bootTime = 0x01DB5555AAAA0000ull;
    // Record id and time both have to exceed the first boot's, because the hold says the host has
    // started.
    l.resumeBootRecordId = 7010;
    l.resumeBootTime = 0x01DB5555BBBB0000ull;
    l.resumeLogonId = 0x3E800;
    put(l.sessionId, "session-41f0");
    put(l.operatorId, "op-7");
    put(l.supportId, "123-456");
    put(l.operatorName, "\xEA\xB9\x80\xEC\x83\x81\xEB\x8B\xB4");  // 김상담
    std::string token, device, secret;
    // Each round adds two hex characters, so 32 rounds give the 64 that valid() asks for.
    for (int i = 0; i < 32; ++i) token += "ab", device += "cd", secret += "ef";
    put(l.resumeToken, token);
    put(l.deviceId, device);
    put(l.deviceSecret, secret);
    for (int i = 0; i < 8; ++i) put(l.runtimeDigests[i], digest(i));
    return l;
}

// Field by field, so a mismatch names the first differing offset.
template <typename Record>
void expect_same_bytes(const Record& ours, const std::vector<char>& golden, const char* name) {
    // A size mismatch ends the comparison here, before golden[i] could be read past its end.
    ASSERT_EQ(golden.size(), sizeof ours) << name;
    const auto* bytes = reinterpret_cast<const char*>(&ours);
    for (std::size_t i = 0; i < sizeof ours; ++i) {
        // Stops at the first difference, since one shifted field would otherwise report every byte
        // after it. The assertion leaves only this function, so the caller goes on to the next
        // record.
        ASSERT_EQ(bytes[i], golden[i]) << name << " differs at offset " << i;
    }
}

TEST(RebootRecords, OurBytesAreTheIndependentlyBuiltOnes) {
    expect_same_bytes(built_origin(), read_golden("origin"), "origin");
    expect_same_bytes(built_hold_started(), read_golden("hold_started"), "hold");
    expect_same_bytes(built_lease_started(), read_golden("lease_started"), "lease");
}

TEST(RebootRecords, ValidatorsJudgeEveryIndependentCase) {
    std::ifstream list(std::string(VLN_REBOOT_GOLDEN_DIR) + "/cases.txt");
    ASSERT_TRUE(list) << VLN_REBOOT_GOLDEN_DIR;
    std::string line;
    int count = 0;
    while (std::getline(list, line)) {
        // A line holds the file name without its extension, the record kind, the expected run id
        // and the verdict, where 1 means valid.
        std::istringstream fields(line);
        std::string name, kind, run_id;
        int expected = -1;
        fields >> name >> kind >> run_id >> expected;
        const std::u16string expected_run(run_id.begin(), run_id.end());
        const std::vector<char> bytes = read_golden(name);
        bool valid = false;
        // Starts true so that it must be set to false by a real refusal. An empty run id has to be
        // refused even by a record that is otherwise valid.
        bool valid_outside_run = true;
        if (kind == "origin") {
            const auto r = record_from<OriginRecord>(bytes);
            valid = r.valid(expected_run), valid_outside_run = r.valid(u"");
        } else if (kind == "hold") {
            const auto r = record_from<HoldRecord>(bytes);
            valid = r.valid(expected_run), valid_outside_run = r.valid(u"");
        } else {
            // Any kind other than origin and hold is read as a lease.
            const auto r = record_from<LeaseRecord>(bytes);
            valid = r.valid(expected_run), valid_outside_run = r.valid(u"");
            // Another run's lease is refused too.
            if (valid) {
                // This id differs from kRunId in its last digit only, so a comparison that stopped
                // early would show up.
                EXPECT_FALSE(r.valid(u"0123456789abcdef0123456789abcdee")) << name;
            }
        }
        EXPECT_EQ(valid, expected == 1) << name;
        EXPECT_FALSE(valid_outside_run) << name;
        ++count;
    }
    // An empty or truncated list would pass the loop unnoticed; the minimum count catches that.
    EXPECT_GE(count, 30);
}

TEST(RebootRecords, LongestSidAndUnterminatedFields) {
    OriginRecord o = built_origin();
    std::u16string longest = u"S-1-5-21-";
    while (longest.size() < 183) longest += u"1";
    longest.resize(183);
    // put then writes 183 of the 184 units, leaving the last one as the terminator.
    std::fill(std::begin(o.userSid), std::end(o.userSid), u'\0');
    put(o.userSid, longest);
    // 183 characters: a SID text too long to parse (its last sub-authority
    // overflows), so it fails on the SID rule, never by reading past the field.
    EXPECT_FALSE(o.valid(kRunId));
    o = built_origin();
    // All 33 units are good hex digits, so the missing NUL is what must be noticed. The device
    // secret below repeats this for a char field.
    std::fill(std::begin(o.runId), std::end(o.runId), u'a');
    EXPECT_FALSE(o.valid(kRunId));

    LeaseRecord l = built_lease_started();
    std::memset(l.deviceSecret, 'e', sizeof l.deviceSecret);
    EXPECT_FALSE(l.valid(kRunId));
}

TEST(RebootRecords, StrictUtf8AsTheSystemConverterTakesIt) {
    // Several refused cases would decode to a number if only the bit patterns were read: C0 AF
    // gives 0x2F, ED A0 80 gives U+D800 and F4 90 80 80 gives U+110000.
    struct Case {
        const char* bytes;
        bool ok;
    } cases[] = {
        {"plain", true},
        {"\xEA\xB9\x80", true},            // 김
        {"\xF0\x9F\x98\x80", true},        // U+1F600
        {"\xC0\xAF", false},               // overlong /
        {"\xE0\x80\xAF", false},           // overlong, three bytes
        {"\xED\xA0\x80", false},           // a surrogate
        {"\xF4\x90\x80\x80", false},       // above U+10FFFF
        {"\xEA\xB9", false},               // cut short
        {"\x80", false},                   // a lone continuation byte
        {"\xFF", false},
    };
    // The pointer becomes a view ending at the first NUL, so a case cannot contain a zero byte.
    for (const Case& c : cases) EXPECT_EQ(record_text::strict_utf8(c.bytes), c.ok) << c.bytes;
}

TEST(RebootRecords, GrantTakesEveryTextUpToItsTerminator) {
    const LeaseRecord lease = built_lease_started();
    ASSERT_TRUE(lease.valid(kRunId));
    Grant grant;
    // An earlier token is in place, so the size of 64 below shows that it was replaced and not
    // added to.
    grant.resumeToken = "stale";
    lease.to_grant(grant);
    EXPECT_EQ(grant.rebootId, "fedcba9876543210fedcba9876543210");
    EXPECT_EQ(grant.sessionId, "session-41f0");
    EXPECT_EQ(grant.operatorId, "op-7");
    EXPECT_EQ(grant.supportId, "123-456");
    EXPECT_EQ(grant.operatorName, "\xEA\xB9\x80\xEC\x83\x81\xEB\x8B\xB4");
    EXPECT_EQ(grant.resumeToken.size(), 64u);
    EXPECT_EQ(grant.deviceId.substr(0, 4), "cdcd");
    EXPECT_EQ(grant.deviceSecret.substr(0, 4), "efef");
    EXPECT_EQ(grant.notBefore, 1767000000u);
    EXPECT_EQ(grant.notAfter, 1767000600u);
    EXPECT_EQ(grant.runId, L"0123456789abcdef0123456789abcdef");
    EXPECT_EQ(grant.userSid, L"S-1-5-21-1004336348-1177238915-682003330-1001");
    EXPECT_EQ(grant.logonId, 0x3E7F1u);
    EXPECT_EQ(grant.windowsSessionId, 3u);
}

}  // namespace
}  // namespace qor::host::reboot
