#include "host/credential_rule.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

const std::string kStored(64, 'b');
const std::string kMade(64, 'a');

struct Case {
    const char* name;
    std::string cache;
    CredentialFileRead read;
    bool generator_throws;
    bool write_ok;
    DeviceCredentialStatus status;
    std::string value;
    int generated;
    int written;
};

TEST(CredentialRule, UsesKeepsOrMakesTheValue) {
    using S = CredentialFileRead::Status;
    const Case cases[] = {
        {"cache first", "cached", {S::read, kStored}, false, true, DeviceCredentialStatus::ok, "cached", 0, 0},
        {"stored value", "", {S::read, kStored}, false, true, DeviceCredentialStatus::ok, kStored, 0, 0},
        {"damaged value is left alone", "", {S::read, std::string(64, 'Q')}, false, true,
         DeviceCredentialStatus::unreadable, "", 0, 0},
        {"upper-case hex is damaged", "", {S::read, std::string(64, 'A')}, false, true,
         DeviceCredentialStatus::unreadable, "", 0, 0},
        {"one character short", "", {S::read, std::string(63, 'b')}, false, true, DeviceCredentialStatus::unreadable,
         "", 0, 0},
        {"unusable file", "", {S::unusable, ""}, false, true, DeviceCredentialStatus::unreadable, "", 0, 0},
        {"missing value is made once", "", {S::absent, ""}, false, true, DeviceCredentialStatus::ok, kMade, 1, 1},
        {"unwritten value is not used", "", {S::absent, ""}, false, false, DeviceCredentialStatus::not_stored, "", 1,
         1},
        {"no random value", "", {S::absent, ""}, true, true, DeviceCredentialStatus::not_stored, "", 1, 0},
    };
    for (const Case& c : cases) {
        std::string cache = c.cache;
        int generated = 0, written = 0;
        const DeviceCredential got = check_credential_rule(
            cache, [&c] { return c.read; },
            [&] {
                ++generated;
                if (c.generator_throws) throw std::runtime_error("no random bytes");
                return kMade;
            },
            [&](const std::string&) {
                ++written;
                return c.write_ok;
            });
        EXPECT_EQ(got.status, c.status) << c.name;
        EXPECT_EQ(got.value, c.value) << c.name;
        EXPECT_EQ(generated, c.generated) << c.name;
        EXPECT_EQ(written, c.written) << c.name;
        // Only a value in use fills the cache.
        EXPECT_EQ(cache, c.status == DeviceCredentialStatus::ok ? c.value : c.cache) << c.name;
    }
}

}  // namespace
