// The programs' own pieces of the folder manifest and the official-origin
// check, on the system's code: CNG's ECDSA against NIST's vectors and a key
// OpenSSL made, and the system's case-insensitive path order.
#include <gtest/gtest.h>

#include "files/folder_manifest.h"
#include "files/folder_path_compare_win.h"
#include "files/official_manifest_testing.h"
#include "files/official_signature_win.h"

namespace qor::direct::files::official229 {
namespace {

TEST(OfficialSignatureWin, CngAgreesWithNistSigVerVectors) {
    const std::vector<testing::SigVerVector> vectors = testing::load_p256_sha256_sigver();
    ASSERT_EQ(vectors.size(), 15u);
    for (const testing::SigVerVector& v : vectors) {
        const ManifestTrust trust{v.key_hex, cng_manifest_signature_check};
        EXPECT_EQ(verify_manifest_signature(v.message, v.signature_hex, trust), v.valid);
    }
}

TEST(OfficialSignatureWin, CngChecksWhatOpensslSigned) {
    testing::TestSigningKey key;
    const ManifestTrust trust{key.key_hex(), cng_manifest_signature_check};
    const std::string payload = R"({"any":"payload"})";
    EXPECT_TRUE(verify_manifest_signature(payload, key.sign_hex(payload), trust));
    EXPECT_FALSE(verify_manifest_signature(payload + " ", key.sign_hex(payload), trust));
}

TEST(FolderPathCompareWin, SystemOrderIgnoresCaseWherePortableOrderDoes) {
    const char* same[][2] = {{"docs/a.txt", "Docs/A.TXT"}, {"résumé", "RÉSUMÉ"}, {"фото", "ФОТО"}, {"ａｂ", "ＡＢ"}};
    for (const auto& pair : same) {
        const std::u16string a = utf8_to_utf16_units(pair[0]);
        const std::u16string b = utf8_to_utf16_units(pair[1]);
        EXPECT_EQ(compare_paths_ordinal_ignore_case(a, b), 0) << pair[0];
        EXPECT_EQ(compare_paths_upper_ordinal(a, b), 0) << pair[0];
    }
    EXPECT_LT(compare_paths_ordinal_ignore_case(u"apple", u"Banana"), 0);
    EXPECT_GT(compare_paths_ordinal_ignore_case(u"b", u"A"), 0);
    EXPECT_LT(compare_paths_ordinal_ignore_case(u"a", u"ab"), 0);
    FolderManifest m;
    m.root = "사진";
    m.entries = {{"data", false, 1}, {"DATA", true, 0}};
    EXPECT_FALSE(check_folder_manifest_limits(m, compare_paths_ordinal_ignore_case));
    m.entries = {{"data", true, 0}, {"DATA/b", false, 1}, {"사진", false, 2}};
    EXPECT_TRUE(check_folder_manifest_limits(m, compare_paths_ordinal_ignore_case));
}

}  // namespace
}  // namespace qor::direct::files::official229
