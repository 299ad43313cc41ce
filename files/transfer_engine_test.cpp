/*
 * Drives the transfer engine through a harness that stands in for the host, the route and the
 * other PC, and checks the messages, status texts and queue counts that come out. A test queues
 * files with `add`, answers with `from_peer`, lets the engine work with `pump`, and reads the
 * carried messages back with `kinds`. Time moves when a test adds to `h.now`, so limits are
 * checked to the millisecond without sleeping. `route_ok`, `accept_sends`, `queued` and `carrier`
 * steer how the route behaves, and the engine sees a change at its next call. Steps are therefore
 * order-sensitive: an accept must come before the pump that sends chunks, and the clock must move
 * before the pump that should notice it.
 */
#include "files/transfer_engine.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "files/file_messages.h"
#include "files/transfer_engine_testing.h"
#include "foundation/base64.h"

namespace qor::direct::files {
namespace {

using qor::Json;
using namespace engine_testing;

// Refused offers keep `queued` files waiting until the whole refusal wait has
// passed, and not a millisecond longer.
void expect_dropped_at_the_end_of_the_refusal_wait(Harness& h, std::size_t queued) {
    // The caller must have pumped at the current `h.now` with the offer refused, because the wait
    // is counted from that first refusal. If the clock had moved since, both checks here would be
    // off by the same amount.
    h.now += TransferEngine::offer_refusal_wait_ms - 1;
    h.engine.pump();
    EXPECT_EQ(h.engine.queued_files(), queued);
    h.now += 1;
    h.engine.pump();
    EXPECT_EQ(h.engine.queued_files(), 0u);
}

// Follows one relayed file through offer, accept, windowed chunks, acks, finish and complete.
// 100000 bytes make six full chunks and a short one, so the window, the tail and the digest are
// all exercised.
TEST(TransferEngine, SendsOneFileWithinTheWindowAndFinishesWithItsDigest) {
    Harness h;
    const std::string content = bytes_of(100000);
    h.add({content});
    const std::vector<Json> offers = h.kinds("file.offer");
    ASSERT_EQ(offers.size(), 1u);  // offered at once when added
    const Json& offer = offers[0];
    EXPECT_TRUE(validate_file_message(offer, kSession));
    EXPECT_EQ(offer.get("flowVersion").number_or(0), 1);
    EXPECT_EQ(offer.get("size").number_or(0), 100000);
    const std::string id = offer.get("id").string_or("");
    EXPECT_EQ(h.engine.status_text(), L"상대방 PC에서 파일 수신을 준비하고 있습니다.");

    h.engine.pump();
    EXPECT_TRUE(h.kinds("file.chunk").empty());  // nothing before the accept
    // `flowVersion` together with `windowBytes` turns on the window: 65536 / 16384 = 4 chunks may
    // be unacknowledged at a time.
    h.from_peer(Json{{"kind", "file.accept"}, {"id", id}, {"flowVersion", 1}, {"windowBytes", 65536}});
    h.engine.pump();
    // The window holds four chunks of 16384 bytes.
    std::vector<Json> chunks = h.kinds("file.chunk");
    ASSERT_EQ(chunks.size(), 4u);
    // A second pump with no ack in between must add nothing, which shows that the window and not
    // the per-pump limit stopped the first one.
    h.engine.pump();
    EXPECT_EQ(h.kinds("file.chunk").size(), 4u);
    for (const Json& c : chunks) EXPECT_TRUE(validate_file_message(c, kSession));

    // An ack beyond what was sent is ignored; each right ack opens the window.
    h.from_peer(Json{{"kind", "file.ack"}, {"id", id}, {"offset", 70000}});
    // Four chunks are 65536 bytes, so an ack of 70000 claims bytes that never left. Had it been
    // believed, the window would have opened and further chunks would follow here.
    h.engine.pump();
    EXPECT_EQ(h.kinds("file.chunk").size(), 4u);
    // Acknowledging the first chunk lets exactly one more out.
    h.from_peer(Json{{"kind", "file.ack"}, {"id", id}, {"offset", 16384}});
    // With 16384 of 65536 acknowledged, 49152 bytes are still in flight, which leaves room for one
    // chunk of 16384 and brings the total to five.
    h.engine.pump();
    EXPECT_EQ(h.kinds("file.chunk").size(), 5u);
    // Then everything sent so far, until the last byte is acknowledged.
    for (int round = 0; round < 10 && h.kinds("file.finish").empty(); ++round) {
        // The last chunk is short, so counting seven full ones would give 114688; the cap keeps
        // the ack at the true size. The rounds go 81920, which lets the last two chunks out, and
        // then 100000, which brings the finish. The limit of ten rounds keeps a stalled engine
        // from hanging the test.
        const std::uint64_t sent_bytes = std::min<std::uint64_t>(h.kinds("file.chunk").size() * 16384, 100000);
        EXPECT_TRUE(h.kinds("file.finish").empty());
        h.from_peer(Json{{"kind", "file.ack"}, {"id", id}, {"offset", static_cast<double>(sent_bytes)}});
        h.engine.pump();
    }
    chunks = h.kinds("file.chunk");
    ASSERT_EQ(chunks.size(), 7u);  // 6 × 16384 + 1696
    std::uint64_t expected_offset = 0;
    for (const Json& c : chunks) {
        EXPECT_EQ(c.get("offset").number_or(-1), static_cast<double>(expected_offset));
        // The offsets must join without gap or overlap: 0, 16384 and so on up to 98304, where the
        // remaining 1696 bytes are the smaller value and the sum ends at 100000.
        expected_offset += std::min<std::uint64_t>(16384, 100000 - expected_offset);
    }
    EXPECT_EQ(decoded(chunks), content);
    const std::vector<Json> finish = h.kinds("file.finish");
    ASSERT_EQ(finish.size(), 1u);
    EXPECT_EQ(finish[0].get("sha256").string_or(""), TestDigest::of(content));

    // A complete with another digest is ignored; the right one ends it.
    h.from_peer(Json{{"kind", "file.complete"}, {"id", id}, {"sha256", std::string(64, '0')}});
    // Sending the finish does not end the transfer. The engine stays busy until the peer returns
    // the digest of the same bytes.
    EXPECT_TRUE(h.engine.busy());
    h.from_peer(Json{{"kind", "file.complete"}, {"id", id}, {"sha256", TestDigest::of(content)}});
    EXPECT_FALSE(h.engine.busy());
    EXPECT_EQ(h.engine.status_text(), L"파일 전송과 SHA256 확인을 완료했습니다.");
    ASSERT_FALSE(h.engine.recent_results().empty());
    EXPECT_EQ(h.engine.recent_results().front().state, "completed");
    // The second half of each `sent` pair tells whether the message went over the direct route.
    // This harness starts on the relay, so the flag must be off throughout.
    for (const auto& [m, direct] : h.sent) EXPECT_FALSE(direct);
}

// Covers a peer that accepts without offering a window. Then the number of chunks per pump and the
// bytes waiting on the route hold the sender back, not acks. 1048576 bytes are 64 chunks, or four
// full pumps.
TEST(TransferEngine, PumpLimitsWithoutFlowControl) {
    Harness h;
    h.add({bytes_of(1 << 20)});
    const std::string id = h.kinds("file.offer")[0].get("id").string_or("");
    h.from_peer(Json{{"kind", "file.accept"}, {"id", id}});
    h.engine.pump();
    EXPECT_EQ(h.kinds("file.chunk").size(), 16u);  // 16 chunks, 262144 bytes
    // Above 238144 queued bytes on the route the pump waits.
    h.queued = 238145;
    // The queue is one byte over the limit, so this pump must leave the count at 16.
    h.engine.pump();
    EXPECT_EQ(h.kinds("file.chunk").size(), 16u);
    h.queued = 0;
    // A refused chunk is sent again, the same bytes, on the next pump.
    h.accept_sends = false;
    // The route takes nothing during this pump, and refused messages do not show up in `kinds`.
    // The read position must stay where it was, or the peer would get a file with a hole.
    h.engine.pump();
    h.accept_sends = true;
    h.engine.pump();
    const std::vector<Json> chunks = h.kinds("file.chunk");
    ASSERT_EQ(chunks.size(), 32u);
    // Chunk 16 is the first one after the refusal and must start at 262144, directly after the
    // first sixteen. An engine that had moved on would start it at 278528 or later.
    EXPECT_EQ(chunks[16].get("offset").number_or(0), 16.0 * 16384);
    // Without a window the finish follows the last chunk at once.
    for (int i = 0; i < 3; ++i) h.engine.pump();
    EXPECT_EQ(h.kinds("file.chunk").size(), 64u);
    EXPECT_EQ(h.kinds("file.finish").size(), 1u);
}

// Checks the sizes around a chunk's edge, where a loop is easily one chunk off.
TEST(TransferEngine, EmptyAndBoundarySizes) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{16384}, std::size_t{16385}}) {
        SCOPED_TRACE(size);
        Harness h;
        h.add({bytes_of(size)});
        const std::string id = h.kinds("file.offer")[0].get("id").string_or("");
        h.from_peer(Json{{"kind", "file.accept"}, {"id", id}});
        h.engine.pump();
        // An empty file goes straight to the finish, 16384 bytes fill one chunk with no empty one
        // after it, and one byte more needs a second chunk.
        EXPECT_EQ(h.kinds("file.chunk").size(), size == 0 ? 0u : size == 16384 ? 1u : 2u);
        ASSERT_EQ(h.kinds("file.finish").size(), 1u);
        EXPECT_EQ(h.kinds("file.finish")[0].get("sha256").string_or(""), TestDigest::of(bytes_of(size)));
    }
}

