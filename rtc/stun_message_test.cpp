/*
 * Checks the STUN codec and the address text conversion against known results. Published RFC 5769
 * messages prove that parsing, unmasking and both checksums agree with the standard, not merely
 * with this code's own writer. Damaged copies of one sample exercise the refusals, and round trips
 * through serialize_stun and parse_stun cover fields and classes the samples lack. The last test
 * runs a table of accepted and refused address texts.
 */
#include "rtc/stun_message.h"

#include <gtest/gtest.h>

#include <sstream>

namespace rtc::impl {
namespace {

// Reads tokens separated by blanks until one fails to parse. The continued literals of the samples
// therefore start with a space; without it the last byte of one line and the first of the next
// would merge into one token.
Bytes hex(const char* text) {
    std::istringstream in(text);
    Bytes out;
    unsigned v;
    while (in >> std::hex >> v) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// The three samples share this password and the transaction id below, so one pair serves every
// check against them.
constexpr const char* rfc5769_password = "VOgYmcXo6WrTqBz/QlBxDz";
const TransactionId rfc5769_id = {0xb7, 0xe7, 0xa7, 0x01, 0xbc, 0x34, 0xd6, 0x86, 0xfa, 0x87, 0xdf, 0xae};

// RFC 5769 2.1
const Bytes sample_request = hex(
    "00 01 00 58 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae 80 22 00 10 53 54 55 4e 20 74 65 73"
    " 74 20 63 6c 69 65 6e 74 00 24 00 04 6e 00 01 ff 80 29 00 08 93 2f f9 b1 51 26 3b 36 00 06 00 09"
    " 65 76 74 6a 3a 68 36 76 59 20 20 20 00 08 00 14 9a ea a7 0c bf d8 cb 56 78 1e f2 b5 b2 d3 f2 49"
    " c1 b5 71 a2 80 28 00 04 e5 7a 3b cf");
// RFC 5769 2.2
const Bytes sample_ipv4_response = hex(
    "01 01 00 3c 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae 80 22 00 0b 74 65 73 74 20 76 65 63"
    " 74 6f 72 20 00 20 00 08 00 01 a1 47 e1 12 a6 43 00 08 00 14 2b 91 f5 99 fd 9e 90 c3 8c 74 89 f9"
    " 2a f9 ba 53 f0 6b e7 d7 80 28 00 04 c0 7d 4c 96");
// RFC 5769 2.3
const Bytes sample_ipv6_response = hex(
    "01 01 00 48 21 12 a4 42 b7 e7 a7 01 bc 34 d6 86 fa 87 df ae 80 22 00 0b 74 65 73 74 20 76 65 63"
    " 74 6f 72 20 00 20 00 14 00 02 a1 47 01 13 a9 fa a5 d3 f1 79 bc 25 f4 b5 be d2 b9 d9 00 08 00 14"
    " a3 82 95 4e 4b e6 7b f1 17 84 c9 7c 82 92 c2 75 bf e3 ed 41 80 28 00 04 c8 fb 0b 4c");

TEST(StunMessage, ReadsTheRfc5769SampleRequest) {
    auto m = parse_stun(sample_request);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->message_class, StunClass::request);
    EXPECT_EQ(m->method, stun_binding);
    EXPECT_EQ(m->transaction_id, rfc5769_id);
    // This value is 9 bytes long and padded with three spaces in the sample, so the test also
    // shows that padding stays out of the value and need not be zero.
    EXPECT_EQ(m->username, "evtj:h6vY");
    EXPECT_EQ(m->software, "STUN test client");
    EXPECT_EQ(m->priority, 0x6e0001ffu);
    EXPECT_EQ(m->ice_controlled, 0x932ff9b151263b36ull);
    EXPECT_FALSE(m->ice_controlling);
    EXPECT_TRUE(m->has_fingerprint);
    EXPECT_TRUE(check_stun_integrity(sample_request, *m, rfc5769_password));
    // Differs from the right password only in the case of its last letter.
    EXPECT_FALSE(check_stun_integrity(sample_request, *m, "VOkJxbRl1RmTxUk/WvJxBT"));
}

TEST(StunMessage, ReadsTheRfc5769SampleResponses) {
    struct Case {
        const Bytes* bytes;
        const char* ip;
    } cases[] = {{&sample_ipv4_response, "192.0.2.1"},
                 {&sample_ipv6_response, "2001:db8:1234:5678:11:2233:4455:6677"}};
    for (const auto& c : cases) {
        auto m = parse_stun(*c.bytes);
        ASSERT_TRUE(m) << c.ip;
        EXPECT_EQ(m->message_class, StunClass::success);
        ASSERT_TRUE(m->xor_mapped_address);
        // The IPv4 address depends on the cookie alone, while the IPv6 one also needs the
        // transaction id to unmask its last twelve bytes.
        EXPECT_EQ(m->xor_mapped_address->ip_text(), c.ip);
        EXPECT_EQ(m->xor_mapped_address->port, 32853);
        EXPECT_EQ(m->software, "test vector");
        // Both responses end in a FINGERPRINT, so this passes only if the length is reduced by 8
        // before the HMAC is computed.
        EXPECT_TRUE(check_stun_integrity(*c.bytes, *m, rfc5769_password)) << c.ip;
    }
}

// Each copy is meant to fail at a different check in parse_stun, from the header tests to the
// final CRC.
TEST(StunMessage, RefusesDamagedMessages) {
    Bytes flipped_fingerprint = sample_request;
    flipped_fingerprint.back() ^= 1;
    Bytes flipped_body = sample_request;
    flipped_body[30] ^= 1;  // inside SOFTWARE: fingerprint no longer matches
    // Drops the last four bytes while the header still announces 88, so the exact size comparison
    // refuses it.
    Bytes truncated(sample_request.begin(), sample_request.end() - 4);
    Bytes long_attribute = sample_request;
    long_attribute[22] = 0x01;  // SOFTWARE length beyond the message
    Bytes not_stun = sample_request;
    // A first byte of 4 or more cannot be STUN, so looks_like_stun rejects this before any
    // attribute is read.
    not_stun[0] = 0x80;
    for (const Bytes* b : {&flipped_fingerprint, &flipped_body, &truncated, &long_attribute, &not_stun})
        EXPECT_FALSE(parse_stun(*b));
    Bytes empty;
    // The size test has to refuse this before the first byte is touched.
    EXPECT_FALSE(parse_stun(empty));
}

TEST(StunMessage, WritesWhatItReadsWithIntegrityAndFingerprint) {
    StunMessage m;
    m.message_class = StunClass::success;
    m.transaction_id = rfc5769_id;
    // An IPv6 address makes the writer and the reader both use the transaction id in the mask.
    m.xor_mapped_address = SocketAddress::from_numeric("2001:db8::1", 40000);
    m.username = "abcd:efgh";
    m.priority = 12345;
    m.ice_controlling = 0x0102030405060708ull;
    m.use_candidate = true;
    Bytes wire = serialize_stun(m, "secret-password-of-22c", true);
    auto back = parse_stun(wire);
    ASSERT_TRUE(back);
    // Compares family, all sixteen bytes and port through SocketAddress's defaulted equality.
    EXPECT_EQ(back->xor_mapped_address, m.xor_mapped_address);
    EXPECT_EQ(back->username, m.username);
    EXPECT_EQ(back->priority, m.priority);
    EXPECT_EQ(back->ice_controlling, m.ice_controlling);
    EXPECT_TRUE(back->use_candidate);
    EXPECT_TRUE(back->has_fingerprint);
    EXPECT_TRUE(check_stun_integrity(wire, *back, "secret-password-of-22c"));
    EXPECT_FALSE(check_stun_integrity(wire, *back, "other"));
}

TEST(StunMessage, ErrorCodesAndUnknownRequiredAttributes) {
    StunMessage m;
    m.message_class = StunClass::error;
    m.error_code = stun_error_role_conflict;
    m.error_reason = "Role Conflict";
    // An empty key leaves out MESSAGE-INTEGRITY, so the fingerprint directly follows the error
    // attribute. That value is 4 + 13 = 17 bytes, which also exercises the padding.
    Bytes wire = serialize_stun(m, "", true);
    auto back = parse_stun(wire);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->message_class, StunClass::error);
    EXPECT_EQ(back->error_code, 487);

