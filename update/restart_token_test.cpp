#include "update/restart_token.h"

#include <gtest/gtest.h>

#include "update/update_failure.h"

namespace vlupdate::core220 {
namespace {

const std::wstring kNonce = L"0123456789abcdef0123456789abcdef";

bool refused(const std::wstring& token, std::uint32_t own_pid = 77) {
    try {
        parse_restart_token_text(token, own_pid);
        return false;
    } catch (const native220::Failure& failure) {
        return failure.code() == 13;
    }
}

TEST(RestartToken, ReadsTheThreeParts) {
    const RestartToken token = parse_restart_token_text(kNonce + L":4294967295:18446744073709551615", 77);
    EXPECT_EQ(token.nonce, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(token.worker_pid, 4294967295u);
    EXPECT_EQ(token.worker_creation, 18446744073709551615ull);
    EXPECT_EQ(parse_restart_token_text(format_restart_token(token.nonce, 1234, 133000000000000000ull), 77),
              (RestartToken{token.nonce, 1234, 133000000000000000ull}));
}

TEST(RestartToken, RefusesEveryOtherForm) {
    const std::wstring cases[] = {
        L"",
        kNonce,
        kNonce + L":",
        kNonce + L":1",
        kNonce + L":1:",
        kNonce + L"::5",
        L"0123456789ABCDEF0123456789abcdef:1:5",   // upper-case hex
        L"0123456789abcdef0123456789abcdef0:1:5",  // 33-character nonce
        L"0123456789abcdef0123456789abcde:1:5",    // 31 characters
        kNonce + L":012:5",                        // leading zero
        kNonce + L":12:05",
        kNonce + L":0:5",
        kNonce + L":1:0",
        kNonce + L":1:5:7",                        // extra part
        kNonce + L":4294967296:5",                 // above 32 bits
        kNonce + L":12345678901:5",                // eleven digits
        kNonce + L":1:18446744073709551616",       // above 64 bits
        kNonce + L":1:123456789012345678901",      // 21 digits
        kNonce + L":77:5",                         // the own pid
        kNonce + L":1 :5",
        kNonce + L":+1:5",
        kNonce + L":1:5 ",
    };
    for (const std::wstring& token : cases) EXPECT_TRUE(refused(token)) << std::string(token.begin(), token.end());
}

TEST(RestartToken, ProcessIdsAloneFollowTheSameRule) {
    EXPECT_EQ(parse_process_id_text(L"4294967295", 1), 4294967295u);
    for (const wchar_t* text : {L"", L"0", L"012", L"4294967296", L"1", L"-5", L"12345678901"}) {
        EXPECT_THROW(parse_process_id_text(text, 1), native220::Failure);
    }
}

}  // namespace
}  // namespace vlupdate::core220
