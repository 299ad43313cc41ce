#include "files/file_status.h"

#include <gtest/gtest.h>

namespace qor::direct::files::status227 {
namespace {

const std::string kSession = "0123456789abcdef0123456789abcdef";

std::string id_of(int n) {
    std::string id(32, 'a');
    id[30] = "0123456789abcdef"[(n / 16) % 16];
    id[31] = "0123456789abcdef"[n % 16];
    return id;
}

TransferStatus done(int n) {
    TransferStatus s;
    s.id = id_of(n);
    s.name = "report.pdf";
    s.size = 100;
    s.transferred = 100;
    s.sending = false;
    s.state = "completed";
    s.confirmed = true;
    s.saved = true;
    return s;
}

TEST(FileStatus, EntryRules) {
    struct Case {
        const char* what;
        void (*change)(TransferStatus&);
        bool valid;
    };
    const Case cases[] = {
        {"a saved received file", [](TransferStatus&) {}, true},
        {"received, completed, not saved", [](TransferStatus& s) { s.saved = false; }, false},
        {"sent and saved", [](TransferStatus& s) { s.sending = true; }, false},
        {"sent, completed", [](TransferStatus& s) { s.sending = true, s.saved = false; }, true},
        {"completed short", [](TransferStatus& s) { s.transferred = 99, s.saved = false, s.sending = true; }, false},
        {"completed unconfirmed",
         [](TransferStatus& s) { s.confirmed = false, s.saved = false, s.sending = true; }, false},
        {"offering with bytes", [](TransferStatus& s) { s.state = "offering", s.saved = false; }, false},
        {"offering", [](TransferStatus& s) { s.state = "offering", s.saved = false, s.transferred = 0; }, true},
        {"more than the size", [](TransferStatus& s) { s.transferred = 101, s.state = "transferring", s.saved = false; },
         false},
        {"unknown state", [](TransferStatus& s) { s.state = "done"; }, false},
        {"unsafe name", [](TransferStatus& s) { s.name = "con"; }, false},
        {"bidi name", [](TransferStatus& s) { s.name = "a\xE2\x80\xAE" "b"; }, false},
    };
    for (const Case& c : cases) {
        TransferStatus s = done(1);
        c.change(s);
        TransferStatus back;
        EXPECT_EQ(validate_transfer_status(make_transfer_status(s), back), c.valid) << c.what;
    }
    qor::Json direct_with_limit = make_transfer_status(done(1));
    direct_with_limit["route"] = "direct";
    TransferStatus back;
    EXPECT_FALSE(validate_transfer_status(direct_with_limit, back));
    direct_with_limit["limitBps"] = 0;
    EXPECT_TRUE(validate_transfer_status(direct_with_limit, back));
    EXPECT_TRUE(back.direct);
}

TEST(FileStatus, ReportRules) {
    auto entries = [](int finals, int active) {
        qor::Json::Elements list;
        for (int i = 0; i < finals; ++i) list.push_back(make_transfer_status(done(i)));
        for (int i = 0; i < active; ++i) {
            TransferStatus s = done(100 + i);
            s.state = "transferring", s.saved = false, s.transferred = 10;
            list.push_back(make_transfer_status(s));
        }
        return list;
    };
    const qor::Json full = make_file_status(kSession, 1, entries(16, 2));
    ASSERT_TRUE(full.is_object());
    std::vector<TransferStatus> out;
    std::uint32_t sequence = 0;
    ASSERT_TRUE(validate_file_status(full, kSession, out, sequence));
    EXPECT_EQ(out.size(), 18u);
    EXPECT_EQ(sequence, 1u);
    EXPECT_LE(full.dump().size(), max_report_bytes);

    EXPECT_TRUE(make_file_status(kSession, 2, entries(17, 0)).is_null());
    EXPECT_TRUE(make_file_status(kSession, 2, entries(0, 3)).is_null());
    EXPECT_TRUE(make_file_status(kSession, 0, entries(0, 0)).is_null());
    EXPECT_TRUE(make_file_status("not-a-session", 2, entries(0, 0)).is_null());
    qor::Json::Elements twice = entries(1, 0);
    twice.push_back(twice.front());
    EXPECT_TRUE(make_file_status(kSession, 2, twice).is_null());
    // The same id in both directions is two transfers.
    TransferStatus sent = done(0);
    sent.sending = true, sent.saved = false;
    twice.back() = make_transfer_status(sent);
    EXPECT_TRUE(make_file_status(kSession, 2, twice).is_object());
    EXPECT_FALSE(validate_file_status(full, "1123456789abcdef0123456789abcdef", out, sequence));
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace qor::direct::files::status227
