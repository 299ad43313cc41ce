// Receiving a file from the peer: admission, the flow messages, the checks
// of every chunk and of the finish, the save and what follows it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "files/file_messages.h"
#include "files/transfer_engine.h"
#include "files/transfer_engine_testing.h"
#include "foundation/base64.h"

namespace qor::direct::files {
namespace {

using qor::Json;
using namespace engine_testing;

struct ReceiveHarness : Harness {
    Disk disk;
    SaveScript save;
    ReceiveHarness() {
        engine.set_receive_ports(memory_receive_ports(disk, &save));
    }

    void offer(const std::string& id = kPeerId, double size = 40000, std::string name = "report.pdf") {
        from_peer(Json{{"kind", "file.offer"}, {"id", id}, {"name", name}, {"size", size}, {"flowVersion", 1}});
    }
    void chunk(std::uint64_t offset, std::string_view bytes, const std::string& id = kPeerId) {
        chunk_text(offset, qor::base64_encode_bytes(bytes), id);
    }
    void chunk_text(std::uint64_t offset, std::string text, const std::string& id = kPeerId) {
        from_peer(Json{{"kind", "file.chunk"}, {"id", id}, {"offset", static_cast<double>(offset)}, {"data", text}});
    }
    void finish(std::string sha256, const std::string& id = kPeerId) {
        from_peer(Json{{"kind", "file.finish"}, {"id", id}, {"sha256", sha256}});
    }
    // Offers, sends and finishes `bytes` in 16384-byte chunks.
    void receive_all(const std::string& bytes) {
        offer(kPeerId, static_cast<double>(bytes.size()));
        for (std::size_t at = 0; at < bytes.size(); at += 16384) chunk(at, bytes.substr(at, 16384));
        finish(TestDigest::of(bytes));
    }
    // The same with the session's route and the peer's messages direct.
    void receive_all_on_direct(const std::string& bytes) {
        peer_direct = true;
        engine.set_route(kSession, true, true, false);
        receive_all(bytes);
    }
    // The save ends well while nothing can be sent: the completion waits.
    void finish_save_undelivered() {
        accept_sends = false;
        save.done = true;
        engine.pump();
    }
    std::string last_cancel_reason() const {
        const std::vector<Json> cancels = kinds("file.cancel");
        return cancels.empty() ? "<none>" : cancels.back().get("reason").string_or("");
    }
    std::string status_state() {
        const auto entries = engine.status_entries();
        for (const auto& e : entries) {
            if (!e.sending) return e.state;
        }
        return "<none>";
    }
};

TEST(TransferReceive, AFileArrivesIsCheckedSavedAndCompleted) {
    ReceiveHarness h;
    const std::string bytes = bytes_of(40000);
    h.offer();
    ASSERT_EQ(h.kinds("file.accept").size(), 1u);
    EXPECT_EQ(h.kinds("file.accept")[0].get("windowBytes").number_or(0), 65536);
    EXPECT_EQ(h.status_state(), "transferring");  // the accept went out at once
    for (std::size_t at = 0; at < bytes.size(); at += 16384) h.chunk(at, bytes.substr(at, 16384));
    EXPECT_EQ(h.status_state(), "transferring");
    // An acknowledgement per chunk with the bytes written so far.
    const std::vector<Json> acks = h.kinds("file.ack");
    ASSERT_EQ(acks.size(), 3u);
    EXPECT_EQ(acks[0].get("offset").number_or(0), 16384);
    EXPECT_EQ(acks[2].get("offset").number_or(0), 40000);
    EXPECT_EQ(h.disk.written, bytes);

    h.finish(TestDigest::of(bytes));
    EXPECT_TRUE(h.disk.sealed);
    EXPECT_EQ(h.save.size, 40000u);
    EXPECT_EQ(h.save.sha256, TestDigest::of(bytes));
    EXPECT_EQ(h.status_state(), "verifying");
    // file.verifying once a second while the save runs.
    h.now += 999;
    h.engine.pump();
    EXPECT_TRUE(h.kinds("file.verifying").empty());
    h.now += 1;
    h.engine.pump();
    h.engine.pump();
    EXPECT_EQ(h.kinds("file.verifying").size(), 1u);
    // Another offer meanwhile is turned away with a plain cancel.
    h.now += 5000;
    h.offer("11111111111111111111111111111111");
    EXPECT_EQ(h.last_cancel_reason(), "");

    h.save.done = true;
    h.engine.pump();
    EXPECT_TRUE(h.save.committed);
    ASSERT_EQ(h.kinds("file.complete").size(), 1u);
    EXPECT_EQ(h.kinds("file.complete")[0].get("sha256").string_or(""), TestDigest::of(bytes));
    EXPECT_EQ(h.status_state(), "completed");
    EXPECT_TRUE(h.engine.status_entries()[0].saved);
    ASSERT_EQ(h.engine.recent_received().size(), 1u);
    EXPECT_EQ(h.engine.recent_received()[0], L"report (1).pdf");
    EXPECT_EQ(h.engine.receive_folder(), L"C:\\Downloads\\VLN Remote Support");
    EXPECT_FALSE(h.engine.busy());
    EXPECT_EQ(h.disk.discarded, false);
}

// Every broken chunk or finish ends the file, removes the partial file and
// tells the peer.
TEST(TransferReceive, BrokenChunksAndFinishesRemoveThePartialFile) {
    const std::string first = bytes_of(16384);
    const std::string ok64 = TestDigest::of(first);
    struct Case {
        const char* what;
        std::function<void(ReceiveHarness&)> act;
        std::wstring status;
    };
    const std::wstring refused = L"잘못된 파일 조각을 거절했습니다.";
    const std::wstring encoding = L"잘못된 파일 조각 인코딩을 거절했습니다.";
    const std::wstring write = L"파일 저장에 실패하여 미완료 파일을 폐기했습니다.";
    const std::wstring finish = L"파일 검증·저장을 완료하지 못했습니다. 기존 파일은 덮어쓰지 않았습니다.";
    const std::vector<Case> cases = {
        {"data too long", [&](auto& h) { h.chunk_text(0, std::string(21852, 'A')); }, refused},
        {"empty data", [&](auto& h) { h.chunk_text(0, ""); }, refused},
        {"offset not an integer", [&](auto& h) { h.from_peer(Json{{"kind", "file.chunk"}, {"id", kPeerId}, {"offset", 0.5}, {"data", "AAAA"}}); }, refused},
        {"missing padding", [&](auto& h) { h.chunk_text(0, "QQ"); }, encoding},
        {"non-zero padding bits", [&](auto& h) { h.chunk_text(0, "QR=="); }, encoding},
        {"line break", [&](auto& h) { h.chunk_text(0, "QUFB\nQUFB"); }, encoding},
        {"repeated chunk", [&](auto& h) { h.chunk(0, first); h.chunk(0, first); }, write},
        {"gap", [&](auto& h) { h.chunk(1, "x"); }, write},
        {"beyond the size", [&](auto& h) { h.chunk(0, first); h.chunk(16384, bytes_of(16384)); h.chunk(32768, bytes_of(7233)); }, write},
        {"write fails", [&](auto& h) { h.disk.fail_write = true; h.chunk(0, first); }, write},
        {"finish before the end", [&](auto& h) { h.chunk(0, first); h.finish(ok64); }, finish},
        {"wrong digest", [&](auto& h) { h.chunk(0, first); h.chunk(16384, bytes_of(16384)); h.chunk(32768, bytes_of(7232)); h.finish(std::string(64, 'a')); }, finish},
        {"digest in upper case", [&](auto& h) { h.chunk(0, first); h.chunk(16384, bytes_of(16384)); h.chunk(32768, bytes_of(7232)); h.finish(std::string(64, 'A')); }, finish},
        {"flush fails", [&](auto& h) { h.disk.fail_seal = true; const std::string all = bytes_of(40000); h.chunk(0, all.substr(0, 16384)); h.chunk(16384, all.substr(16384, 16384)); h.chunk(32768, all.substr(32768)); h.finish(TestDigest::of(all)); }, finish},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReceiveHarness h;
        h.offer();
        c.act(h);
        EXPECT_TRUE(h.disk.discarded);
        EXPECT_EQ(h.engine.status_text(), c.status);
        EXPECT_EQ(h.last_cancel_reason(), "");
        EXPECT_EQ(h.engine.incoming(), nullptr);
        EXPECT_EQ(h.status_state(), "cancelled");
        EXPECT_TRUE(h.kinds("file.complete").empty());
    }
}

TEST(TransferReceive, SixteenKibiChunkAtTheTextLimitIsTaken) {
    ReceiveHarness h;
    const std::string bytes = bytes_of(16384);
    const std::string text = qor::base64_encode_bytes(bytes);
    ASSERT_EQ(text.size(), max_chunk_text);
    h.offer(kPeerId, 16384);
    h.chunk_text(0, text);
    EXPECT_FALSE(h.disk.discarded);
    EXPECT_EQ(h.disk.written, bytes);
    h.finish(TestDigest::of(bytes));
    EXPECT_TRUE(h.engine.saving());
}

// The sender may have as many bytes unacknowledged as the window it was
// given, not one more: acknowledgements that could not be sent leave the
// window where it was.
TEST(TransferReceive, TheFlowWindowIsUsableToItsLastByte) {
    for (const std::size_t past : {0, 1}) {
        SCOPED_TRACE(past);
        ReceiveHarness h;
        const std::string bytes = bytes_of(flow_window_bytes + 16384);
        h.offer(kPeerId, static_cast<double>(bytes.size()));
        ASSERT_EQ(h.kinds("file.accept").size(), 1u);
        h.accept_sends = false;
        const std::size_t allowed = flow_window_bytes + past;
        for (std::size_t at = 0; at < allowed; at += 16384) h.chunk(at, bytes.substr(at, std::min<std::size_t>(16384, allowed - at)));
        EXPECT_EQ(h.disk.discarded, past > 0);
        EXPECT_EQ(h.disk.written.size(), past > 0 ? flow_window_bytes : allowed);
        EXPECT_EQ(h.engine.incoming() == nullptr, past > 0);
    }
}

TEST(TransferReceive, AdmissionOfOffers) {
    struct Case {
        const char* what;
        Json offer;
        bool opened;
        std::string reason;  // of the cancel; "<none>" when none went out
    };
    const std::string id = kPeerId;
    const std::vector<Case> cases = {
        {"plain file", Json{{"kind", "file.offer"}, {"id", id}, {"name", "a.txt"}, {"size", 3}}, true, "<none>"},
        {"unsafe name", Json{{"kind", "file.offer"}, {"id", id}, {"name", "..\\a.txt"}, {"size", 3}}, false, "<none>"},
        {"device name", Json{{"kind", "file.offer"}, {"id", id}, {"name", "CON.txt"}, {"size", 3}}, false, "<none>"},
        {"size not an integer", Json{{"kind", "file.offer"}, {"id", id}, {"name", "a.txt"}, {"size", 1.5}}, false, "<none>"},
        {"size a text", Json{{"kind", "file.offer"}, {"id", id}, {"name", "a.txt"}, {"size", "3"}}, false, "<none>"},
        {"above 64 GiB", Json{{"kind", "file.offer"}, {"id", id}, {"name", "a.txt"}, {"size", 68719476737.0}}, false, ""},
        {"exactly 64 GiB", Json{{"kind", "file.offer"}, {"id", id}, {"name", "a.txt"}, {"size", 68719476736.0}}, true, "<none>"},
        {"folder entry", Json{{"kind", "file.offer"}, {"id", id}, {"name", "a.txt"}, {"size", 3}, {"folderVersion", 1}}, false, "folder_entry_invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReceiveHarness h;
        h.from_peer(c.offer);
        EXPECT_EQ(h.disk.opened, c.opened ? 1 : 0);
        EXPECT_EQ(h.last_cancel_reason(), c.reason);
        EXPECT_EQ(h.kinds("file.accept").size(), c.opened ? 1u : 0u);
    }
}

TEST(TransferReceive, AnsweredOffersAndTheirSpacing) {
    ReceiveHarness h;
    h.disk.refuse = true;
    h.disk.refusal = IncomingRefusal::no_target;
    h.offer("11111111111111111111111111111111");
    EXPECT_EQ(h.disk.opened, 1);
    // Within 3000 ms, and the same id again later: plain cancels, nothing made.
    h.now += 2999;
    h.offer("22222222222222222222222222222222");
    h.now += 10000;
    h.offer("11111111111111111111111111111111");
    EXPECT_EQ(h.disk.opened, 1);
    h.offer("22222222222222222222222222222222");
    EXPECT_EQ(h.disk.opened, 2);
    EXPECT_EQ(h.kinds("file.cancel").size(), 4u);
    // A clock that went back counts as too soon.
    h.now -= 100000;
    h.offer("33333333333333333333333333333333");
    EXPECT_EQ(h.disk.opened, 2);
}

TEST(TransferReceive, RefusalsOfTheTargetHaveTheirTexts) {
    const std::vector<std::pair<IncomingRefusal, std::wstring_view>> cases = {
        {IncomingRefusal::no_target, L"다운로드 수신 폴더를 안전하게 확인하지 못했거나"},
        {IncomingRefusal::not_new, L"새 로컬 파일만 저장할 수 있습니다."},
        {IncomingRefusal::temp_failed, L"수신 임시 파일을 안전하게 만들지 못했습니다."},
    };
    for (const auto& [refusal, text] : cases) {
        ReceiveHarness h;
        h.disk.refuse = true;
        h.disk.refusal = refusal;
        h.offer();
        EXPECT_TRUE(h.engine.status_text().starts_with(text));
        EXPECT_EQ(h.last_cancel_reason(), "");
        EXPECT_FALSE(h.engine.busy());
        EXPECT_EQ(h.engine.route_count(), 0u);
    }
}

TEST(TransferReceive, ABlockedSaveIsReportedToThePeer) {
    ReceiveHarness h;
    h.save.outcome = {false, true, true, false, L"\r\n단계: Windows 저장 · 0x800C000E"};
    h.receive_all(bytes_of(100));
    h.save.done = true;
    h.engine.pump();
    EXPECT_EQ(h.last_cancel_reason(), "security_policy_blocked");
    EXPECT_TRUE(h.save.discarded);
    EXPECT_FALSE(h.save.committed);
    EXPECT_EQ(h.status_state(), "blocked");
    EXPECT_NE(h.engine.status_text().find(L"0x800C000E"), std::wstring::npos);
    const std::string digest = TestDigest::of(bytes_of(100));
    EXPECT_NE(h.engine.status_text().find(L"파일 SHA256: " + std::wstring(digest.begin(), digest.end())),
              std::wstring::npos);
}

TEST(TransferReceive, OfficialMatchesShowInTheStatus) {
    official229::OfficialMatch match;
    match.version = "2.3.3";
    match.expires_at = 1810966045;
    const std::wstring blocked = L"Windows 보안 확인으로 파일 저장이 차단됐습니다. 파일을 받지 못했습니다.\r\n단계: Windows 저장";
    struct Case {
        bool verified;
        bool published;
        bool builtin;
        std::wstring official;  // what follows the step line when blocked, or the completion's end
    };
    const std::vector<Case> cases = {
        {false, false, true, L"\r\n공식 배포정보 일치 · v2.3.3\r\n받는 PC에서 ‘공식 다운로드 열기’를 선택할 수 있습니다."},
        {false, true, true, L"\r\n공식 배포정보 일치 · v2.3.3\r\n받는 PC에서 ‘공식 다운로드 열기’를 선택할 수 있습니다."},
        {false, true, false, L"\r\n공식 배포정보 일치 · Windows 정책으로 차단됨"},
        {false, false, false, L"\r\n공식 배포정보 미확인"},
        {true, true, false, L"파일 수신 완료 · 공식 배포정보 일치"},
    };
    for (const Case& c : cases) {
        ReceiveHarness h;
        h.save.outcome = {c.verified, !c.verified, true, false, c.verified ? L"" : L"\r\n단계: Windows 저장"};
        if (c.published) h.save.outcome.published_match = match;
        if (c.builtin) h.save.outcome.builtin_match = match;
        h.receive_all(bytes_of(100));
        h.save.done = true;
        h.engine.pump();
        const std::string digest = TestDigest::of(bytes_of(100));
        // Only a built-in match is offered as the official download.
        EXPECT_EQ(h.engine.official_download().has_value(), c.builtin);
        if (c.verified) {
            EXPECT_EQ(h.engine.status_text(), c.official);
        } else {
            EXPECT_EQ(h.engine.status_text(),
                      blocked + c.official + L"\r\n파일 SHA256: " + std::wstring(digest.begin(), digest.end()));
        }
    }
}

TEST(TransferReceive, FailedSavesAndRenames) {
    {
        ReceiveHarness h;  // the save failed
        h.save.outcome = {false, false, true, false, {}};
        h.receive_all(bytes_of(10));
        h.save.done = true;
        h.engine.pump();
        EXPECT_EQ(h.last_cancel_reason(), "");
        EXPECT_TRUE(h.save.discarded);
        EXPECT_EQ(h.status_state(), "failed");
    }
    {
        ReceiveHarness h;  // saved, but the rename to the new name failed
        h.save.commit_ok = false;
        h.receive_all(bytes_of(10));
        h.save.done = true;
        h.engine.pump();
        EXPECT_TRUE(h.save.discarded);
        EXPECT_EQ(h.status_state(), "failed");
        EXPECT_TRUE(h.kinds("file.complete").empty());
        EXPECT_EQ(h.engine.status_text(), L"최종 저장에 실패했습니다. 기존 파일은 덮어쓰지 않았습니다.");
    }
    {
        ReceiveHarness h;  // the save thread could not start: the file stays, every status says so
        h.save.start_fails = true;
        h.receive_all(bytes_of(10));
        EXPECT_FALSE(h.disk.discarded);
        EXPECT_EQ(h.status_state(), "failed");
        EXPECT_NE(h.engine.status_text().find(L".vln-*"), std::wstring::npos);
    }
}

TEST(TransferReceive, CancelsWhileReceivingAndSaving) {
    {
        ReceiveHarness h;  // the peer cancels midway
        h.offer();
        h.chunk(0, bytes_of(100));
        h.from_peer(Json{{"kind", "file.cancel"}, {"id", kPeerId}});
        EXPECT_TRUE(h.disk.discarded);
        EXPECT_EQ(h.status_state(), "cancelled");
        EXPECT_FALSE(h.engine.busy());
    }
    {
        ReceiveHarness h;  // the manager cancels during the save: the save is no longer "verifying"
        h.receive_all(bytes_of(10));
        EXPECT_EQ(h.engine.cancel_by_manager(kPeerId), "cancelled");
        EXPECT_TRUE(h.save.cancelled);
        EXPECT_EQ(h.status_state(), "cancelled");
        EXPECT_EQ(h.last_cancel_reason(), "manager_cancelled");
        h.save.outcome = {false, false, true, false, {}};
        h.save.done = true;
        h.engine.pump();
        // The peer was told once, with the manager's reason.
        EXPECT_EQ(h.kinds("file.cancel").size(), 1u);
        EXPECT_TRUE(h.save.discarded);
        EXPECT_EQ(h.engine.cancel_by_manager(kPeerId), "not_active");
    }
    {
        ReceiveHarness h;  // the manager cancels during the save while nothing can be sent
        h.receive_all(bytes_of(10));
        h.accept_sends = false;
        EXPECT_EQ(h.engine.cancel_by_manager(kPeerId), "cancelled");
        EXPECT_TRUE(h.kinds("file.cancel").empty());
        h.accept_sends = true;
        h.save.outcome = {false, false, true, false, {}};
        h.save.done = true;
        h.engine.pump();
        // The end of the save tells the peer what the cancel could not.
        EXPECT_EQ(h.kinds("file.cancel").size(), 1u);
        EXPECT_TRUE(h.save.discarded);
    }
    {
        ReceiveHarness h;  // a verified save that was cancelled is not kept
        h.receive_all(bytes_of(10));
        h.engine.cancel_all(true);
        h.save.done = true;
        h.engine.pump();
        EXPECT_FALSE(h.save.committed);
        EXPECT_TRUE(h.save.discarded);
        EXPECT_TRUE(h.kinds("file.complete").empty());
    }
    {
        ReceiveHarness h;  // the session ends while receiving
        h.offer();
        h.chunk(0, bytes_of(100));
        h.engine.set_route("", false, false, false);
        EXPECT_TRUE(h.disk.discarded);
        EXPECT_TRUE(h.kinds("file.cancel").empty());
    }
}

TEST(TransferReceive, IdleIncomingFileTimesOut) {
    ReceiveHarness h;
    h.offer();
    h.chunk(0, bytes_of(100));
    h.now += 120000;
    h.engine.pump();
    EXPECT_FALSE(h.disk.discarded);
    h.now += 1;
    h.engine.pump();
    EXPECT_TRUE(h.disk.discarded);
    EXPECT_EQ(h.engine.status_text(), L"파일 전송 응답 시간이 초과되어 미완료 파일을 폐기했습니다.");
}

TEST(TransferReceive, CompletionWaitsForTheRouteAtMostTwoMinutes) {
    ReceiveHarness h;
    h.receive_all(bytes_of(10));
    h.finish_save_undelivered();
    EXPECT_TRUE(h.save.committed);
    EXPECT_TRUE(h.engine.completion_pending());
    // Another offer waits until the completion went out or was dropped.
    h.accept_sends = true;
    h.route_ok = false;
    h.now += 60000;
    h.engine.pump();
    h.route_ok = true;
    h.accept_sends = false;
    h.now += 59999;
    h.engine.pump();
    EXPECT_TRUE(h.engine.completion_pending());
    h.now += 1;
    h.engine.pump();
    EXPECT_FALSE(h.engine.completion_pending());
    EXPECT_EQ(h.engine.status_text(),
              L"파일 저장은 완료됐지만 상대방에 완료 응답을 전달하지 못했습니다. 받은 파일은 보존합니다.");
    EXPECT_TRUE(h.kinds("file.complete").empty());
}

// Every cancel of the file being saved makes the worker's later result
// stale: it must leave alone what the customer queued after the cancel.
TEST(TransferReceive, ALateResultOfACancelledSaveLeavesLaterFilesQueued) {
    struct Case {
        const char* name;
        bool direct;
        std::function<void(ReceiveHarness&)> cancel;
    };
    const Case cases[] = {
        {"peer cancel", false, [](ReceiveHarness& h) { h.from_peer(Json{{"kind", "file.cancel"}, {"id", kPeerId}}); }},
        {"manager cancel", false, [](ReceiveHarness& h) { EXPECT_EQ(h.engine.cancel_by_manager(kPeerId), "cancelled"); }},
        {"route leaves direct", true, [](ReceiveHarness& h) { h.engine.set_route(kSession, true, false, false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiveHarness h;
        if (c.direct) h.receive_all_on_direct(bytes_of(10));
        else h.receive_all(bytes_of(10));
        ASSERT_TRUE(h.engine.saving());
        c.cancel(h);
        ASSERT_TRUE(h.save.cancelled);
        h.add({bytes_of(10), bytes_of(20)});  // the first is offered at once, the second waits
        ASSERT_EQ(h.engine.queued_files(), 1u);
        h.save.done = true;  // the worker finished before it saw the cancel
        h.engine.pump();
        EXPECT_FALSE(h.engine.saving());
        EXPECT_FALSE(h.save.committed);
        EXPECT_EQ(h.engine.queued_files(), 1u);
        EXPECT_NE(h.engine.outgoing(), nullptr);
    }
}

// Sizes and offsets past the largest file, up to 2^64, are refused before
// any of them is taken as a position.
TEST(TransferReceive, NumbersPastTheLargestFileAreRefused) {
    for (const double size : {68719476737.0, 1099511627776.0, 18446744073709551616.0, 1e300}) {
        SCOPED_TRACE(size);
        ReceiveHarness h;
        h.offer(kPeerId, size);
        EXPECT_EQ(h.disk.opened, 0);
        EXPECT_EQ(h.last_cancel_reason(), "");
        EXPECT_EQ(h.engine.status_text(), L"받을 수 있는 파일 크기(64 GiB)를 초과한 파일을 거절했습니다.");
    }
    for (const double offset : {1099511627776.0, 18446744073709551616.0, 68719476737.0}) {
        SCOPED_TRACE(offset);
        ReceiveHarness h;
        h.offer(kPeerId, 100);
        h.from_peer(Json{{"kind", "file.chunk"}, {"id", kPeerId}, {"offset", offset},
                         {"data", qor::base64_encode_bytes(bytes_of(100))}});
        EXPECT_TRUE(h.disk.discarded);
        EXPECT_EQ(h.disk.written, "");
        EXPECT_EQ(h.last_cancel_reason(), "");
        EXPECT_EQ(h.engine.status_text(), L"파일 저장에 실패하여 미완료 파일을 폐기했습니다.");
        EXPECT_FALSE(h.engine.busy());
    }
}

// A file received over the direct route whose completion still waits when
// the route leaves direct ends there: its completion never goes on the relay.
TEST(TransferReceive, APendingDirectCompletionEndsWithTheDirectRoute) {
    ReceiveHarness h;
    h.receive_all_on_direct(bytes_of(10));
    h.finish_save_undelivered();
    ASSERT_TRUE(h.engine.completion_pending());
    EXPECT_TRUE(h.engine.busy());  // a completion still to deliver is work in hand
    h.accept_sends = true;
    h.engine.set_route(kSession, true, false, false);
    h.engine.pump();
    EXPECT_FALSE(h.engine.completion_pending());
    EXPECT_TRUE(h.kinds("file.complete").empty());
    EXPECT_TRUE(h.kinds("file.cancel").empty());
    EXPECT_FALSE(h.engine.busy());
}

// A cancelled save of a direct transfer ends without notice when the route
// leaves direct: its late result sends nothing on the relay.
TEST(TransferReceive, ADirectSaveEndedByTheRouteTellsNothingLater) {
    ReceiveHarness h;
    h.receive_all_on_direct(bytes_of(10));
    const std::size_t before = h.sent.size();
    h.engine.set_route(kSession, true, false, false);
    h.save.done = true;
    h.engine.pump();
    EXPECT_TRUE(h.save.discarded);
    EXPECT_EQ(h.sent.size(), before);
}

// Nothing of the last session's receiving stays on show in the next one.
TEST(TransferReceive, ANewSessionForgetsTheLastOnesNamesAndDownload) {
    ReceiveHarness h;
    h.receive_all(bytes_of(10));
    h.save.done = true;
    h.engine.pump();
    ASSERT_EQ(h.engine.recent_received().size(), 1u);
    h.engine.set_status(L"blocked", official229::OfficialMatch{});
    ASSERT_TRUE(h.engine.official_download().has_value());
    h.engine.set_route("11111111111111111111111111111111", true, false, false);
    EXPECT_TRUE(h.engine.recent_received().empty());
    EXPECT_FALSE(h.engine.official_download().has_value());
    EXPECT_TRUE(h.engine.status_entries().empty());
}

}  // namespace
}  // namespace qor::direct::files
