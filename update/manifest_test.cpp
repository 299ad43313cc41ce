/*
 * Runs stored signed cases through the manifest rules with an OpenSSL signature check and compares
 * both the outcome and the step at which a refusal happens. A wrapper around the check records
 * whether it ran and what it answered. Further tests cover the size limit, published P-256
 * signature vectors and the path texts.
 */
#include "update/manifest.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "update/manifest_testing.h"
#include "update/outcome_testing.h"
#include "update/update_failure.h"

namespace vlupdate::core220 {
namespace {

// Where a refused case must stop: before the signature is checked (the
// envelope's own shape), at the signature, or after a good signature (the
// signed content).
enum class Refused { envelope, signature, content };

// Names that are not listed count as refused for their signed content. A new case that must fail
// earlier has to be added here, or the test expects a good signature and fails.
Refused expected_refusal(const std::string& name) {
    for (const char* envelope : {"wrong_key_id", "signature_upper_case", "signature_126_digits", "fourth_envelope_key",
                                 "payload_8192_bytes"}) {
        if (name == envelope) return Refused::envelope;
    }
    if (name == "signature_bit_flipped" || name == "payload_changed") return Refused::signature;
    return Refused::content;
}

TEST(Manifest, SignedCasesAreAcceptedOrRefusedAsSigned) {
    const testing::ManifestCases all = testing::load_manifest_cases();
    ASSERT_GE(all.cases.size(), 20u);
    const ManifestKey key = manifest_key(all.key_id, all.public_key_hex);
    const SignatureCheck openssl = testing::openssl_signature_check();
    // Three states are told apart: empty when the check never ran, false for a bad signature, true
    // for a good one.
    std::optional<bool> signature_good;  // the signature check's answer, when it ran
    const SignatureCheck check = [&](const ManifestKey& k, std::string_view payload,
                                     const std::vector<std::uint8_t>& signature) {
        signature_good = openssl(k, payload, signature);
        return *signature_good;
    };
    for (const testing::ManifestCase& c : all.cases) {
        SCOPED_TRACE(c.name);
        // Without the reset, a case refused at the envelope would still show the answer of the
        // case before it.
        signature_good.reset();
        const auto verify = [&] {
            return verify_manifest_at(c.envelope, c.role, c.current, c.floor, c.skip_expiry, all.now, key, check);
        };
        if (c.ok) {
            const VerifiedManifest m = verify();
            EXPECT_EQ(m.path, file_path_of(m.sha256));
            EXPECT_GE(m.bytes, kMinFileBytes);
            continue;
        }
        // The text is the same for all refusals, so it cannot show which rule applied; the switch
        // below adds that.
        EXPECT_EQ(testing::outcome([&] { verify(); }), kValidationFailed);
        switch (expected_refusal(c.name)) {
            case Refused::envelope:
                EXPECT_FALSE(signature_good.has_value());
                break;
            case Refused::signature:
                EXPECT_EQ(signature_good, std::optional<bool>(false));
                break;
            case Refused::content:
                // A good signature proves that the refusal came from a rule on the payload's
                // members.
                EXPECT_EQ(signature_good, std::optional<bool>(true));
                break;
        }
    }
}

// Relies on the first stored case being the valid one. Its sequence 60 lies above the floor 50,
// and its version 2.4.0 above the current 2.3.9.
TEST(Manifest, ValidCaseGivesItsFiveValues) {
    const testing::ManifestCases all = testing::load_manifest_cases();
    const ManifestKey key = manifest_key(all.key_id, all.public_key_hex);
    const VerifiedManifest m = verify_manifest_at(all.cases.at(0).envelope, "host", "2.3.9", 50, false, all.now, key,
                                                  testing::openssl_signature_check());
    EXPECT_EQ(m.version, "2.4.0");
    EXPECT_EQ(m.sequence, 60u);
    EXPECT_EQ(m.bytes, 70000u);
    EXPECT_EQ(m.sha256.size(), 64u);
}

TEST(Manifest, OversizedEnvelopeIsRefusedBeforeAnySignatureCheck) {
    const testing::ManifestCases all = testing::load_manifest_cases();
    const ManifestKey key = manifest_key(all.key_id, all.public_key_hex);
    int checks = 0;
    // Accepts everything and counts, so a check that runs too early shows up in the count.
    const SignatureCheck counting = [&](const ManifestKey&, std::string_view, const std::vector<std::uint8_t>&) {
        ++checks;
        return true;
    };
    std::string big = all.cases.at(0).envelope;
    // Pads a good envelope with blanks to 16385 bytes, one over the limit. Blanks after the JSON
    // value are allowed, so the size alone is the reason for the refusal.
    big.append(kEnvelopeLimit + 1 - big.size(), ' ');
    EXPECT_THROW(verify_manifest_at(big, "host", "2.3.9", 50, false, all.now, key, counting), std::runtime_error);
    for (const char* name : {"wrong_key_id", "fourth_envelope_key", "signature_upper_case", "payload_8192_bytes"}) {
        for (const auto& c : all.cases) {
            if (c.name == name) {
                EXPECT_EQ(testing::outcome([&] {
                              verify_manifest_at(c.envelope, "host", "2.3.9", 50, false, all.now, key, counting);
                          }),
                          kValidationFailed);
            }
        }
    }
    // Covers the oversized envelope and the named cases together: none of them may reach the
    // signature check.
    EXPECT_EQ(checks, 0);
}

TEST(Manifest, NistSigVerP256Sha256VectorsThroughTheSignatureCheck) {
    const std::vector<testing::SigVerVector> vectors = testing::load_p256_sha256_sigver();
    ASSERT_EQ(vectors.size(), 15u);
    const SignatureCheck check = testing::openssl_signature_check();
    int valid = 0;
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        SCOPED_TRACE(i);
        const ManifestKey key{"nist", vectors[i].key_blob};
        // Invalid vectors count as much as valid ones: the check must refuse exactly those marked
        // so.
        EXPECT_EQ(check(key, vectors[i].message, vectors[i].signature), vectors[i].valid);
        valid += vectors[i].valid;
    }
    // Makes sure that the vectors include good signatures; otherwise a check that refuses
    // everything would pass.
    EXPECT_GT(valid, 0);
}

TEST(Manifest, Paths) {
    EXPECT_EQ(manifest_path("host", true), "/api/program-updates/v1/manifest/host");
    // Only the 32-bit request carries a platform query; the 64-bit path has none.
    EXPECT_EQ(manifest_path("host", false), "/api/program-updates/v1/manifest/host?platform=windows-x86");
}

}  // namespace
}  // namespace vlupdate::core220
