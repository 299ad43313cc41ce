#include "update/manifest.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "update/manifest_testing.h"

namespace vlupdate::core220 {
namespace {

TEST(Manifest, SignedCasesAreAcceptedOrRefusedAsSigned) {
    const testing::ManifestCases all = testing::load_manifest_cases();
    ASSERT_GE(all.cases.size(), 20u);
    const ManifestKey key = manifest_key(all.key_id, all.public_key_hex);
    const SignatureCheck check = testing::openssl_signature_check();
    for (const testing::ManifestCase& c : all.cases) {
        SCOPED_TRACE(c.name);
        if (c.ok) {
            const VerifiedManifest m =
                verify_manifest_at(c.envelope, c.role, c.current, c.floor, c.skip_expiry, all.now, key, check);
            EXPECT_EQ(m.path, file_path_of(m.sha256));
            EXPECT_GE(m.bytes, kMinFileBytes);
        } else {
            EXPECT_ANY_THROW(verify_manifest_at(c.envelope, c.role, c.current, c.floor, c.skip_expiry, all.now, key, check));
        }
    }
}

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
    const SignatureCheck counting = [&](const ManifestKey&, std::string_view, const std::vector<std::uint8_t>&) {
        ++checks;
        return true;
    };
    std::string big = all.cases.at(0).envelope;
    big.append(kEnvelopeLimit + 1 - big.size(), ' ');
    EXPECT_THROW(verify_manifest_at(big, "host", "2.3.9", 50, false, all.now, key, counting), std::runtime_error);
    for (const char* name : {"wrong_key_id", "fourth_envelope_key", "signature_upper_case", "payload_8192_bytes"}) {
        for (const auto& c : all.cases) {
            if (c.name == name) {
                EXPECT_ANY_THROW(verify_manifest_at(c.envelope, "host", "2.3.9", 50, false, all.now, key, counting));
            }
        }
    }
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
        EXPECT_EQ(check(key, vectors[i].message, vectors[i].signature), vectors[i].valid);
        valid += vectors[i].valid;
    }
    EXPECT_GT(valid, 0);
}

TEST(Manifest, Paths) {
    EXPECT_EQ(manifest_path("host", true), "/api/program-updates/v1/manifest/host");
    EXPECT_EQ(manifest_path("host", false), "/api/program-updates/v1/manifest/host?platform=windows-x86");
}

}  // namespace
}  // namespace vlupdate::core220
