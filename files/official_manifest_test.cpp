/*
 * Tests the strict JSON reader, the payload rules, the signed envelope and the signature check.
 * The payload cases start from one valid JSON object, change it and parse the result at a fixed
 * time, so no outcome depends on the clock. The envelope cases sign real payloads with a freshly
 * generated key and check them through OpenSSL. Published NIST vectors then exercise
 * verify_manifest_signature with keys and signatures the tests did not make.
 */
#include "files/official_manifest.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "files/official_json.h"
#include "files/official_manifest_testing.h"

namespace qor::direct::files::official229 {
namespace {

using nlohmann::json;

// Limits are tested in pairs, the last accepted form beside the first refused one, so a limit that
// moves by one in either direction fails a case.
TEST(OfficialStrictJson, RefusesWhatTheReaderForbids) {
    std::string values64 = "{";
    // Writes 63 members, k0 to k62. The root object counts as a value too, which makes 64; k63
    // brings the second text to 65. That text is copied before the closing brace is added to the
    // first.
    for (int i = 0; i < 63; ++i) values64 += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    std::string values65 = values64 + ",\"k63\":0}";
    values64 += "}";
    const std::string key64(64, 'k');
    // Nesting counts the root: in the four-level case the objects are the root, a, b and c.
    const struct {
        const char* name;
        std::string text;
        bool ok;
    } cases[] = {
        {"object", R"({"a":1,"b":"x","c":true,"d":null,"e":1.5})", true},
        {"64 values", values64, true},
        {"65 values", values65, false},
        {"four levels", R"({"a":{"b":{"c":{}}}})", true},
        {"five levels", R"({"a":{"b":{"c":{"d":{}}}}})", false},
        {"key of 64 bytes", "{\"" + key64 + "\":1}", true},
        {"key of 65 bytes", "{\"" + key64 + "k\":1}", false},
        {"duplicate key", R"({"a":1,"a":1})", false},
        {"same key in two objects", R"({"a":{"a":1}})", true},
        {"array", R"({"a":[]})", false},
        {"root array", "[]", false},
        {"text after the value", R"({"a":1} x)", false},
        {"second value", R"({"a":1} {})", false},
        {"white space after the value", "{\"a\":1} \n", true},
        {"comment", R"({"a":1} /* c */)", false},
        {"number overflow", R"({"a":1e400})", false},
        {"unclosed object", R"({"a":1)", false},
        {"invalid UTF-8", "{\"a\":\"\xFF\"}", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) EXPECT_EQ(strict_parse(c.text).has_value(), c.ok) << c.name;
    // Acceptance alone would not show that the content survives, so one nested result is compared
    // with the library's own parse.
    EXPECT_EQ(*strict_parse(R"({"a":{"b":2}})"), json::parse(R"({"a":{"b":2}})"));
}

// The largest accepted integer is 2^53 - 1; 2^53 is refused whether written as an integer or with
// a fraction. Whole numbers such as 1.0 count as integers, and -0.0 reads as 0. The library's
// plain parser supplies the bare values, so only read_safe_integer is judged.
TEST(OfficialStrictJson, SafeIntegers) {
    const struct {
        const char* text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"0", 0},
        {"1", 1},
        {"1.0", 1},
        {"9007199254740991", 9007199254740991ull},
        {"9007199254740992", std::nullopt},
        {"9007199254740992.0", std::nullopt},
        {"-1", std::nullopt},
        {"-0.0", 0},
        {"1.5", std::nullopt},
        {"\"1\"", std::nullopt},
        {"true", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_safe_integer(json::parse(c.text)), c.value) << c.text;
}

// Both ends of the size range are inclusive. The digest cases break one property at a time: case,
// length, then a letter beyond f.
TEST(OfficialManifest, FileIdentityRange) {
    const std::string digest(64, 'a');
    EXPECT_FALSE(make_file_identity(65535, digest));
    EXPECT_TRUE(make_file_identity(65536, digest));
    EXPECT_TRUE(make_file_identity(67108864, digest));
    EXPECT_FALSE(make_file_identity(67108865, digest));
    EXPECT_FALSE(make_file_identity(65536, std::string(63, 'a') + "A"));
    EXPECT_FALSE(make_file_identity(65536, std::string(63, 'a')));
    EXPECT_FALSE(make_file_identity(65536, std::string(63, 'a') + "g"));
}

// A fixed present for all cases, so the time limits can be hit to the second.
constexpr std::uint64_t kNow = 1800000000;
// 64 digits that include letters, so that changing the case really gives a different text.
const std::string kSha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const FileIdentity kIdentity{100000, kSha};

// Version and sequence sit exactly on the own set's lowest allowed values, 2.3.3 and 44, so the
// unchanged payload also proves that those limits are inclusive.
json own_payload() {
    return json{{"schema", 1},
                {"brand", "velnor"},
                {"role", "host"},
                {"platform", "windows-x64"},
                {"channel", "stable"},
                {"issuedAt", kNow - 1000},
                {"expiresAt", kNow + 1000},
                {"version", "2.3.3"},
                {"sequence", 44},
                {"file", {{"bytes", 100000}, {"sha256", kSha}, {"path", "/api/program-updates/v1/files/" + kSha + ".exe"}}}};
}

// Keeps windows-x64, the one platform of the sibling set, and moves role, version and sequence to
// that set's own lower limits, 2.1.23 and 124.
json sibling_payload() {
    json p = own_payload();
    p["role"] = "orbit-aid";
    p["version"] = "2.1.23";
    p["sequence"] = 124;
    return p;
}

// change edits a fresh own payload in place; the cases for a sibling release first replace it as a
// whole.
struct PayloadCase {
    const char* name;
    ManifestSet set;
    std::function<void(json&)> change;
    bool ok;
};

TEST(OfficialManifest, PayloadRules) {
    const auto own = ManifestSet::own_programs;
    const auto sibling = ManifestSet::sibling;
    // The version cases show numeric comparison: 2.10.0 is above 2.3.3 although it sorts below it
    // as text. The time cases stand on both sides of each limit, for example 300 and 301 seconds
    // ahead.
    const PayloadCase cases[] = {
        {"own program", own, [](json&) {}, true},
        {"viewer for 32-bit", own, [](json& p) { p["role"] = "viewer"; p["platform"] = "windows-x86"; }, true},
        {"other role", own, [](json& p) { p["role"] = "orbit-aid"; }, false},
        {"other platform", own, [](json& p) { p["platform"] = "windows-arm64"; }, false},
        {"other brand", own, [](json& p) { p["brand"] = "other"; }, false},
        {"other channel", own, [](json& p) { p["channel"] = "beta"; }, false},
        {"schema 1.0", own, [](json& p) { p["schema"] = 1.0; }, true},
        {"schema as text", own, [](json& p) { p["schema"] = "1"; }, false},
        {"schema 2", own, [](json& p) { p["schema"] = 2; }, false},
        {"sequence 43", own, [](json& p) { p["sequence"] = 43; }, false},
        {"sequence 2^32 - 1", own, [](json& p) { p["sequence"] = 4294967295ull; }, true},
        {"sequence 2^32", own, [](json& p) { p["sequence"] = 4294967296ull; }, false},
        {"version 2.3.03", own, [](json& p) { p["version"] = "2.3.03"; }, false},
        {"version 2.3", own, [](json& p) { p["version"] = "2.3"; }, false},
        {"version 2.3.3.1", own, [](json& p) { p["version"] = "2.3.3.1"; }, false},
        {"version 2.3.65536", own, [](json& p) { p["version"] = "2.3.65536"; }, false},
        {"version 2.2.99", own, [](json& p) { p["version"] = "2.2.99"; }, false},
        {"version 2.10.0", own, [](json& p) { p["version"] = "2.10.0"; }, true},
        {"version 3.0.0", own, [](json& p) { p["version"] = "3.0.0"; }, true},
        {"version 2.3.x", own, [](json& p) { p["version"] = "2.3.x"; }, false},
        {"version 2..3", own, [](json& p) { p["version"] = "2..3"; }, false},
        {"version as number", own, [](json& p) { p["version"] = 2; }, false},
        {"issued 300 s ahead", own, [](json& p) { p["issuedAt"] = kNow + 300; }, true},
        {"issued 301 s ahead", own, [](json& p) { p["issuedAt"] = kNow + 301; }, false},
        {"expiry 180 days after issue", own,
         [](json& p) { p["issuedAt"] = kNow - 1000; p["expiresAt"] = kNow - 1000 + 15552000; }, true},
        {"expiry one second later", own,
         [](json& p) { p["issuedAt"] = kNow - 1000; p["expiresAt"] = kNow - 1000 + 15552001; }, false},
        {"expired now", own, [](json& p) { p["expiresAt"] = kNow; }, false},
        {"expiry not after issue", own, [](json& p) { p["issuedAt"] = kNow + 200; p["expiresAt"] = kNow + 200; }, false},
        {"eleventh member", own, [](json& p) { p["extra"] = 0; }, false},
        {"missing member", own, [](json& p) { p.erase("channel"); }, false},
        {"file as an array", own, [](json& p) { p["file"] = json::array(); }, false},
        {"file with a fourth member", own, [](json& p) { p["file"]["x"] = 1; }, false},
        {"bytes 65535", own, [](json& p) { p["file"]["bytes"] = 65535; }, false},
        {"digest in upper case", own,
         [](json& p) {
             // Only the digest changes here and the path keeps its lower-case form; the payload is
             // refused at the digest's form, before the path is compared.
             std::string upper = kSha;
             for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             p["file"]["sha256"] = upper;
         },
         false},
        {"path in upper case", own,
         [](json& p) { p["file"]["path"] = "/api/program-updates/v1/files/" + std::string(64, 'A') + ".exe"; }, false},
        {"path without .exe", own, [](json& p) { p["file"]["path"] = "/api/program-updates/v1/files/" + kSha; }, false},
        {"another file", own, [](json& p) { p["file"]["bytes"] = 100001; }, false},
        {"sibling release", sibling, [](json& p) { p = sibling_payload(); }, true},
        {"sibling 32-bit", sibling, [](json& p) { p = sibling_payload(); p["platform"] = "windows-x86"; }, false},
        {"sibling below its lowest version", sibling,
         [](json& p) { p = sibling_payload(); p["version"] = "2.1.22"; }, false},
        {"sibling sequence 123", sibling, [](json& p) { p = sibling_payload(); p["sequence"] = 123; }, false},
        {"own program in the sibling set", sibling, [](json&) {}, false},
    };
    for (const PayloadCase& c : cases) {
        // Built anew for each case, so one case's change cannot reach the next.
        json payload = own_payload();
        c.change(payload);
        const auto opened = parse_manifest_payload(payload.dump(), kIdentity, kNow, c.set);
        EXPECT_EQ(opened.has_value(), c.ok) << c.name;
    }
    // Opens the unchanged payload once more to compare each returned field, which the table above
    // does not look at.
    const auto opened = parse_manifest_payload(own_payload().dump(), kIdentity, kNow, own);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, (OpenedManifest{"2.3.3", kSha, "/api/program-updates/v1/files/" + kSha + ".exe", 100000, 44,
                                       kNow + 1000}));
    // A json object cannot hold a key twice, so the second "schema" is put into the text just
    // after the opening brace. Its value is the same, which leaves the repetition as the only
    // reason to refuse.
    std::string twice = own_payload().dump();
    twice.insert(1, R"("schema":1,)");
    EXPECT_FALSE(parse_manifest_payload(twice, kIdentity, kNow, own)) << "a key twice with the same value";
    // One second past the latest time the parser works with, max_safe_integer - 300.
    EXPECT_FALSE(parse_manifest_payload(own_payload().dump(), kIdentity, max_safe_integer - 299, own));
}

// key must be declared before trust: trust.key_hex is a view into the string that key owns.
// GoogleTest builds a new fixture for each test, so each gets its own key and a cleared cancel
// flag.
class SignedManifest : public ::testing::Test {
protected:
    testing::TestSigningKey key;
    ManifestTrust trust{key.key_hex(), testing::openssl_signature_check()};
    std::atomic<bool> cancelled{false};
    const std::string payload = own_payload().dump();
    const std::string_view key_id = manifest_key_id(ManifestSet::own_programs);