// The clock stands still between the first offer and its completion, so the three seconds checked
// here hold counted from either of them.
TEST(TransferEngine, QueuedFilesAreOfferedThreeSecondsApart) {
    Harness h;
    h.add({bytes_of(10), bytes_of(20)});
    ASSERT_EQ(h.kinds("file.offer").size(), 1u);
    const std::string first = h.kinds("file.offer")[0].get("id").string_or("");
    h.from_peer(Json{{"kind", "file.accept"}, {"id", first}});
    h.engine.pump();
    h.from_peer(Json{{"kind", "file.complete"}, {"id", first}, {"sha256", TestDigest::of(bytes_of(10))}});
    h.now += 2999;
    h.engine.pump();
    EXPECT_EQ(h.kinds("file.offer").size(), 1u);
    h.now += 1;
    h.engine.pump();
    EXPECT_EQ(h.kinds("file.offer").size(), 2u);
}

// A cancel from the peer stops the whole batch, not just the file it names: one file is under way
// and two wait, and all three must be gone afterwards. The reason selects the text shown and the
// state recorded.
TEST(TransferEngine, PeerCancelEndsTheFileAndEmptiesTheQueue) {
    struct Case {
        const char* reason;
        const wchar_t* status;
    };
    const Case cases[] = {
        {"", L"파일 전송이 취소되었습니다. 미완료 임시 파일은 정리하며 이미 저장된 파일은 보존합니다."},
        {"receiver_not_ready", L"상대방 PC가 현재 파일을 받을 수 없습니다. 일반 화면과 지원 연결을 확인한 뒤 다시 보내 주세요."},
        {"security_policy_blocked", L"상대방 Windows 보안 확인으로 파일 저장이 차단됐습니다. 파일을 전송하지 못했습니다."},
        {"manager_cancelled", L"파일 전송이 취소되었습니다. 미완료 임시 파일은 정리하며 이미 저장된 파일은 보존합니다."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        Harness h;
        h.add({bytes_of(100000), bytes_of(5), bytes_of(6)});
        const std::string id = h.kinds("file.offer")[0].get("id").string_or("");
        h.from_peer(Json{{"kind", "file.accept"}, {"id", id}});
        h.engine.pump();
        Json cancel{{"kind", "file.cancel"}, {"id", id}};
        // The first case sends a cancel with no `reason` field at all, and must end with the same
        // text as `manager_cancelled`.
        if (*c.reason) cancel["reason"] = Json(c.reason);
        h.from_peer(cancel);
        EXPECT_FALSE(h.engine.busy());
        EXPECT_EQ(h.engine.queued_files(), 0u);
        EXPECT_EQ(h.engine.status_text(), c.status);
        EXPECT_TRUE(h.kinds("file.cancel").empty());  // no cancel goes back for a single file
        // Of these reasons, the security block alone is recorded as "blocked".
        // `receiver_not_ready` has its own status text but still counts as "cancelled".
        EXPECT_EQ(h.engine.recent_results().front().state,
                  std::string_view(c.reason) == "security_policy_blocked" ? "blocked" : "cancelled");
    }
}

// The direct path refuses file messages while the screen is busy: a refused
// offer waits at the head of the queue, and only refusals that last drop it.
TEST(TransferEngine, RefusedOfferWaitsAndLastingRefusalsDropTheQueue) {
    Harness h;
    // Must be set before `add`, which tries the first offer at once; otherwise that offer would go
    // out and one file would remain queued.
    h.accept_sends = false;
    h.add({bytes_of(10), bytes_of(20)});
    EXPECT_EQ(h.engine.queued_files(), 2u);
    EXPECT_TRUE(h.sent.empty());
    h.now += TransferEngine::offer_refusal_wait_ms - 1;
    h.engine.pump();
    EXPECT_EQ(h.engine.queued_files(), 2u);
    h.accept_sends = true;
    // The clock has not moved since the previous pump, yet the offer goes out. A refused offer
    // does not start the three-second spacing that follows one that was sent.
    h.engine.pump();
    const std::vector<Json> offers = h.kinds("file.offer");
    ASSERT_EQ(offers.size(), 1u);
    EXPECT_EQ(offers[0].get("size").int_or(0), 10);  // the queue's order kept
    EXPECT_EQ(h.engine.queued_files(), 1u);

    // The next file's refusals are counted from its own first one.
    const std::string id = offers[0].get("id").string_or("");
    h.from_peer(Json{{"kind", "file.accept"}, {"id", id}});
    h.engine.pump();
    h.from_peer(Json{{"kind", "file.complete"}, {"id", id}, {"sha256", TestDigest::of(bytes_of(10))}});
    h.accept_sends = false;
    // Without this step the spacing would hold the second file back, no offer would be tried and
    // no refusal counted.
    h.now += TransferEngine::offer_spacing_ms;
    // The second file is refused here for the first time, long after the first file's refusals
    // began. Its wait starts at this pump, which is the moment the helper below counts from.
    h.engine.pump();
    EXPECT_EQ(h.engine.queued_files(), 1u);
    expect_dropped_at_the_end_of_the_refusal_wait(h, 1);
    EXPECT_FALSE(h.engine.busy());
    EXPECT_EQ(h.engine.status_text(), L"파일 전송 요청을 보내지 못했습니다. 대기 전송은 취소됐습니다.");
    // A file added after the drop waits for its own refusals.
    h.add({bytes_of(30)});
    EXPECT_EQ(h.engine.queued_files(), 1u);
}

// However many of its offers the route refuses, and whichever of the files
// it refuses, the files are offered in the order they were queued.
TEST(TransferEngine, RefusedOffersKeepTheQueuesOrder) {
    const struct {
        const char* what;
        std::vector<int> refusals;  // of each file's offer, in the queue's order
    } cases[] = {
        {"one refusal of the first", {1, 0, 0}},
        {"two refusals of the first", {2, 0, 0}},
        {"three refusals of the first", {3, 0, 0}},
        {"one refusal of the second", {0, 1, 0}},
        {"one refusal of each", {1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        std::size_t taken = 0;
        int refused = 0;
        // Stands in for the route and decides message by message; false means refused. With
        // refusals {0, 1, 0} the first offer passes, the second file's first try is refused and
        // its retry passes, then the third passes.
        h.carrier = [&](const Json& m, bool) {
            // Accepted files must be able to finish, so chunks and finishes are let through and
            // the refusals hit nothing but offers.
            if (m.get("kind").string_or("") != "file.offer") return true;
            // `taken` is the index of the file whose turn it should be and `refused` counts its
            // failed tries. The size check keeps an unexpected fourth offer from reading past the
            // list.
            if (taken < c.refusals.size() && refused < c.refusals[taken]) {
                ++refused;
                return false;
            }
            ++taken;
            refused = 0;
            return true;
        };
        h.add({bytes_of(10), bytes_of(20), bytes_of(30)});
        // The second half of the condition keeps the rounds going until a first offer has passed.
        // Twelve rounds are ample for three files with three refusals at most, and a stuck queue
        // fails the checks below instead of looping forever.
        for (int round = 0; round < 12 && (h.engine.busy() || h.kinds("file.offer").empty()); ++round) {
            if (const FileState* offered = h.engine.outgoing()) {
                // Id and contents are taken before the peer answers, because the complete below
                // ends the transfer that `offered` points to.
                const std::string id = offered->transfer_id;
                const std::string bytes = bytes_of(offered->size);
                h.from_peer(Json{{"kind", "file.accept"}, {"id", id}});
                h.engine.pump();
                h.from_peer(Json{{"kind", "file.complete"}, {"id", id}, {"sha256", TestDigest::of(bytes)}});
            }
            // Moves past the spacing so that the next pump is free to offer the next file, or to
            // retry a refused one.
            h.now += TransferEngine::offer_spacing_ms;
            h.engine.pump();
        }
        std::vector<int> sizes;
        // The three files differ in size, so the sizes of the carried offers show both their order
        // and that none was offered twice or lost.
        for (const Json& offer : h.kinds("file.offer")) sizes.push_back(static_cast<int>(offer.get("size").int_or(0)));
        EXPECT_EQ(sizes, (std::vector<int>{10, 20, 30}));
        EXPECT_FALSE(h.engine.busy());
    }
}

TEST(TransferEngine, ChangedSourceCancelsTheQueueAtItsTurn) {
    Harness h;
    h.add({bytes_of(10), bytes_of(20)});
    // The file changes after it was queued, so the check made when it was added cannot notice. The
    // engine has to look again when the file's turn comes.
    h.sources[1]->changed = true;
    const std::string first = h.kinds("file.offer")[0].get("id").string_or("");
    h.from_peer(Json{{"kind", "file.accept"}, {"id", first}});
    h.engine.pump();
    h.from_peer(Json{{"kind", "file.complete"}, {"id", first}, {"sha256", TestDigest::of(bytes_of(10))}});
    // 5000 ms is well past the spacing, so a missing second offer is due to the changed file and
    // not to the clock.
    h.now += 5000;
    h.engine.pump();
    EXPECT_EQ(h.kinds("file.offer").size(), 1u);
    EXPECT_EQ(h.engine.status_text(), L"대기 파일을 다시 확인하지 못해 대기 전송을 취소했습니다.");
}

TEST(TransferEngine, ShortReadCancelsWithNotice) {
    Harness h;
    h.add({bytes_of(50000)});
    const std::string id = h.kinds("file.offer")[0].get("id").string_or("");
    // The reads start failing after the offer, so the peer already knows of the transfer and has
    // to be told with a cancel that it ends.
    h.sources[0]->fail_reads = true;
    h.from_peer(Json{{"kind", "file.accept"}, {"id", id}});
    h.engine.pump();
    ASSERT_EQ(h.kinds("file.cancel").size(), 1u);
    EXPECT_EQ(h.engine.status_text(), L"보낼 파일을 읽지 못했습니다.");
    EXPECT_FALSE(h.engine.busy());
}

// Two ways a transfer ends without the peer saying so: the route stops being usable, or no answer
// comes for too long.
TEST(TransferEngine, LossOfTheRouteAndTheIdleTimeout) {
    {
        Harness h;
        h.add({bytes_of(100000), bytes_of(5)});
        h.route_ok = false;
        h.engine.pump();
        EXPECT_EQ(h.engine.queued_files(), 0u);
        EXPECT_FALSE(h.engine.busy());
        // The outgoing file's cancel still reaches the peer: the route is marked usable.
        EXPECT_EQ(h.kinds("file.cancel").size(), 1u);
        EXPECT_EQ(h.engine.status_text(), L"지원 연결 또는 일반 화면이 중단되어 전송을 취소했습니다. 진행 중인 "
                                          L"Windows 보안 확인은 정상 종료를 기다립니다.");
    }
    {
        Harness h;
        h.add({bytes_of(100)});
        // The limit itself is still allowed: at exactly 120000 ms the file lives, and at 120001 ms
        // it is cancelled.
        h.now += 120000;
        h.engine.pump();
        EXPECT_TRUE(h.engine.busy());
        h.now += 1;
        h.engine.pump();
        EXPECT_FALSE(h.engine.busy());
        EXPECT_EQ(h.kinds("file.cancel").size(), 1u);
        EXPECT_EQ(h.engine.status_text(), L"파일 전송 응답 시간이 초과되어 미완료 파일을 폐기했습니다.");
    }
}

// However the loss of the route reaches the engine (a pump step that finds
// it unusable, the host marking it unavailable, the end of the session's
// transports, a failed relay send cancelling first), a relayed file under
// way ends with the text that says so, never with its own "in progress"
// text under a window that shows transfers off.
TEST(TransferEngine, TheLossOfTheRouteIsToldWhateverReachesTheEngineFirst) {
    const std::wstring lost = L"지원 연결 또는 일반 화면이 중단되어 전송을 취소했습니다. 진행 중인 "
                              L"Windows 보안 확인은 정상 종료를 기다립니다.";
    struct Order {
        const char* what;
        // Takes the harness as an argument instead of capturing one, so the same list serves a new
        // harness each time.
        std::function<void(Harness&)> lose;
    };
    const std::vector<Order> orders = {
        {"a pump step finds it unusable", [](Harness& h) { h.route_ok = false; h.engine.pump(); }},
        {"marked unavailable", [](Harness& h) { h.engine.set_route(kSession, false, false, false); }},
        {"the transports end", [](Harness& h) { h.engine.bind_session("", false); }},
        {"a failed relay send, then a pump step",
         [](Harness& h) {
             h.engine.cancel_all(false);
             h.route_ok = false;
             h.engine.pump();
         }},
        {"a failed relay send, then the transports end",
         [](Harness& h) {
             h.engine.cancel_all(false);
             h.engine.bind_session("", false);
         }},
        {"a failed relay send, a pump step while the route still looks usable, then marked unavailable",
         [](Harness& h) {
             h.engine.cancel_all(false);
             // This pump finds nothing wrong with the route and nothing to send. It must not
             // forget that a cancel still lacks its explanation, or the loss reported next would
             // go untold.
             h.engine.pump();
             h.engine.set_route(kSession, false, false, false);
         }},
        {"a failed relay send, then another session's route",
         [](Harness& h) {
             h.engine.cancel_all(false);
             h.engine.set_route("11111111111111111111111111111111", true, false, false);
         }},
        {"a cancel that set no text, then the transports end",
         [](Harness& h) {
             h.engine.cancel_all(true);
             h.engine.bind_session("", false);
         }},
    };
    const struct {
        const char* what;
        std::function<void(Harness&, Disk&)> start;
        // Checked before the loss, so that a transfer that never started cannot pass the test.
        std::wstring under_way;
    } transfers[] = {
        {"sending",
         [](Harness& h, Disk&) {
             h.add({bytes_of(100000)});
             h.from_peer(Json{{"kind", "file.accept"}, {"id", h.kinds("file.offer").at(0).get("id").string_or("")},
                              {"flowVersion", 1}, {"windowBytes", 65536}});
             h.engine.pump();
         },
         L"서버 중계로 파일을 전송하고 있습니다. 세션 양방향 합계 최대 256 KiB/s입니다."},
        {"receiving",
         [](Harness& h, Disk& disk) {
             h.engine.set_receive_ports(memory_receive_ports(disk));
             h.from_peer(Json{{"kind", "file.offer"}, {"id", kPeerId}, {"name", "report.pdf"}, {"size", 40000},
                              {"flowVersion", 1}});
             // The chunk carries a few bytes of the announced 40000, so the file is under way but
             // far from complete when the route goes.
             h.from_peer(Json{{"kind", "file.chunk"}, {"id", kPeerId}, {"offset", 0}, {"data", "AAAA"}});
         },
         L"승인된 원격지원 연결에서 파일을 받고 있습니다. Windows 보안 확인 후 저장하며 자동 실행하지 않습니다."},
    };
    for (const auto& transfer : transfers) {
        for (const Order& order : orders) {
            SCOPED_TRACE(std::string(transfer.what) + ", " + order.what);
            Harness h;
            Disk disk;
            transfer.start(h, disk);
            ASSERT_TRUE(h.engine.busy());
            ASSERT_EQ(h.engine.status_text(), transfer.under_way);
            order.lose(h);
            EXPECT_FALSE(h.engine.busy());
            EXPECT_EQ(h.engine.status_text(), lost);
        }
    }
    // A route that changes but holds is no loss to tell.
    for (const auto& transfer : transfers) {
        SCOPED_TRACE(std::string(transfer.what) + ", the route changes to direct after a failed relay send");
        Harness h;
        Disk disk;
        transfer.start(h, disk);
        h.engine.cancel_all(false);
        // The session is the same and the route still usable, merely direct now. Reporting a lost
        // connection here would be false, even though the earlier cancel left its text
        // unexplained.
        h.engine.set_route(kSession, true, true, false);
        EXPECT_NE(h.engine.status_text(), lost);
    }
    // Nothing under way: a new session keeps the text there is, and a
    // cancel that ended nothing, or one a later text explained, leaves
    // nothing for a later loss to tell.
    Harness h;
    const std::wstring before = h.engine.status_text();
    // With no transfer and no cancel before it, even an unusable route for another session must
    // leave the text alone.
    h.engine.set_route("11111111111111111111111111111111", false, false, false);
    h.engine.cancel_all(false);
    h.engine.bind_session("", false);
    EXPECT_EQ(h.engine.status_text(), before);
    Harness explained;
    explained.add({bytes_of(100000)});
    explained.engine.cancel_all(false);
    // The host gives its own reason after the cancel. That settles the matter, so the end of the
    // transports must not write the general text over it.
    explained.engine.set_status(L"화면 경로 갱신 대기 시간이 지나 파일 전송을 취소했습니다. 다시 보내 주세요.");
    explained.engine.bind_session("", false);
    EXPECT_EQ(explained.engine.status_text(), L"화면 경로 갱신 대기 시간이 지나 파일 전송을 취소했습니다. 다시 보내 주세요.");
}

// Offers that arrive while the route is unusable are turned down with a reason, but sparingly, so
// a peer that repeats itself does not cause a stream of replies.
TEST(TransferEngine, OffersWhileTransfersAreNotPossible) {
    Harness h;
    const Json offer{{"kind", "file.offer"}, {"id", kPeerId}, {"name", "a.txt"}, {"size", 3}};
    // One not-ready reply per id, at most one per 3000 ms.
    h.route_ok = false;
    h.from_peer(offer);
    h.from_peer(offer);
    Json other = offer;
    other["id"] = Json("0000000000000000000000000000aaaa");
    h.from_peer(other);
    const std::vector<Json> cancels = h.kinds("file.cancel");
    // Three offers came in at the same instant: the first was answered, the second repeated its
    // id, and the third had a new id but fell within the 3000 ms.
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].get("reason").string_or(""), "receiver_not_ready");
    // Exactly 3000 ms is enough. The second id is answered now because its earlier offer got no
    // reply and so did not use up its one answer.
    h.now += 3000;
    h.from_peer(other);
    EXPECT_EQ(h.kinds("file.cancel").size(), 2u);
}

TEST(TransferEngine, IgnoresForeignAndMalformedMessages) {
    Harness h;
    h.add({bytes_of(100000)});
    const std::string id = h.kinds("file.offer")[0].get("id").string_or("");
    const std::size_t before = h.sent.size();
    // The three accepts each differ from a valid one in a single point: the session, then a
    // shortened id, then the route it came by. Each refusal therefore has one possible cause.
    Json accept{{"kind", "file.accept"}, {"id", id}, {"session", "1123456789abcdef0123456789abcdef"}};
    h.engine.handle_message(accept, false);
    accept["session"] = Json(kSession);
    accept["id"] = Json(id.substr(1));
    h.engine.handle_message(accept, false);
    accept["id"] = Json(id);
    h.engine.handle_message(accept, true);  // the transfer started on the relay
    h.engine.handle_message(Json("text"), false);
    // An accept that had slipped through would show here as chunks. The count of messages must
    // still be the one taken after the offer.
    h.engine.pump();
    EXPECT_EQ(h.sent.size(), before);
}

// What a change of route does depends on the route the transfer began on and on whether files are
// under way or still waiting.
TEST(TransferEngine, RouteChanges) {
    {
        // A transfer that started on the direct route ends without notice when
        // the route leaves direct.
        Harness h;
        h.engine.set_route(kSession, true, true, false);
        h.add({bytes_of(100000), bytes_of(4)});
        // Makes sure that the offer really went out direct, without which the rest of this block
        // would prove nothing.
        ASSERT_TRUE(h.sent.back().second);
        const std::size_t before = h.sent.size();
        h.engine.set_route(kSession, true, false, false);
        EXPECT_FALSE(h.engine.busy());
        // No cancel goes to the peer, neither over the route that was left nor over the new one.
        EXPECT_EQ(h.sent.size(), before);
        EXPECT_EQ(h.engine.status_text(),
                  L"직접 연결이 변경되어 해당 파일 전송과 대기를 취소했습니다. 다시 파일을 선택해 주세요.");
    }
    {
        // A relayed transfer goes on over the relay after a move to direct,
        // while pumps keep coming; without them the renewal deadline ends it.
        Harness h;
        h.add({bytes_of(100000)});
        const std::string id = h.kinds("file.offer")[0].get("id").string_or("");
        h.engine.set_route(kSession, true, true, false);
        h.from_peer(Json{{"kind", "file.accept"}, {"id", id}});
        h.engine.pump();
        ASSERT_FALSE(h.kinds("file.chunk").empty());
        // The engine's route is direct by now, but the chunks of a file offered over the relay
        // keep going there. The peer ignores messages for a transfer that come by the other route,
        // as this engine does.
        EXPECT_FALSE(h.sent.back().second);
        h.engine.set_route(kSession, true, false, true);
        // No pump runs during these 5000 ms, so the first one afterwards finds the renewal
        // deadline passed.
        h.now += 5000;
        h.engine.pump();
        EXPECT_FALSE(h.engine.busy());
        EXPECT_EQ(h.engine.status_text(), L"화면 경로 갱신 대기 시간이 지나 파일 전송을 취소했습니다. 다시 보내 주세요.");
    }
    {
        // Files queued on a route that refused their offers go on to the
        // next route, which gets the whole refusal wait before they are dropped.
        const struct {
            const char* what;
            bool from_direct;
            bool force;
        } moves[] = {{"direct to relay", true, false}, {"relay to direct", false, false},
                     {"a renewed relay", false, true}};
        for (const auto& move : moves) {
            SCOPED_TRACE(move.what);
            Harness h;
            h.engine.set_route(kSession, true, move.from_direct, false);
            h.accept_sends = false;
            h.add({bytes_of(10), bytes_of(20)});
            h.now += TransferEngine::offer_refusal_wait_ms - 1000;
            h.engine.pump();
            ASSERT_EQ(h.engine.queued_files(), 2u);
            // A forced call keeps the kind of route and renews it; the other two cases switch
            // between direct and relay.
            h.engine.set_route(kSession, true, move.force ? move.from_direct : !move.from_direct, move.force);
            h.now += 1000;
            h.engine.pump();
            // The whole wait has now passed since the first refusal on the old route. Files still
            // queued show that the move started the count afresh.
            EXPECT_EQ(h.engine.queued_files(), 2u);
            // The pump just above made the first refused offer on the new route, so the full wait
            // runs from there and not from the move itself.
            expect_dropped_at_the_end_of_the_refusal_wait(h, 2);
            EXPECT_EQ(h.engine.status_text(), L"파일 전송 요청을 보내지 못했습니다. 대기 전송은 취소됐습니다.");
        }
    }
    {
        Harness h;
        h.add({bytes_of(100)});
        h.engine.set_route("", false, false, false);
        EXPECT_FALSE(h.engine.busy());
        EXPECT_FALSE(h.engine.can_transfer());
    }
}

// A list is taken whole or not at all, so a user never has to work out which files of a refused
// drop were added.
TEST(TransferEngine, AddFilesLimitsAndRefusals) {
    struct Case {
        const char* what;
        std::vector<std::wstring> paths;
        std::size_t queued_after;  // in the queue, beside the one offered
        const wchar_t* status;
    };
    const std::wstring sixteen_text = L"보내는 파일과 대기 파일은 합계 16개까지입니다. 이번 파일 목록은 추가하지 않았습니다.";
    std::vector<std::wstring> sixteen;
    // The same path sixteen times is enough, since entries are counted one by one and duplicates
    // are not merged.
    for (int i = 0; i < 16; ++i) sixteen.push_back(L"C:\\f0");
    std::vector<std::wstring> seventeen = sixteen;
    seventeen.push_back(L"C:\\f0");
    const Case cases[] = {
        {"sixteen", sixteen, 15, L"상대방 PC에서 파일 수신을 준비하고 있습니다."},
        {"seventeen", seventeen, 0, sixteen_text.c_str()},
        {"one folder", {L"C:\\dir\\"}, 0,
         L"폴더 전송은 양쪽 호스트·뷰어와 서버의 폴더 전송 지원 버전이 필요합니다. 기존 파일 전송은 계속 사용할 수 "
         L"있습니다."},
        {"a folder and a file", {L"C:\\dir\\", L"C:\\f0"}, 0,
         L"폴더는 한 번에 한 개씩 보내 주세요. 파일과 폴더를 섞어 추가할 수 없습니다."},
        {"the second cannot open", {L"C:\\f0", L"C:\\bad"}, 0, L"파일을 읽을 수 없습니다."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        h.engine.add_files(c.paths, true, h.ports({bytes_of(10)}));
        EXPECT_EQ(h.engine.queued_files(), c.queued_after);
        EXPECT_EQ(h.engine.status_text(), c.status);
    }
    // With one file sending and ten queued, six more are refused and five fit.
    Harness h;
    h.engine.add_files(std::vector<std::wstring>(11, L"C:\\f0"), true, h.ports({bytes_of(10)}));
    ASSERT_EQ(h.engine.queued_files(), 10u);
    // Eleven files are already held, one sending and ten queued. Six more would make 17, so none
    // of them is added; the five tried next make exactly 16.
    h.engine.add_files(std::vector<std::wstring>(6, L"C:\\f0"), true, h.ports({bytes_of(10)}));
    EXPECT_EQ(h.engine.queued_files(), 10u);
    EXPECT_EQ(h.engine.status_text(), sixteen_text);
    h.engine.add_files(std::vector<std::wstring>(5, L"C:\\f0"), true, h.ports({bytes_of(10)}));
    EXPECT_EQ(h.engine.queued_files(), 15u);
    // Without the host's agreement a drop adds nothing; the dialog's choice may.
    Harness gated;
    // The second argument of `add_files` tells a drop (true) from a choice made in the file dialog
    // (false). The gate is asked for the former and does not stop the latter.
    gated.engine.set_host_gate([] { return false; });
    gated.engine.add_files({L"C:\\f0"}, true, gated.ports({bytes_of(10)}));
    EXPECT_FALSE(gated.engine.busy());
    EXPECT_EQ(gated.engine.status_text(), L"현재 창이나 지원 상태에서는 새 파일을 추가할 수 없습니다.");
    gated.engine.add_files({L"C:\\f0"}, false, gated.ports({bytes_of(10)}));
    EXPECT_TRUE(gated.engine.busy());
}

TEST(TransferEngine, ManagerCancel) {
    Harness h;
    // A malformed id is "denied", while a well-formed id that names no transfer is "not_active".
    EXPECT_EQ(h.engine.cancel_by_manager("not-an-id"), "denied");
    h.add({bytes_of(10), bytes_of(20)});
    const std::string id = h.kinds("file.offer")[0].get("id").string_or("");
    EXPECT_EQ(h.engine.cancel_by_manager(std::string(32, 'b')), "not_active");
    EXPECT_EQ(h.engine.cancel_by_manager(id), "cancelled");
    ASSERT_EQ(h.kinds("file.cancel").size(), 1u);
    EXPECT_EQ(h.kinds("file.cancel")[0].get("reason").string_or(""), "manager_cancelled");
    EXPECT_FALSE(h.engine.busy());  // the queued file went too
    EXPECT_EQ(h.engine.status_text(), L"서버 관리자의 요청으로 해당 파일 전송을 취소했습니다. 지원 연결은 계속됩니다.");
    // A file that completed answers "completed" and changes nothing.
    h.now += 5000;
    h.add({bytes_of(3)});
    const std::string done = h.kinds("file.offer").back().get("id").string_or("");
    h.from_peer(Json{{"kind", "file.accept"}, {"id", done}});
    h.engine.pump();
    h.from_peer(Json{{"kind", "file.complete"}, {"id", done}, {"sha256", TestDigest::of(bytes_of(3))}});
    EXPECT_EQ(h.engine.cancel_by_manager(done), "completed");
    // Still the one cancel from the first file: asking about a completed file sends nothing to the
    // peer.
    EXPECT_EQ(h.kinds("file.cancel").size(), 1u);
    h.engine.set_route("", false, false, false);
    // The same id was answered "completed" a moment ago. Once the session is gone, the engine no
    // longer answers for it.
    EXPECT_EQ(h.engine.cancel_by_manager(done), "denied");
}

// The dialog stays open while the engine runs on, so the number from `begin_send_prompt` is handed
// back at the end to tell whether the choice still applies. An open prompt also counts as busy.
TEST(TransferEngine, FileDialogChoiceCountsOnlyWhileNothingChanged) {
    Harness h;
    std::uint64_t generation = h.engine.begin_send_prompt();
    EXPECT_TRUE(h.engine.busy());
    EXPECT_TRUE(h.engine.end_send_prompt(kSession, generation));
    generation = h.engine.begin_send_prompt();
    h.engine.cancel_all(false);  // a cancel while the dialog is open
    EXPECT_FALSE(h.engine.end_send_prompt(kSession, generation));
    generation = h.engine.begin_send_prompt();
    h.engine.set_route("", false, false, false);  // the session ended meanwhile
    EXPECT_FALSE(h.engine.end_send_prompt(kSession, generation));
}

TEST(TransferEngine, StatusEntriesFollowTheSendingAndKeepResultsTwoMinutes) {
    Harness h;
    h.add({bytes_of(100000)});
    const std::string id = h.kinds("file.offer")[0].get("id").string_or("");
    // Returns the single entry expected. `ASSERT_EQ` cannot be used in a lambda that returns a
    // value, so an empty list fails the check and yields a blank entry instead of reading past the
    // end.
    auto only = [&] {
        const std::vector<status227::TransferStatus> entries = h.engine.status_entries();
        EXPECT_EQ(entries.size(), 1u);
        return entries.empty() ? status227::TransferStatus{} : entries.front();
    };
    EXPECT_EQ(only().state, "offering");
    h.from_peer(Json{{"kind", "file.accept"}, {"id", id}, {"flowVersion", 1}, {"windowBytes", 65536}});
    h.engine.pump();
    // Four chunks, 65536 bytes, have been sent and half of them are acknowledged, which sets the
    // two figures apart for the check below.
    h.from_peer(Json{{"kind", "file.ack"}, {"id", id}, {"offset", 32768}});
    h.now += 1000;
    status227::TransferStatus s = only();
    EXPECT_EQ(s.state, "transferring");
    EXPECT_EQ(s.transferred, 32768u);  // what the receiver confirmed, not what was sent
    EXPECT_TRUE(s.confirmed);
    EXPECT_FALSE(s.direct);
    h.from_peer(Json{{"kind", "file.ack"}, {"id", id}, {"offset", 65536}});
    h.now += 500;
    // The 500 ms are the time between the two status readings; the acks themselves came 1000 ms
    // apart.
    EXPECT_EQ(only().bytes_per_second, 65536u);  // 32768 bytes in 500 ms
    // "paused" is how the entry looks while the route is down. No pump runs before the route
    // returns, so the transfer is not cancelled and goes on afterwards.
    h.route_ok = false;
    EXPECT_EQ(only().state, "paused");
    h.route_ok = true;
    for (int round = 0; round < 20 && h.kinds("file.finish").empty(); ++round) {
        const std::uint64_t sent = h.kinds("file.chunk").size() * 16384;
        const auto acked = static_cast<double>(std::min<std::uint64_t>(sent, 100000));
        h.from_peer(Json{{"kind", "file.ack"}, {"id", id}, {"offset", acked}});
        h.engine.pump();
    }
    // The finish has been sent but the peer has not yet returned the digest.
    EXPECT_EQ(only().state, "verifying");
    h.from_peer(Json{{"kind", "file.complete"}, {"id", id}, {"sha256", TestDigest::of(bytes_of(100000))}});
    s = only();
    EXPECT_EQ(s.state, "completed");
    EXPECT_EQ(s.transferred, 100000u);
    EXPECT_FALSE(s.saved);
    h.now += 119999;
    EXPECT_EQ(only().id, id);
    // The result is gone at exactly 120000 ms, unlike the idle timeout, which still allows that
    // value.
    h.now += 1;
    EXPECT_TRUE(h.engine.status_entries().empty());
}

// Whether the route is usable costs the host a system call: a pump step that
// sends many chunks asks once, and a route that stops being usable stops
// the traffic at the next step.
TEST(TransferEngine, APumpStepAsksForTheRouteOnce) {
    Harness h;
    // 300000 bytes are 19 chunks, more than one pump sends, so the 16 below come from the limit
    // and not from the end of the file.
    h.add({bytes_of(300000)});
    const std::string id = h.kinds("file.offer")[0].get("id").string_or("");
    h.from_peer(Json{{"kind", "file.accept"}, {"id", id}});
    // The offer and the accept may ask for the route as well, so the count starts again just
    // before the step being measured.
    h.route_asks = 0;
    h.engine.pump();
    EXPECT_EQ(h.kinds("file.chunk").size(), 16u);
    EXPECT_EQ(h.route_asks, 1);
    h.route_ok = false;
    h.route_asks = 0;
    h.engine.pump();
    // The step that finds the route lost also cancels the transfer, and must do so on the one
    // answer it already has.
    EXPECT_EQ(h.route_asks, 1);
    EXPECT_EQ(h.kinds("file.chunk").size(), 16u);
    EXPECT_FALSE(h.engine.busy());
}

}  // namespace
}  // namespace qor::direct::files