    // A comprehension-required attribute 0x0033 of 4 bytes is reported.
    Bytes unknown = serialize_stun(StunMessage{}, "", false);
    // Appended by hand, because the writer has no way to emit an attribute it does not know: type
    // 0x0033, length 4, then the value.
    for (std::uint8_t b : {0x00, 0x33, 0x00, 0x04, 1, 2, 3, 4}) unknown.push_back(b);
    // The bare message had length 0; the low byte must now count the 8 added bytes, or parse_stun
    // would refuse them as trailing data.
    unknown[3] = 8;
    auto u = parse_stun(unknown);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->unknown_required, std::vector<std::uint16_t>{0x0033});
}

TEST(SocketAddress, NumericTextBothWays) {
    struct Case {
        const char* in;
        const char* out;  // nullptr: refused
    } cases[] = {
        {"127.0.0.1", "127.0.0.1"}, {"0.0.0.0", "0.0.0.0"}, {"255.255.255.255", "255.255.255.255"},
        {"::1", "::1"}, {"::", "::"}, {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"fe80::1:2", "fe80::1:2"}, {"::ffff:192.0.2.1", "::ffff:c000:201"},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"}, {"1::", "1::"},
        {"256.0.0.1", nullptr}, {"1.2.3", nullptr}, {"01.2.3.4", nullptr}, {"1.2.3.4.5", nullptr},
        {"localhost", nullptr}, {"1:2:3:4:5:6:7:8:9", nullptr}, {"1::2::3", nullptr}, {":1", nullptr},
        {"1:", nullptr}, {"fe80::1%eth0", nullptr}, {"", nullptr}, {"12345::", nullptr},
    };
    for (const auto& c : cases) {
        // The port is passed through unchanged and plays no part in the text, so any value would
        // do.
        auto a = SocketAddress::from_numeric(c.in, 9);
        if (!c.out) {
            EXPECT_FALSE(a) << c.in;
            continue;
        }
        ASSERT_TRUE(a) << c.in;
        EXPECT_EQ(a->ip_text(), c.out) << c.in;
    }
    EXPECT_TRUE(SocketAddress::from_numeric("::1", 1)->is_loopback());
    EXPECT_TRUE(SocketAddress::from_numeric("fe80::1", 1)->is_link_local());
}

}  // namespace
}  // namespace rtc::impl
