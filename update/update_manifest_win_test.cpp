#include "update/manifest_verify_win.h"

#include <gtest/gtest.h>

#include "update/manifest_testing.h"
#include "update/update_deployment.h"

namespace vlupdate::core220 {
namespace {

TEST(UpdateManifestCng, NistSigVerP256Sha256Vectors) {
    const std::vector<testing::SigVerVector> vectors = testing::load_p256_sha256_sigver();
    ASSERT_EQ(vectors.size(), 15u);
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(cng_signature_check(ManifestKey{"nist", vectors[i].key_blob}, vectors[i].message, vectors[i].signature),
                  vectors[i].valid);
    }
}

TEST(UpdateManifestCng, SignedCasesThroughCng) {
    const testing::ManifestCases all = testing::load_manifest_cases();
    const ManifestKey key = manifest_key(all.key_id, all.public_key_hex);
    for (const testing::ManifestCase& c : all.cases) {
        SCOPED_TRACE(c.name);
        if (c.ok) {
            EXPECT_NO_THROW(
                verify_manifest_at(c.envelope, c.role, c.current, c.floor, c.skip_expiry, all.now, key, cng_signature_check));
        } else {
            EXPECT_ANY_THROW(
                verify_manifest_at(c.envelope, c.role, c.current, c.floor, c.skip_expiry, all.now, key, cng_signature_check));
        }
    }
}

TEST(UpdateManifestCng, BuiltInKeyOfThisBuildIsTheTestKey) {
    const testing::ManifestCases all = testing::load_manifest_cases();
    EXPECT_EQ(built_in_manifest_key_id, all.key_id);
    EXPECT_EQ(built_in_manifest_public_key, all.public_key_hex);
    const VerifiedManifest m = verify_manifest(all.cases.at(0).envelope, "host", "2.3.9", 50, false);
    EXPECT_EQ(m.version, "2.4.0");
}

}  // namespace
}  // namespace vlupdate::core220
