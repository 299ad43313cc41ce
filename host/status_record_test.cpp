#include "host/status_record.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using qor::update231::Status;

std::vector<std::uint8_t> record(const Status& s, std::uint32_t magic = status_record_magic,
                                 std::uint32_t version = status_record_version) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t w : {magic, version, s.kind, s.phase, s.outcome, s.code, s.http_status}) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    }
    return out;
}

TEST(UpdateStatusRules, TableOfKinds) {
    struct Case {
        Status status;
        bool valid;
    };
    const std::vector<Case> cases = {
        {{0, 0, 0, 0, 0}, true},
        {{1, 0, 0, 0, 0}, true},
        {{1, 1, 0, 0, 0}, false},
        {{2, 1, 0, 0, 0}, true},
        {{2, 1, 0, 0, 200}, false},
        {{3, 1, 0, 0, 200}, true},
        {{3, 1, 0, 0, 404}, false},
        {{4, 1, 0, 0, 404}, true},
        {{4, 1, 0, 0, 200}, false},
        {{5, 3, 2, 1460, 0}, true},
        {{5, 3, 2, 1460, 503}, true},
        {{5, 0, 2, 1460, 0}, false},
        {{5, 3, 2, 0, 0}, false},
        {{5, 3, 2, 1, 99}, false},
        {{5, 3, 2, 1, 600}, false},
        {{6, 7, 0, 0, 200}, true},
        {{7, 11, 0, 0, 0}, true},
        {{8, 11, 0, 0, 200}, false},
        {{9, 11, 5, 0xFFFFFFFF, 0}, true},
        {{9, 11, 4, 7, 0}, false},
        {{10, 0, 0, 0, 0}, false},
        {{5, 14, 1, 1, 0}, false},
        {{5, 13, 7, 1, 0}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(qor::update231::is_valid_status(c.status), c.valid)
            << c.status.kind << "/" << c.status.phase << "/" << c.status.outcome << "/" << c.status.code << "/"
            << c.status.http_status;
    }
}

TEST(StatusRecordReader, GathersRecordsFromPieces) {
    StatusRecordReader reader;
    const auto bytes = record({2, 1, 0, 0, 0});
    EXPECT_TRUE(read_status_record(reader, std::span(bytes).first(5)));
    EXPECT_FALSE(reader.has_status);
    EXPECT_EQ(reader.change_count, 0u);
    EXPECT_TRUE(read_status_record(reader, std::span(bytes).subspan(5)));
    EXPECT_TRUE(reader.has_status);
    EXPECT_EQ(reader.last_status, (Status{2, 1, 0, 0, 0}));
    EXPECT_EQ(reader.records, 1u);
    EXPECT_EQ(reader.change_count, 1u);

    const auto second = record({7, 11, 0, 0, 200});
    EXPECT_TRUE(read_status_record(reader, second));
    EXPECT_EQ(reader.records, 2u);
    EXPECT_EQ(reader.last_status.kind, 7u);

    // A third record is a protocol violation and drops the status.
    EXPECT_FALSE(read_status_record(reader, std::span(second).first(1)));
    EXPECT_FALSE(reader.has_status);
    EXPECT_EQ(reader.change_count, 3u);
}

TEST(StatusRecordReader, RefusesBadRecords) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    auto overflow = record({0, 0, 0, 0, 0});
    overflow.push_back(0);
    const std::vector<Case> cases = {
        {"magic", record({0, 0, 0, 0, 0}, 0x31535557)},
        {"version", record({0, 0, 0, 0, 0}, status_record_magic, 2)},
        {"kind 4 with http 200", record({4, 1, 0, 0, 200})},
        {"more bytes than one record", overflow},
    };
    for (const Case& c : cases) {
        StatusRecordReader reader;
        // A valid status first, so that the refusal visibly drops it.
        ASSERT_TRUE(read_status_record(reader, record({2, 1, 0, 0, 0})));
        EXPECT_FALSE(read_status_record(reader, c.bytes)) << c.name;
        EXPECT_FALSE(reader.has_status) << c.name;
        EXPECT_EQ(reader.accumulated, 0u) << c.name;
        EXPECT_EQ(reader.change_count, 2u) << c.name;
    }
}

TEST(StatusRecordJson, AnnouncesOnlyValidStatus) {
    EXPECT_EQ(update_status_json({5, 3, 2, 1460, 503}).dump(),
              R"({"http":503,"native":1460,"recovery":2,"schema":1,"stage":3,"state":5})");
    EXPECT_TRUE(update_status_json({4, 1, 0, 0, 200}).is_null());

    qor::Json list{{"kind", "monitor.list"}, {"hostUpdateStatus231", "stale"}};
    add_update_status231(list, std::nullopt);
    EXPECT_EQ(list.dump(), R"({"hostUpdateStatusVersion231":1,"kind":"monitor.list"})");
    add_update_status231(list, Status{4, 1, 0, 0, 200});
    EXPECT_FALSE(list.contains("hostUpdateStatus231"));
    add_update_status231(list, Status{2, 1, 0, 0, 0});
    EXPECT_EQ(list.get("hostUpdateStatus231").get("state").number_or(-1), 2);
}

TEST(StatusRecordJson, ObservationPipeName) {
    const std::wstring token = L"0123456789abcdef0123456789abcdef";
    EXPECT_EQ(observation_pipe_name(812, token), L"\\\\.\\pipe\\VLNUpdateObservation231-812-" + token);
    EXPECT_TRUE(observation_pipe_name(0, token).empty());
    EXPECT_TRUE(observation_pipe_name(812, L"0123456789ABCDEF0123456789abcdef").empty());
    EXPECT_TRUE(observation_pipe_name(812, L"abc").empty());
}

}  // namespace
