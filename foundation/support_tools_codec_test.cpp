#include "foundation/support_tools_codec.h"

#include <gtest/gtest.h>

#include <string>

namespace qor {
namespace {

const std::string id32 = "0123456789abcdef0123456789ABCDEF";
const std::string token64 = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789abcdefghijklmnopqrstuvwxyz01";

std::string request(std::string operation, std::string id = id32, std::string token = token64,
                    std::string desktop = R"("expectedDesktop":"normal",)", std::string inner = "",
                    std::string outer = "") {
    return R"({"kind":"screen.options",)" + desktop + R"("captureToken":")" + token +
           R"(","supportTools230":{"operation":")" + operation + R"(","id":")" + id + "\"" + inner + "}" +
           outer + "}";
}

TEST(SupportTools230, ParseTable) {
    ASSERT_EQ(token64.size(), 64u);
    struct Case {
        std::string payload;
        bool expected;
    };
    const Case cases[] = {
        {request("capabilities"), true},
        {request("capabilities", "0123456789abcdef0123456789abcdef"), true},
        {request("capabilities", id32.substr(1)), false},
        {request("capabilities", id32 + "a"), false},
        {request("capabilities", "_" + id32.substr(1)), false},
        {request("capabilities", id32, token64.substr(1)), false},
        {request("capabilities", id32, token64 + "a"), false},
        {request("capabilities", id32, "-" + token64.substr(1)), false},
        {request("capabilities", id32, token64, R"("expectedDesktop":"Winlogon",)"), false},
        {request("capabilities", id32, token64, ""), false},
        {request("capabilities", id32, token64, R"("expectedDesktop":"normal",)", R"(,"x":1)"), false},
        {request("capabilities", id32, token64, R"("expectedDesktop":"normal",)", "", R"(,"x":1)"), false},
        {request("Capabilities"), false},
        {request("reboot"), false},
        {R"({"kind":"screen.options.applied","expectedDesktop":"normal","captureToken":")" + token64 +
             R"(","supportTools230":{"operation":"services","id":")" + id32 + "\"}}",
         false},
        {R"({"kind":"screen.options","expectedDesktop":"normal","captureToken":")" + token64 +
             R"(","supportTools230":{"operation":2,"id":")" + id32 + "\"}}",
         false},
        {"[]", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_support_tools230(Json::parse(c.payload)).has_value(), c.expected) << c.payload;
    }
}

TEST(SupportTools230, OperationNumbers) {
    const char* names[] = {"capabilities", "device_manager", "services", "printers", "secure_attention"};
    for (std::uint32_t i = 0; i < 5; ++i) {
        const auto parsed = parse_support_tools230(Json::parse(request(names[i])));
        ASSERT_TRUE(parsed.has_value()) << names[i];
        EXPECT_EQ(*parsed, (SupportToolsRequest230{i, id32, token64}));
    }
}

}  // namespace
}  // namespace qor