    // cancelled is passed by reference, so a test can set it and call this again.
    bool opens(std::string_view text) {
        return open_signed_manifest(kIdentity, text, kNow, cancelled, ManifestSet::own_programs, trust).has_value();
    }
    // The payload with white space after its closing brace up to `size` bytes.
    std::string padded_payload(std::size_t size) const { return payload + std::string(size - payload.size(), ' '); }
};

TEST_F(SignedManifest, EnvelopeAndSignature) {
    EXPECT_TRUE(opens(key.envelope(key_id, payload)));
    EXPECT_EQ(manifest_key_id(ManifestSet::sibling), "bfw-hsfpd-wzq-njqkkj-0578-93");
    // The signature itself is good here; the envelope is refused for the key id it names.
    EXPECT_FALSE(opens(key.envelope(manifest_key_id(ManifestSet::sibling), payload))) << "the other set's key id";

    json fourth = json::parse(key.envelope(key_id, payload));
    fourth["note"] = "";
    EXPECT_FALSE(opens(fourth.dump())) << "a fourth member";

    json upper = json::parse(key.envelope(key_id, payload));
    // Only the case of the digits changes, so the signature's value stays the same and its written
    // form is what fails.
    std::string signature = upper["signature"];
    for (char& c : signature) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    upper["signature"] = signature;
    EXPECT_FALSE(opens(upper.dump())) << "a signature in upper case";

    json tampered = json::parse(key.envelope(key_id, payload));
    // The added space leaves the payload valid JSON with the same meaning, so nothing but the
    // signature can refuse it.
    tampered["payload"] = padded_payload(payload.size() + 1);
    EXPECT_FALSE(opens(tampered.dump())) << "a payload the signature is not over";

    testing::TestSigningKey other;
    // The envelope names the expected key id, yet it was signed by a key other than the one in
    // trust.
    EXPECT_FALSE(opens(other.envelope(key_id, payload))) << "another key's signature";

    json number = json::parse(key.envelope(key_id, payload));
    number["payload"] = 1;
    EXPECT_FALSE(opens(number.dump())) << "a payload that is no text";

    // The padding is signed along with the payload, so both signatures hold and the size limit
    // alone separates 8192 bytes from 8193.
    EXPECT_TRUE(opens(key.envelope(key_id, padded_payload(max_payload_bytes))));
    EXPECT_FALSE(opens(key.envelope(key_id, padded_payload(max_payload_bytes + 1))));

    std::string envelope = key.envelope(key_id, payload);
    // Spaces after the opening brace are ignored by JSON and leave the payload string untouched,
    // so the envelope grows to exactly the limit while its signature still holds.
    envelope.insert(1, max_envelope_bytes - envelope.size(), ' ');
    EXPECT_TRUE(opens(envelope)) << "an envelope of 16384 bytes";
    EXPECT_FALSE(opens(" " + envelope)) << "an envelope of 16385 bytes";

    // Kept last, because opens refuses everything once the flag is set.
    cancelled = true;
    EXPECT_FALSE(opens(key.envelope(key_id, payload))) << "cancelled";
}

// The first 8 hex digits are the magic and the next 8 the length. 32 is written "20000000", low
// byte first, so "30000000" means 48. Dropping two digits leaves 142, one byte short.
TEST_F(SignedManifest, KeyBlobForm) {
    EXPECT_TRUE(decode_public_key(key.key_hex()));
    std::string wrong_magic = key.key_hex();
    wrong_magic.replace(0, 8, "45435332");  // "ECS2"
    EXPECT_FALSE(decode_public_key(wrong_magic));
    std::string wrong_length = key.key_hex();
    wrong_length.replace(8, 8, "30000000");
    EXPECT_FALSE(decode_public_key(wrong_length));
    EXPECT_FALSE(decode_public_key(key.key_hex().substr(2)));
    // Uses the same payload, signature and check as the passing line below, so only the key's
    // header can make it fail. The view in broken needs wrong_magic to stay alive and unchanged.
    ManifestTrust broken{wrong_magic, trust.check};
    EXPECT_FALSE(verify_manifest_signature(payload, key.sign_hex(payload), broken));
    EXPECT_TRUE(verify_manifest_signature(payload, key.sign_hex(payload), trust));
}

TEST(OfficialManifestSignature, NistSigVerVectors) {
    const std::vector<testing::SigVerVector> vectors = testing::load_p256_sha256_sigver();
    // Without the count, a file that yielded no vectors would let the loop below pass without
    // checking anything.
    ASSERT_EQ(vectors.size(), 15u);
    const SignatureCheck check = testing::openssl_signature_check();
    for (const testing::SigVerVector& v : vectors) {
        // Vectors with a failing verdict count as well: the check has to return false for them,
        // not just true for the good ones.
        EXPECT_EQ(verify_manifest_signature(v.message, v.signature_hex, ManifestTrust{v.key_hex, check}), v.valid);
    }
}

}  // namespace
}  // namespace qor::direct::files::official229
