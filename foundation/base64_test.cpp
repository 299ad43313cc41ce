#include "foundation/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Vector {
    const char* plain;
    const char* encoded;
};

// RFC 4648, section 10.
const Vector kRfc4648[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

TEST(Base64EncodeBytes, MatchesRfc4648Vectors) {
    for (const auto& v : kRfc4648) {
        EXPECT_EQ(qor::base64_encode_bytes(std::string(v.plain)), v.encoded) << v.plain;
    }
}

TEST(Base64EncodeBytes, UsesHighAlphabetAndAllBits) {
    // 0xFB 0xFF 0xBF exercise '+' and '/' and the top bits of each byte.
    const std::string bytes = "\xfb\xff\xbf";
    EXPECT_EQ(qor::base64_encode_bytes(bytes), "+/+/");
    const std::vector<unsigned char> zeros(5, 0);
    EXPECT_EQ(qor::base64_encode_bytes(zeros.data(), zeros.size()), "AAAAAAA=");
    const std::string all_ones(2, '\xff');
    EXPECT_EQ(qor::base64_encode_bytes(all_ones), "//8=");
}

TEST(Base64EncodeBytes, OutputLengthIsFourPerStartedGroup) {
    std::string bytes;
    for (int n = 0; n < 64; ++n) {
        EXPECT_EQ(qor::base64_encode_bytes(bytes).size(), 4u * ((bytes.size() + 2) / 3));
        bytes.push_back(static_cast<char>(n * 37));
    }
}

TEST(Base64Canonical, AcceptsEveryEncoderOutput) {
    std::string bytes;
    for (int n = 0; n < 64; ++n) {
        const std::string text = qor::base64_encode_bytes(bytes);
        EXPECT_TRUE(qor::is_canonical_base64(text)) << text;
        EXPECT_EQ(qor::base64_decoded_size(text), bytes.size());
        EXPECT_EQ(qor::base64_decode_canonical(text), bytes);
        bytes.push_back(static_cast<char>(255 - n * 11));
    }
}

TEST(Base64Canonical, RefusesOtherTexts) {
    const char* const refused[] = {
        "Zg",            // padding left out
        "Zg=",           // padding cut short
        "Zm9",           // length not a multiple of four
        "Zg===",         // three padding characters
        "====",          // padding only
        "Z===",
        "Zh==",          // non-zero bits under two "="
        "Zm9=",          // non-zero bits under one "="
        "Zm9v YmFy",     // white space
        "Zm9v\r\nYmFy",
        "Zm9vYmFy=Zm9v", // data after padding
        "Zg==Zg==",
        "Zm9-",          // URL-safe alphabet
        "Zm9_",
        "Zm9v!mFy",
    };
    for (const char* text : refused) EXPECT_FALSE(qor::is_canonical_base64(text)) << text;
    EXPECT_TRUE(qor::is_canonical_base64(""));
    EXPECT_TRUE(qor::is_canonical_base64("+/+/"));
}

}  // namespace
