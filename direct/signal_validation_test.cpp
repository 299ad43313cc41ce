/*
 * Exercises the SDP whitelist, the payload check and the word splitter through their public
 * functions. Most SDP cases start from offer_lines, a valid offer, change it with one of the small
 * helpers, join the lines and compare the verdict. The helpers take the list by value, so the
 * shared one is never altered and the tests do not depend on their order.
 */
#include "direct/signal_validation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor::direct {
namespace {

// Holds the 14 required kinds once each, plus ice-options and one candidate as optional lines. The
// ufrag of 4 and the password of 22 characters sit on their lower limits, and the fingerprint
// mixes upper and lower case hex. The candidate has to stay last, because a test removes it with
// pop_back.
const std::vector<std::string> offer_lines = {
    "v=0",
    "o=rtc 1234567890 0 IN IP4 127.0.0.1",
    "s=-",
    "t=0 0",
    "a=group:BUNDLE 0",
    "a=ice-options:ice2 trickle",
    "a=fingerprint:sha-256 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:aa:bb:cc:dd:ee:ff",
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel",
    "c=IN IP4 0.0.0.0",
    "a=mid:0",
    "a=setup:actpass",
    "a=ice-ufrag:abcd",
    "a=ice-pwd:0123456789012345678901",
    "a=sctp-port:5000",
    "a=max-message-size:262144",
    "a=candidate:1 1 UDP 2130706431 127.0.0.1 50000 typ host",
};

// Every line gets the line end, the last one included.
std::string join(const std::vector<std::string>& lines, const std::string& eol = "\r\n") {
    std::string out;
    for (const auto& l : lines) out += l + eol;
    return out;
}

// Replaces each line that starts with the prefix. A prefix that matches nothing leaves the list
// unchanged, so a misspelt one would test the plain offer.
std::vector<std::string> with(std::vector<std::string> lines, const std::string& prefix, const std::string& replacement) {
    for (auto& l : lines)
        if (l.starts_with(prefix)) l = replacement;
    return lines;
}

std::vector<std::string> plus(std::vector<std::string> lines, const std::string& extra) {
    lines.push_back(extra);
    return lines;
}

// Used to show that a required line may not be absent.
std::vector<std::string> without(std::vector<std::string> lines, const std::string& prefix) {
    std::erase_if(lines, [&](const std::string& l) { return l.starts_with(prefix); });
    return lines;
}

TEST(ValidateSdp, LineEndsAndLimits) {
    EXPECT_TRUE(validate_sdp(join(offer_lines), true));
    EXPECT_TRUE(validate_sdp(join(offer_lines, "\n"), true));
    std::string no_final_eol = join(offer_lines);
    // Cuts the final CR LF, so the last line runs to the end of the text.
    no_final_eol.resize(no_final_eol.size() - 2);
    EXPECT_TRUE(validate_sdp(no_final_eol, true));

    std::string empty_line = join(offer_lines);
    // The inserted CR LF stands directly before "s=-" and so forms a line of its own with nothing
    // in it.
    empty_line.insert(empty_line.find("s=-"), "\r\n");
    EXPECT_FALSE(validate_sdp(empty_line, true));
    // The tab is below 0x20 and fails the character check before the rule for "s=" is reached.
    EXPECT_FALSE(validate_sdp(join(with(offer_lines, "s=", "s=\t-")), true));
    EXPECT_FALSE(validate_sdp("", true));

    // 128 candidates pass, 129 do not; 257 lines do not.
    auto many = offer_lines;
    // Takes away the candidate of the base offer, so that the loop's 128 are the only ones. With
    // the 15 other lines that makes 143, well below the limit of 256 lines.
    many.pop_back();
    for (int k = 0; k < 128; ++k)
        many.push_back("a=candidate:" + std::to_string(k) + " 1 UDP 1 127.0.0.1 " + std::to_string(1000 + k) + " typ host");
    EXPECT_TRUE(validate_sdp(join(many), true));
    // The 129th candidate raises the counter over its limit, which is tested before the candidate
    // itself.
    EXPECT_FALSE(validate_sdp(join(plus(many, "a=candidate:x 1 UDP 1 127.0.0.1 9 typ host")), true));
    auto lines257 = offer_lines;
    while (lines257.size() < 257) lines257.push_back("a=candidate:" + std::to_string(lines257.size()) + " 1 UDP 1 ::1 9 typ host");
    EXPECT_FALSE(validate_sdp(join(lines257), true));

    // 2049 characters in a line; 49 153 bytes in all.
    std::string long_candidate = "a=candidate:1 1 UDP 1 127.0.0.1 9 typ host ufrag " + std::string(2049 - 49, 'u');
    // The fixed part has 49 characters, so 2000 times 'u' brings the line to 2049, one over the
    // limit. This check guards the arithmetic if the fixed text is edited.
    EXPECT_EQ(long_candidate.size(), 2049u);
    EXPECT_FALSE(validate_sdp(join(plus(offer_lines, long_candidate)), true));
    std::string big = join(offer_lines);
    big.append(49153 - big.size(), 'x');
    EXPECT_FALSE(validate_sdp(big, true));
}

// Each row changes the valid offer in one respect, so a wrong verdict points to one rule. Rows
// come in pairs around a limit where there is one: 65535 and 65536, 8388608 and 8388609. The offer
// flag matters to the "a=setup:" rule alone, which is why only those rows vary it.
TEST(ValidateSdp, RequiredLinesAndTheirRules) {
    struct Case {
        std::vector<std::string> lines;
        bool offer;
        bool accepted;
        const char* what;
    } cases[] = {
        {with(offer_lines, "a=setup:", "a=setup:active"), true, false, "offer with active"},
        {with(offer_lines, "a=setup:", "a=setup:actpass"), false, false, "answer with actpass"},
        {with(offer_lines, "a=setup:", "a=setup:passive"), false, true, "answer with passive"},
        {with(offer_lines, "a=max-message-size:", "a=max-message-size:65535"), true, false, "65535"},
        {with(offer_lines, "a=max-message-size:", "a=max-message-size:8388609"), true, false, "8388609"},
        {with(offer_lines, "a=max-message-size:", "a=max-message-size:65536"), true, true, "65536"},
        {with(offer_lines, "a=max-message-size:", "a=max-message-size:8388608"), true, true, "8388608"},
        {plus(offer_lines, "a=mid:0"), true, false, "two mids"},
        {without(offer_lines, "a=ice-pwd:"), true, false, "no ice-pwd"},
        {plus(plus(offer_lines, "a=sendrecv"), "a=sendrecv"), true, false, "sendrecv twice"},
        {plus(offer_lines, "a=sendrecv"), true, true, "sendrecv once"},
        {plus(offer_lines, "a=rtcp-mux"), true, false, "rtcp-mux"},
        {with(offer_lines, "o=", "o=- 1 1 IN IP4 0.0.0.0"), true, false, "origin address"},
        {with(offer_lines, "o=", "o=rtc 18446744073709551616 0 IN IP4 127.0.0.1"), true, false, "session id over 64 bits"},
        {with(offer_lines, "a=ice-options:", "a=ice-options:trickle"), true, true, "trickle only"},
        {plus(offer_lines, "a=ice-options:trickle"), true, false, "two ice-options"},
        {with(offer_lines, "a=ice-ufrag:", "a=ice-ufrag:abc"), true, false, "ufrag of 3"},
        {with(offer_lines, "a=ice-pwd:", "a=ice-pwd:012345678901234567890"), true, false, "pwd of 21"},
        {with(offer_lines, "a=fingerprint:", "a=fingerprint:sha-1 00:11"), true, false, "sha-1"},
        {with(offer_lines, "c=", "c=IN IP6 ::"), true, true, "IPv6 connection"},
        {with(offer_lines, "c=", "c=IN IP4 localhost"), true, false, "connection name"},
        {with(offer_lines, "m=", "m=application 0 UDP/DTLS/SCTP webrtc-datachannel"), true, false, "port 0"},
        {with(offer_lines, "a=candidate:", "a=candidate:1 1 UDP 1 127.0.0.1 9 typ relay"), true, false, "relay"},
        {plus(offer_lines, "a=end-of-candidates"), true, true, "end of candidates"},
        {plus(offer_lines, "a=msid-semantic:WMS *"), true, true, "msid-semantic"},
        {plus(offer_lines, "a=msid-semantic: WMS"), true, false, "other msid-semantic"},
    };
    // The text in what is printed on a mismatch, to tell which row failed.
    for (const auto& c : cases) EXPECT_EQ(validate_sdp(join(c.lines), c.offer), c.accepted) << c.what;
}

TEST(ValidateP2pSignal, ShapesOfThePayload) {
    auto parse = [](const std::string& text) { return Json::parse(text); };
    std::string sdp = join(offer_lines);
    Json offer = Json({{"kind", "p2p.signal"}, {"signalType", "offer"}, {"sdp", sdp}});
    EXPECT_TRUE(validate_p2p_signal(offer));
    Json as_answer = Json({{"kind", "p2p.signal"}, {"signalType", "answer"}, {"sdp", sdp}});
    // The same SDP passes as an offer but not as an answer, because its setup line says actpass.
    // This shows that signalType reaches validate_sdp.
    EXPECT_FALSE(validate_p2p_signal(as_answer));
    const char* candidate = "candidate:1 1 UDP 2130706431 127.0.0.1 50000 typ host";
    EXPECT_TRUE(validate_p2p_signal(Json(
        {{"kind", "p2p.signal"}, {"signalType", "candidate"}, {"candidate", candidate}, {"mid", "0"}})));
    // The only mid accepted is "0", the same one that the SDP rule "a=mid:0" demands.
    EXPECT_FALSE(validate_p2p_signal(Json(
        {{"kind", "p2p.signal"}, {"signalType", "candidate"}, {"candidate", candidate}, {"mid", "1"}})));
    // All four expected members are valid here; the fifth alone makes the count differ from 4.
    EXPECT_FALSE(validate_p2p_signal(Json({{"kind", "p2p.signal"},
                                                   {"signalType", "candidate"},
                                                   {"candidate", candidate},
                                                   {"mid", "0"},
                                                   {"extra", "x"}})));
    EXPECT_FALSE(validate_p2p_signal(Json({{"kind", "p2p.signal"},
                                                   {"signalType", "candidate"},
                                                   {"candidate", "candidate:1 1 UDP 1 1.2.3.4 9 typ relay"},
                                                   {"mid", "0"}})));
    // An unknown signalType falls through both branches to the final refusal, and an array is
    // turned away before any member is looked up.
    EXPECT_FALSE(validate_p2p_signal(parse(R"({"kind":"p2p.signal","signalType":"bye"})")));
    EXPECT_FALSE(validate_p2p_signal(parse(R"([1])")));
}

// Covers runs of separators, such as CR LF between b and c, as well as separators at both ends,
// none of which may yield an empty word. A text of nothing but separators gives an empty list.
TEST(SplitWords, AllSixSpaces) {
    EXPECT_EQ(split_words(" a\tb\r\nc\v\fd  "), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_TRUE(split_words(" \t").empty());
}

}  // namespace
}  // namespace qor::direct
