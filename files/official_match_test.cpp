#include "files/official_match.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "files/official_manifest_testing.h"

namespace qor::direct::files::official229 {
namespace {

using nlohmann::json;

constexpr std::uint64_t kNow = 1800000000;

std::string digest_of(char c) { return std::string(64, c); }

std::string payload(std::string_view role, std::string_view platform, std::string_view version, std::uint64_t sequence,
                    std::uint64_t bytes, const std::string& sha256, std::uint64_t expires_at = kNow + 1000) {
    return json{{"schema", 1},
                {"brand", "velnor"},
                {"role", role},
                {"platform", platform},
                {"channel", "stable"},
                {"issuedAt", kNow - 1000},
                {"expiresAt", expires_at},
                {"version", version},
                {"sequence", sequence},
                {"file", {{"bytes", bytes}, {"sha256", sha256}, {"path", "/api/program-updates/v1/files/" + sha256 + ".exe"}}}}
        .dump();
}

class OfficialMatchTest : public ::testing::Test {
protected:
    testing::TestSigningKey key;
    std::atomic<bool> cancelled{false};
    std::uint64_t unix_now = kNow;
    std::uint64_t tick = 5000;
    OfficialClock clock{[this] { return unix_now; }, [this] { return tick; }};
    PublishedManifestCache cache;
    int fetches = 0;
    std::optional<std::string> published_body;
    std::uint64_t fetch_takes_ms = 100;
    PublishedSource published{&cache, [this](const std::atomic<bool>&) {
                                  ++fetches;
                                  tick += fetch_takes_ms;
                                  return published_body;
                              }};
    std::vector<std::string> own_texts;
    std::vector<std::string> sibling_texts;

    void SetUp() override {
        const char* roles[][2] = {{"host", "windows-x64"}, {"viewer", "windows-x64"}, {"host", "windows-x86"},
                                  {"viewer", "windows-x86"}};
        char digit = '1';
        for (const auto& r : roles) {
            own_texts.push_back(key.envelope(manifest_key_id(ManifestSet::own_programs),
                                             payload(r[0], r[1], "2.3.3", 44, 100000, digest_of(digit++))));
        }
        sibling_texts.push_back(key.envelope(manifest_key_id(ManifestSet::sibling),
                                             payload("orbit-aid", "windows-x64", "2.1.23", 124, 200000, digest_of('a'))));
        sibling_texts.push_back(key.envelope(manifest_key_id(ManifestSet::sibling),
                                             payload("orbit-aid", "windows-x64", "2.1.24", 125, 200000, digest_of('b'))));
        published_body = key.envelope(manifest_key_id(ManifestSet::sibling),
                                      payload("orbit-aid", "windows-x64", "2.1.25", 126, 300000, digest_of('c')));
    }

    ManifestFamily family(const std::vector<std::string>& texts, std::wstring_view origin) const {
        ManifestFamily f{{}, origin, ManifestTrust{key.key_hex(), testing::openssl_signature_check()}};
        for (const std::string& t : texts) f.texts.push_back(t);
        return f;
    }
    std::optional<OfficialMatch> builtin(std::uint64_t size, char digit) {
        return match_builtin(*make_file_identity(size, digest_of(digit)), cancelled,
                             family(own_texts, L"https://own.example"), clock);
    }
    std::optional<OfficialMatch> published_match(std::uint64_t size, char digit) {
        return match_published(*make_file_identity(size, digest_of(digit)), cancelled,
                               family(sibling_texts, L"https://sibling.example"), clock, published);
    }
};

TEST_F(OfficialMatchTest, BuiltInOwnPrograms) {
    const auto match = builtin(100000, '3');
    ASSERT_TRUE(match);
    EXPECT_EQ(*match, (OfficialMatch{L"https://own.example/api/program-updates/v1/files/" +
                                         std::wstring(64, L'3') + L".exe",
                                     digest_of('3'), "2.3.3", 100000, 44, kNow + 1000}));
    EXPECT_FALSE(builtin(100001, '3')) << "another size";
    EXPECT_FALSE(builtin(100000, 'a')) << "a sibling release is not an own program";
    cancelled = true;
    EXPECT_FALSE(builtin(100000, '3'));
}

TEST_F(OfficialMatchTest, AMatchIsVoidFromItsExpiry) {
    unix_now = kNow + 999;
    EXPECT_TRUE(builtin(100000, '1'));
    unix_now = kNow + 1000;
    EXPECT_FALSE(builtin(100000, '1'));
    std::optional<OfficialMatch> kept = OfficialMatch{L"x", "", "2.3.3", 1, 1, kNow};
    EXPECT_TRUE(keep_if_current(kept, kNow - 1, cancelled));
    EXPECT_FALSE(keep_if_current(kept, kNow, cancelled));
}

TEST_F(OfficialMatchTest, SiblingReleaseInABuiltInManifestNeedsNoFetch) {
    const auto match = published_match(200000, 'b');
    ASSERT_TRUE(match);
    EXPECT_EQ(match->version, "2.1.24");
    EXPECT_EQ(match->download_address,
              L"https://sibling.example/api/program-updates/v1/files/" + std::wstring(64, L'b') + L".exe");
    EXPECT_EQ(fetches, 0);
}

TEST_F(OfficialMatchTest, PublishedReleaseIsFetchedOnceIn30Seconds) {
    const auto match = published_match(300000, 'c');
    ASSERT_TRUE(match);
    EXPECT_EQ(match->version, "2.1.25");
    EXPECT_EQ(match->sequence, 126u);
    EXPECT_EQ(fetches, 1);
    tick += published_cache_ms - 200;
    EXPECT_TRUE(published_match(300000, 'c'));
    EXPECT_FALSE(published_match(300000, 'd')) << "another file, the same cached text";
    EXPECT_EQ(fetches, 1);
    tick += 200;
    EXPECT_TRUE(published_match(300000, 'c'));
    EXPECT_EQ(fetches, 2);
}

TEST_F(OfficialMatchTest, AnswerLaterThanTheBudgetIsDiscarded) {
    fetch_takes_ms = published_budget_ms;
    EXPECT_FALSE(published_match(300000, 'c'));
    EXPECT_EQ(fetches, 1);
    fetch_takes_ms = published_budget_ms - 1;
    tick += published_cache_ms;
    EXPECT_TRUE(published_match(300000, 'c'));
}

TEST_F(OfficialMatchTest, FailedFetchBlocksTheNextFor30Seconds) {
    published_body.reset();
    EXPECT_FALSE(published_match(300000, 'c'));
    tick += published_cache_ms - 1000;
    EXPECT_FALSE(published_match(300000, 'c'));
    EXPECT_EQ(fetches, 1);
    published_body = key.envelope(manifest_key_id(ManifestSet::sibling),
                                  payload("orbit-aid", "windows-x64", "2.1.25", 126, 300000, digest_of('c')));
    tick += 1000;
    EXPECT_TRUE(published_match(300000, 'c'));
    EXPECT_EQ(fetches, 2);
}

TEST_F(OfficialMatchTest, CancelDuringTheFetchGivesNoMatch) {
    published.fetch = [this](const std::atomic<bool>&) {
        ++fetches;
        cancelled = true;
        return published_body;
    };
    EXPECT_FALSE(published_match(300000, 'c'));
    EXPECT_EQ(fetches, 1);
}

TEST(PublishedManifestCache, TicketsAndReuse) {
    PublishedManifestCache cache;
    auto first = cache.begin(1000);
    ASSERT_TRUE(first.ticket);
    EXPECT_FALSE(first.text);
    auto meanwhile = cache.begin(1001);
    EXPECT_FALSE(meanwhile.ticket) << "one fetch at a time";
    EXPECT_FALSE(meanwhile.text);
    first.ticket->finish(std::string("body"), 1500);
    EXPECT_EQ(cache.begin(1500 + published_cache_ms - 1).text, "body");
    EXPECT_FALSE(cache.begin(1400).text) << "a clock that went back";
    auto renewed = cache.begin(1500 + published_cache_ms);
    EXPECT_FALSE(renewed.text);
    ASSERT_TRUE(renewed.ticket);
    {
        auto dropped = std::move(renewed.ticket);  // abandoned without finish
    }
    renewed.ticket.reset();
    auto blocked = cache.begin(1500 + 2 * published_cache_ms - 1);
    EXPECT_FALSE(blocked.text);
    EXPECT_FALSE(blocked.ticket) << "30 s from the abandoned attempt's start";
    auto next = cache.begin(1500 + 2 * published_cache_ms);
    ASSERT_TRUE(next.ticket);
    next.ticket->finish(std::string(), 1500 + 2 * published_cache_ms);
    EXPECT_FALSE(cache.begin(1500 + 2 * published_cache_ms + 1).text) << "an empty body is not kept";
}

TEST(PublishedManifestCache, BodyLimit) {
    for (std::size_t size : {max_published_bytes, max_published_bytes + 1}) {
        PublishedManifestCache cache;
        auto answer = cache.begin(0);
        ASSERT_TRUE(answer.ticket);
        answer.ticket->finish(std::string(size, 'x'), 10);
        EXPECT_EQ(cache.begin(20).text.has_value(), size == max_published_bytes) << size;
    }
}

}  // namespace
}  // namespace qor::direct::files::official229
