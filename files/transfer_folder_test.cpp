// Folders both ways through the engine: the sender's states from the offer
// to folder.complete, the receiver's admission, manifest, tree and entries,
// and what ends a folder on either side.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files/file_messages.h"
#include "files/folder_manifest.h"
#include "files/transfer_engine.h"
#include "files/transfer_engine_testing.h"
#include "foundation/base64.h"

namespace qor::direct::files {
namespace {

using qor::Json;
using namespace engine_testing;

// Plays both sides of a folder transfer against the engine, message by message, with files in
// memory, a scripted save and a clock moved by hand. FolderHarness plugs in the ports; the sender
// tests fill walk, drop a folder and pump, while ReceivingFolder acts as the peer and builds its
// offer, manifest and finish from one text and its digest. What the engine sends collects in sent
// and is looked up by kind. Status texts are compared word for word, so new wording in the engine
// has to be made here too.
constexpr const char* kFolderId = "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f";
constexpr std::wstring_view kTimedOut = L"폴더 전송 응답 시간이 초과됐습니다. 이미 저장한 파일은 보존합니다.";
constexpr std::wstring_view kCancelled = L"폴더 전송이 취소됐습니다. 이미 저장된 파일은 보존합니다.";
// Expected when a manifest chunk does not start at the next byte or runs past the announced size;
// kManifestRefused is for a text that came in whole but failed its digest, its contents or the
// making of the folder.
constexpr std::wstring_view kOrderRefused = L"잘못된 폴더 목록 순서 또는 크기를 거절했습니다.";
constexpr std::wstring_view kManifestRefused =
    L"폴더 목록·저장 경로를 안전하게 확인하지 못했습니다. 기존 파일·링크·공유 경로는 사용하지 않습니다.";

// One file of a walked folder: its path below the root and its bytes.
struct WalkItem {
    std::string path;
    bool directory = false;
    std::string bytes;
};

struct FolderHarness : Harness {
    std::vector<WalkItem> walk;
    std::wstring walk_error;
    bool create_fails = false;
    int created = 0;
    // The engine drops its IncomingFile at the end of an entry, so what was written or discarded
    // is kept out here for the test to read afterwards.
    std::map<std::string, Disk> disks;  // by entry path
    // One script serves every save: starting a save clears done, and the test sets it to let that
    // save end.
    SaveScript save;
    std::string opened_entry;

    FolderHarness() {
        engine.set_route(kSession, true, true, false);
        engine.set_folder_transfer(true);
        engine.set_receive_ports(ReceivePorts{
            [](const std::string&, const std::string&, IncomingRefusal& why) -> std::unique_ptr<IncomingFile> {
                // Plain files find no target, so only folder entries, opened through the folder
                // ports, can reach a disk in these tests.
                why = IncomingRefusal::no_target;
                return nullptr;
            },
            [] { return std::make_unique<TestDigest>(); },
            [this](std::unique_ptr<IncomingFile>, std::uint64_t, const std::string&) -> std::unique_ptr<SaveJob> {
                save.done = false;
                return std::make_unique<ScriptedSave>(save);
            }});
        engine.set_folder_ports(FolderPorts{
            true, compare_paths_upper_ordinal, [] { return std::string(kFolderId); },
            [this](const std::wstring&, FolderOut230& folder, std::wstring& error) {
                // Takes the place of reading a disk. The queue gets files only and the manifest
                // gets directories as well, so their positions differ: in kTree the first queued
                // file is entry 1.
                for (const WalkItem& item : walk) {
                    if (!item.directory) {
                        auto file = std::make_unique<FileState>();
                        file->transfer_id = file_id(++next_id);
                        // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a name in
                        // the root is taken whole.
                        file->name = std::string(item.path.substr(item.path.rfind('/') + 1));
                        file->size = item.bytes.size();
                        file->source = std::make_unique<MemorySource>(item.bytes);
                        file->digest = std::make_unique<TestDigest>();
                        file->session = folder.session;
                        file->epoch = folder.route_epoch;
                        file->folder_id = folder.id;
                        // Read before the entry is pushed below, so the count is the index this
                        // file is about to get; pushing first would make every number one too
                        // high.
                        file->folder_entry = folder.manifest.entries.size();
                        folder.file_queue.push_back(std::move(file));
                    }
                    folder.manifest.entries.push_back({item.path, item.directory, item.bytes.size()});
                }
                error = walk_error;
                return walk_error.empty();
            },
            [this](FolderIn230& folder) {
                ++created;
                folder.folder_path = L"C:\\Downloads\\VLN Remote Support\\" + std::wstring(L"Photos (2)");
                return !create_fails;
            },
            [this](const FolderIn230&, const FolderEntry& entry, const std::string&,
                   IncomingRefusal&) -> std::unique_ptr<IncomingFile> {
                opened_entry = entry.path;
                return std::make_unique<MemoryIncoming>(disks[entry.path]);
            }});
    }

    void from_peer_direct(Json message) {
        message["session"] = Json(kSession);
        engine.handle_message(message, true);
    }
    void drop_folder() {
        AddFilesPorts folder_ports = ports({});
        folder_ports.is_folder = [](const std::wstring& path) { return path.ends_with(L"Photos"); };
        engine.add_files({L"C:\\Users\\me\\Photos"}, true, folder_ports);
    }

    // Pumps once; then answers each of the host's file messages as a peer
    // that takes the files.
    void pump_as_receiving_peer() {
        // Marks where this pump's messages begin. The loop reads the size anew each time, so
        // messages sent in reply to an answer are answered in the same call.
        const std::size_t before = sent.size();
        engine.pump();
        for (std::size_t i = before; i < sent.size(); ++i) {
            // A copy, since the answers below can make the engine send, and growing sent may move
            // its elements.
            const Json m = sent[i].first;
            const std::string kind = m.get("kind").string_or("");
            const std::string id = m.get("id").string_or("");
            // The accept offers no flow window, so no file.ack has to be played.
            if (kind == "file.offer") from_peer_direct(Json{{"kind", "file.accept"}, {"id", id}});
            if (kind == "file.finish") {
                from_peer_direct(Json{{"kind", "file.complete"}, {"id", id}, {"sha256", m.get("sha256")}});
            }
        }
    }
    std::wstring status() const { return engine.status_text(); }
};

std::string manifest_of(const std::vector<WalkItem>& items, const std::string& root = "Photos") {
    FolderManifest manifest;
    manifest.root = root;
    for (const WalkItem& item : items) manifest.entries.push_back({item.path, item.directory, item.bytes.size()});
    return build_folder_manifest(manifest);
}

// Holds the cases that matter for numbering: a directory before the first file, a file of 20000
// bytes that needs two chunks (16384 and 3616), an empty file, and a directory after the last
// file.
const std::vector<WalkItem> kTree = {
    {"여름", true, ""}, {"여름/바다.jpg", false, bytes_of(20000)}, {"빈 파일.txt", false, ""}, {"b", true, ""},
};

// The order of the pumps is part of the check: the first sends the offer, the second the manifest,
// and the third has to stay silent because the peer has not accepted.
TEST(FolderSend, AFolderGoesThroughEveryStateToFolderComplete) {
    FolderHarness h;
    h.walk = kTree;
    h.drop_folder();
    EXPECT_EQ(h.status(), L"폴더 목록을 확인하고 순서대로 전송할 준비 중입니다.");
    ASSERT_NE(h.engine.folder_out(), nullptr);
    EXPECT_TRUE(h.sent.empty());  // nothing goes before the pump

    const std::string text = manifest_of(kTree);
    h.engine.pump();
    ASSERT_EQ(h.kinds("folder.offer").size(), 1u);
    const Json offer = h.kinds("folder.offer")[0];
    EXPECT_TRUE(validate_file_message(offer, kSession));
    EXPECT_EQ(offer.get("name").string_or(""), "Photos");
    EXPECT_EQ(offer.get("manifestBytes").number_or(0), static_cast<double>(text.size()));
    EXPECT_EQ(offer.get("sha256").string_or(""), TestDigest::of(text));
    EXPECT_TRUE(h.sent.back().second);  // on the direct route
    h.engine.pump();
    ASSERT_EQ(h.kinds("folder.manifest").size(), 1u);
    EXPECT_EQ(qor::base64_decode_canonical(h.kinds("folder.manifest")[0].get("data").string_or("")), text);
    EXPECT_EQ(h.engine.folder_out()->state, FolderSendState::awaiting_accept);
    h.engine.pump();
    EXPECT_TRUE(h.kinds("file.offer").empty());

    // An answer with another digest changes nothing.
    h.from_peer_direct(Json{{"kind", "folder.accept"}, {"id", kFolderId}, {"sha256", std::string(64, 'a')}});
    EXPECT_EQ(h.engine.folder_out()->state, FolderSendState::awaiting_accept);
    h.from_peer_direct(Json{{"kind", "folder.accept"}, {"id", kFolderId}, {"sha256", TestDigest::of(text)}});
    EXPECT_EQ(h.engine.folder_out()->state, FolderSendState::files);
    // Twenty rounds are a ceiling, so an engine that stops making progress fails the test instead
    // of hanging it.
    for (int i = 0; i < 20 && h.kinds("folder.finish").empty(); ++i) h.pump_as_receiving_peer();
    const std::vector<Json> offers = h.kinds("file.offer");
    ASSERT_EQ(offers.size(), 2u);
    EXPECT_EQ(offers[0].get("name").string_or(""), "바다.jpg");
    // Entry numbers are places in the manifest with directories counted, hence 1 and 2 and not 0
    // and 1.
    EXPECT_EQ(offers[0].get("folderEntry").number_or(-1), 1);
    EXPECT_EQ(offers[1].get("folderEntry").number_or(-1), 2);
    EXPECT_EQ(offers[1].get("size").number_or(-1), 0);
    for (const Json& o : offers) {
        EXPECT_TRUE(validate_file_message(o, kSession));
        EXPECT_EQ(o.get("folderId").string_or(""), kFolderId);
    }
    // Chunks of both files are joined here, so equality also shows that the empty file sent no
    // bytes.
    EXPECT_EQ(decoded(h.kinds("file.chunk")), kTree[1].bytes);

    // folder.finish is repeated no sooner than every second.
    ASSERT_EQ(h.kinds("folder.finish").size(), 1u);
    // 999 ms after the first folder.finish is still too early; one more makes 1000, which is
    // enough.
    h.now += 999;
    h.engine.pump();
    EXPECT_EQ(h.kinds("folder.finish").size(), 1u);
    h.now += 1;
    h.engine.pump();
    EXPECT_EQ(h.kinds("folder.finish").size(), 2u);
    h.from_peer_direct(Json{{"kind", "folder.complete"}, {"id", kFolderId}, {"sha256", TestDigest::of(text)}});
    EXPECT_EQ(h.engine.folder_out(), nullptr);
    EXPECT_EQ(h.status(), L"폴더 전송과 모든 파일의 SHA256·Windows 보안 확인을 완료했습니다.");
    EXPECT_FALSE(h.engine.busy());
}

// Each of the 200 names has at least 185 bytes, so the names alone pass 37000 bytes and need a
// third chunk.
TEST(FolderSend, ALongManifestGoesInChunksOf16384) {
    FolderHarness h;
    for (int i = 0; i < 200; ++i) {
        h.walk.push_back({std::to_string(i) + std::string(180, 'n') + ".txt", false, "x"});
    }
    h.drop_folder();
    const std::string text = manifest_of(h.walk);
    ASSERT_GT(text.size(), 32768u);
    // Enough for the offer and three chunks even at one message a pump; the spare pump must add no
    // chunk.
    for (int i = 0; i < 5; ++i) h.engine.pump();
    const std::vector<Json> chunks = h.kinds("folder.manifest");
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[1].get("offset").number_or(0), 16384);
    EXPECT_EQ(chunks[2].get("offset").number_or(0), 32768);
    std::string joined;
    // Each chunk is decoded by itself: 16384 is not a multiple of 3, so its base64 ends in padding
    // and the texts cannot simply be joined.
    for (const Json& c : chunks) joined += qor::base64_decode_canonical(c.get("data").string_or(""));
    EXPECT_EQ(joined, text);
}

// Each case has to leave its own status, no folder and no folder.offer, even after a pump. A
// refusal that only came once the offer was out would fail here.
TEST(FolderSend, RefusalsBeforeAnythingIsSent) {
    struct Case {
        const char* what;
        std::vector<WalkItem> walk;
        std::wstring walk_error;
        bool folders_on = true;
        bool busy = false;
        std::wstring status;
    };
    std::vector<WalkItem> huge;
    // The names alone make 58140 bytes; with what the manifest writes around each of the 250
    // entries the text passes 65536.
    for (int i = 0; i < 250; ++i) huge.push_back({std::to_string(i) + std::string(230, 'n'), false, ""});
    const Case cases[] = {
        {"folder transfer off", kTree, L"", false, false,
         L"폴더 전송은 양쪽 호스트·뷰어와 서버의 폴더 전송 지원 버전이 필요합니다. 기존 파일 전송은 계속 사용할 수 "
         L"있습니다."},
        {"a file is moving", kTree, L"", true, true, L"진행 중인 전송을 마친 뒤 폴더 한 개를 끌어 놓아 주세요."},
        {"the walk's own words", kTree, L"한 폴더 전송의 파일 한도는 256개입니다.", true, false,
         L"한 폴더 전송의 파일 한도는 256개입니다."},
        {"a duplicate by case", {{"Docs", true, ""}, {"Docs/A.txt", false, "a"}, {"docs/a.txt", false, "b"}}, L"",
         true, false, L"폴더의 이름·상대 경로·항목 구성을 안전하게 확인하지 못했습니다."},
        {"a child before its parent", {{"docs/a.txt", false, "a"}, {"docs", true, ""}}, L"", true, false,
         L"폴더의 이름·상대 경로·항목 구성을 안전하게 확인하지 못했습니다."},
        {"a manifest over 64 KiB", huge, L"", true, false,
         L"폴더 목록 정보가 64 KiB 한도를 초과합니다. 더 작은 폴더로 나눠 주세요."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FolderHarness h;
        h.walk = c.walk;
        h.walk_error = c.walk_error;
        h.engine.set_folder_transfer(c.folders_on);
        if (c.busy) h.add({bytes_of(10)});
        const std::size_t before = h.sent.size();
        h.drop_folder();
        EXPECT_EQ(h.status(), c.status);
        EXPECT_EQ(h.engine.folder_out(), nullptr);
        h.engine.pump();
        EXPECT_TRUE(h.kinds("folder.offer").empty());
        // With a file under way the pump may send messages of that file, so the count is compared
        // only when the engine was idle.
        if (!c.busy) {
            EXPECT_EQ(h.sent.size(), before);
        }
    }
}

TEST(FolderSend, AnUnansweredFolderTimesOutButNotWhileAFileMoves) {
    FolderHarness h;
    h.walk = kTree;
    h.drop_folder();
    h.engine.pump();
    h.engine.pump();
    // Exactly 120000 ms without an answer is still in time; the folder ends one millisecond later.
    h.now += 120000;
    h.engine.pump();
    ASSERT_NE(h.engine.folder_out(), nullptr);
    h.now += 1;
    h.engine.pump();
    EXPECT_EQ(h.engine.folder_out(), nullptr);
    EXPECT_EQ(h.status(), kTimedOut);
    ASSERT_EQ(h.kinds("file.cancel").size(), 1u);
    EXPECT_EQ(h.kinds("file.cancel")[0].get("id").string_or(""), kFolderId);

    // While one of its files is outgoing the folder waits for the file.
    FolderHarness moving;
    moving.walk = kTree;
    moving.drop_folder();
    moving.engine.pump();
    moving.engine.pump();
    const std::string digest = TestDigest::of(manifest_of(kTree));
    moving.from_peer_direct(Json{{"kind", "folder.accept"}, {"id", kFolderId}, {"sha256", digest}});
    moving.engine.pump();  // queued and offered
    ASSERT_NE(moving.engine.outgoing(), nullptr);
    const std::string file = moving.engine.outgoing()->transfer_id;
    moving.from_peer_direct(Json{{"kind", "file.accept"}, {"id", file}});
    moving.engine.pump();  // every byte and file.finish
    // The receiver checks the file for three minutes: the file lives on its
    // file.verifying messages, and the folder waits for it.
    for (int i = 0; i < 3; ++i) {
        // Three steps make 180000 ms, well past the 120000 after which a folder with no file under
        // way is given up.
        moving.now += 60000;
        moving.from_peer_direct(Json{{"kind", "file.verifying"}, {"id", file}});
        moving.engine.pump();
    }
    ASSERT_NE(moving.engine.outgoing(), nullptr);
    EXPECT_NE(moving.engine.folder_out(), nullptr);
}

// A folder is not completed with a file left out: losing one ends it, and the peer is told under
// the folder's id. The reason decides only which words the user sees.
TEST(FolderSend, APeerCancelOfAFileEndsTheWholeFolder) {
    for (const char* reason : {"", "security_policy_blocked"}) {
        SCOPED_TRACE(reason);
        FolderHarness h;
        h.walk = kTree;
        h.drop_folder();
        h.engine.pump();
        h.engine.pump();
        h.from_peer_direct(
            Json{{"kind", "folder.accept"}, {"id", kFolderId}, {"sha256", TestDigest::of(manifest_of(kTree))}});
        h.engine.pump();
        h.engine.pump();
        ASSERT_NE(h.engine.outgoing(), nullptr);
        Json cancel{{"kind", "file.cancel"}, {"id", h.engine.outgoing()->transfer_id}};
        // The empty reason stands for a message without the member at all, not for one with an
        // empty text.
        if (*reason) cancel["reason"] = Json(reason);
        h.from_peer_direct(cancel);
        EXPECT_EQ(h.engine.folder_out(), nullptr);
        EXPECT_FALSE(h.engine.busy());
        EXPECT_EQ(h.status(), *reason ? L"상대방 Windows 보안 확인으로 파일 저장이 차단됐습니다. 파일을 전송하지 못했습니다."
                                      : kCancelled);
        const std::vector<Json> cancels = h.kinds("file.cancel");
        // The engine may also cancel the file itself, so the folder's id only has to be among the
        // cancels.
        EXPECT_TRUE(std::any_of(cancels.begin(), cancels.end(),
                                [](const Json& m) { return m.get("id").string_or("") == kFolderId; }));
    }
}

// The route refuses an entry's offer while the screen is busy: the entry is
// offered again in its turn, and the entries go in the manifest's order.
TEST(FolderSend, RefusedEntryOffersKeepTheManifestsOrder) {
    const std::vector<WalkItem> tree = {{"a.txt", false, bytes_of(10)}, {"b.txt", false, bytes_of(20)},
                                        {"c.txt", false, bytes_of(30)}};
    FolderHarness h;
    h.walk = tree;
    bool refuse_next = true;
    h.carrier = [&](const Json& m, bool) {
        if (m.get("kind").string_or("") != "file.offer") return true;
        // Turned over first and then returned: from true the first offer gets false and is
        // refused, the second gets true. So a.txt, b.txt and c.txt are each refused once and taken
        // at the next try.
        refuse_next = !refuse_next;
        return refuse_next;
    };
    h.drop_folder();
    h.engine.pump();
    h.engine.pump();
    h.from_peer_direct(Json{{"kind", "folder.accept"}, {"id", kFolderId}, {"sha256", TestDigest::of(manifest_of(tree))}});
    for (int i = 0; i < 20 && h.kinds("folder.finish").empty(); ++i) h.pump_as_receiving_peer();
    std::vector<double> entries;
    for (const Json& offer : h.kinds("file.offer")) entries.push_back(offer.get("folderEntry").number_or(-1));
    // Refused tries are not in sent, or the list would read 0, 0, 1, 1, 2, 2; an entry put at the
    // back of the queue would show as a changed order.
    EXPECT_EQ(entries, (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(h.kinds("folder.finish").size(), 1u);
}

// --- receiving ---

struct ReceivingFolder : FolderHarness {
    // offer takes its size from this text and chunk cuts its data from it, so changing it after
    // the offer makes the two disagree.
    std::string text = manifest_of(kTree);
    // Computed once from text, which therefore has to be declared first; a test that changes text
    // before the offer sets this again.
    std::string digest = TestDigest::of(text);

    void offer(const std::string& name = "Photos", const std::string& id = kPeerId) {
        from_peer_direct(Json{{"kind", "folder.offer"},
                              {"id", id},
                              {"name", name},
                              {"manifestBytes", static_cast<double>(text.size())},
                              {"sha256", digest},
                              {"folderVersion", 1}});
    }
    void chunk(std::size_t offset, std::size_t length) {
        from_peer_direct(Json{{"kind", "folder.manifest"},
                              {"id", kPeerId},
                              {"offset", static_cast<double>(offset)},
                              {"data", qor::base64_encode_bytes(text.substr(offset, length))}});
    }
    void manifest() { chunk(0, text.size()); }
    void entry(std::uint64_t index, std::string name, std::uint64_t size, const std::string& id) {
        from_peer_direct(Json{{"kind", "file.offer"},
                              {"id", id},
                              {"name", name},
                              {"size", static_cast<double>(size)},
                              {"flowVersion", 1},
                              {"folderVersion", 1},
                              {"folderId", kPeerId},
                              {"folderEntry", static_cast<double>(index)}});
    }
    // Sends one whole file entry and lets its save finish.
    void receive_entry(std::uint64_t index, const std::string& id) {
        const WalkItem& item = kTree[index];
        entry(index, item.path.substr(item.path.rfind('/') + 1), item.bytes.size(), id);
        // An empty file goes straight to file.finish, as a chunk without data is refused.
        if (!item.bytes.empty()) {
            from_peer_direct(Json{{"kind", "file.chunk"}, {"id", id}, {"offset", 0},
                                  {"data", qor::base64_encode_bytes(item.bytes.substr(0, 16384))}});
            // The split is fixed at two chunks, so a file used here needs more than 16384 and at
            // most 32768 bytes.
            from_peer_direct(Json{{"kind", "file.chunk"}, {"id", id}, {"offset", 16384},
                                  {"data", qor::base64_encode_bytes(item.bytes.substr(16384))}});
        }
        from_peer_direct(Json{{"kind", "file.finish"}, {"id", id}, {"sha256", TestDigest::of(item.bytes)}});
        // Has to come after file.finish: starting the save clears done, and a value set earlier
        // would be lost. The pump then collects the save.
        save.done = true;
        engine.pump();
    }
    void finish() { from_peer_direct(Json{{"kind", "folder.finish"}, {"id", kPeerId}, {"sha256", digest}}); }
    std::string last_cancel_reason() const {
        const std::vector<Json> cancels = kinds("file.cancel");
        return cancels.empty() ? "<none>" : cancels.back().get("reason").string_or("");
    }
};

TEST(FolderReceive, AFolderIsMadeThenFilledInOrderThenCompleted) {
    ReceivingFolder h;
    h.offer();
    ASSERT_NE(h.engine.folder_in(), nullptr);
    EXPECT_TRUE(h.sent.empty());
    h.chunk(0, 100);
    h.chunk(100, h.text.size() - 100);
    // Made as soon as the last manifest byte is in, before any accept is sent.
    EXPECT_EQ(h.created, 1);
    EXPECT_EQ(h.status(), L"새 수신 폴더를 준비했습니다. 파일별 Windows 보안 확인과 SHA256 검증을 유지합니다.");
    EXPECT_EQ(h.engine.folder_in()->next_entry, 1u);  // past the leading directory
    EXPECT_EQ(h.engine.receive_folder(), L"C:\\Downloads\\VLN Remote Support\\Photos (2)");
    // An entry before folder.accept went out is out of place.
    h.entry(1, "바다.jpg", 20000, h.file_id(1));
    EXPECT_EQ(h.last_cancel_reason(), "folder_entry_invalid");
    h.engine.pump();
    ASSERT_EQ(h.kinds("folder.accept").size(), 1u);
    EXPECT_EQ(h.kinds("folder.accept")[0].get("sha256").string_or(""), h.digest);
    EXPECT_TRUE(h.sent.back().second);

    h.receive_entry(1, h.file_id(2));
    EXPECT_EQ(h.opened_entry, "여름/바다.jpg");
    EXPECT_EQ(h.disks["여름/바다.jpg"].written, kTree[1].bytes);
    EXPECT_EQ(h.engine.folder_in()->files_done, 1u);
    // Not yet: one file is still to come.
    h.finish();
    // A finish that comes too early is passed over without ending the folder, and the second file
    // is still taken.
    EXPECT_TRUE(h.kinds("folder.complete").empty());
    h.receive_entry(2, h.file_id(3));
    EXPECT_EQ(h.kinds("file.complete").size(), 2u);
    EXPECT_EQ(h.engine.folder_in()->next_entry, 4u);  // past the trailing directory
    h.finish();
    ASSERT_EQ(h.kinds("folder.complete").size(), 1u);
    EXPECT_EQ(h.status(), L"폴더 수신을 완료했습니다. 받은 파일은 자동 실행하지 않습니다.");
    EXPECT_FALSE(h.engine.folder_active());
    // A late repeat is answered again, though the finished folder holds no route slot.
    EXPECT_EQ(h.engine.route_count(), 0u);
    h.finish();
    EXPECT_EQ(h.kinds("folder.complete").size(), 2u);
}

// Each case spoils one thing and leaves the rest right, so the refusal can only come from the
// check it names.
TEST(FolderReceive, ABrokenManifestEndsTheFolder) {
    struct Case {
        const char* what;
        std::function<void(ReceivingFolder&)> act;
        std::wstring status;
        // Set where the text and its digest are changed together before the offer: the digest then
        // matches, and the refusal has to come from the contents.
        bool before_offer = false;
    };
    const Case cases[] = {
        {"a chunk out of order", [](ReceivingFolder& h) { h.chunk(10, 20); }, std::wstring(kOrderRefused)},
        {"a chunk sent twice",
         [](ReceivingFolder& h) {
             h.chunk(0, 10);
             // The first chunk moved the expected place to 10, so 0 is no longer the next byte.
             h.chunk(0, 10);
         },
         std::wstring(kOrderRefused)},
        {"past the announced size",
         [](ReceivingFolder& h) {
             h.text += " ";
             h.manifest();
         },
         std::wstring(kOrderRefused)},
        {"a digest mismatch",
         [](ReceivingFolder& h) {
             h.text[h.text.size() - 2] = '2';  // "version":2 has the same length
             h.manifest();
         },
         std::wstring(kManifestRefused)},
        {"a root differing in case",
         [](ReceivingFolder& h) {
             // The offer still says Photos; the names must match letter for letter, although
             // Windows treats them as the same.
             h.text = manifest_of(kTree, "photos");
             h.digest = TestDigest::of(h.text);
         },
         std::wstring(kManifestRefused), true},
        {"a duplicate by case",
         [](ReceivingFolder& h) {
             // On Windows both entries would be the same file, so the second would land on the
             // first.
             h.text = manifest_of({{"A.txt", false, "a"}, {"a.TXT", false, "b"}});
             h.digest = TestDigest::of(h.text);
         },
         std::wstring(kManifestRefused), true},
        {"no folder could be made", [](ReceivingFolder& h) { h.create_fails = true; }, std::wstring(kManifestRefused)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReceivingFolder h;
        if (!c.before_offer) h.offer();
        c.act(h);
        if (c.before_offer) h.offer();
        // Sends the manifest only where the case has not done so or ended the folder already; a
        // case that merely sets a flag or a text depends on it.
        if (h.engine.folder_in() && !h.engine.folder_in()->accepted && h.kinds("file.cancel").empty()) {
            h.manifest();
        }
        EXPECT_EQ(h.status(), c.status);
        EXPECT_FALSE(h.engine.folder_active());
        ASSERT_FALSE(h.kinds("file.cancel").empty());
        EXPECT_EQ(h.kinds("file.cancel").back().get("id").string_or(""), kPeerId);
        h.engine.pump();
        EXPECT_TRUE(h.kinds("folder.accept").empty());
    }
}

// Entry 0 is a directory and passed over, so entry 1 with its exact name and size is the only one
// due. A wrong offer costs only itself: the folder stays, and the sender may still offer the right
// one.
TEST(FolderReceive, OnlyTheNextFileEntryIsTaken) {
    struct Case {
        const char* what;
        std::uint64_t index;
        std::string name;
        std::uint64_t size;
    };
    const Case cases[] = {
        {"a directory's number", 0, "여름", 0},
        {"the entry after the next", 2, "빈 파일.txt", 0},
        {"a size one byte off", 1, "바다.jpg", 20001},
        {"another name", 1, "바다.png", 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReceivingFolder h;
        h.offer();
        h.manifest();
        // Sends folder.accept; without it each case would be refused for coming too early, and its
        // index, name or size would not be tested.
        h.engine.pump();
        h.entry(c.index, c.name, c.size, h.file_id(1));
        EXPECT_EQ(h.last_cancel_reason(), "folder_entry_invalid");
        EXPECT_EQ(h.engine.incoming(), nullptr);
        EXPECT_TRUE(h.engine.folder_active());
    }
}

TEST(FolderReceive, BusyOffersAndPlainFilesAreTurnedAway) {
    ReceivingFolder h;
    h.offer();
    h.offer();  // the same id again: ignored
    EXPECT_TRUE(h.sent.empty());
    h.offer("Photos", "33333333333333333333333333333333");
    EXPECT_EQ(h.last_cancel_reason(), "folder_busy");
    h.from_peer_direct(Json{{"kind", "file.offer"}, {"id", h.file_id(9)}, {"name", "a.txt"}, {"size", 1}});
    EXPECT_EQ(h.last_cancel_reason(), "folder_busy");
    EXPECT_EQ(h.engine.folder_in()->id, kPeerId);

    // A folder offer within 3000 ms of the last one taken is busy too.
    ReceivingFolder spaced;
    spaced.offer();
    // Ends the first folder, so that only the spacing between offers can refuse the next one.
    spaced.from_peer_direct(Json{{"kind", "file.cancel"}, {"id", kPeerId}});
    spaced.now += 2999;
    spaced.offer("Photos", "44444444444444444444444444444444");
    EXPECT_EQ(spaced.last_cancel_reason(), "folder_busy");
    // 2999 ms was too soon and 3000 is enough. The refused offer did not restart the wait, or this
    // one would be busy as well.
    spaced.now += 1;
    spaced.offer("Photos", "55555555555555555555555555555555");
    ASSERT_NE(spaced.engine.folder_in(), nullptr);
    EXPECT_EQ(spaced.engine.folder_in()->id, "55555555555555555555555555555555");
}

TEST(FolderReceive, IdleTimeOutAndCancelMidWay) {
    ReceivingFolder h;
    h.offer();
    h.manifest();
    h.engine.pump();
    h.receive_entry(1, h.file_id(1));
    h.now += 120001;
    h.engine.pump();
    EXPECT_EQ(h.status(), kTimedOut);
    EXPECT_FALSE(h.engine.folder_active());
    EXPECT_EQ(h.kinds("file.cancel").back().get("id").string_or(""), kPeerId);
    EXPECT_EQ(h.disks["여름/바다.jpg"].discarded, false);  // what was saved stays

    ReceivingFolder cancelled;
    cancelled.offer();
    cancelled.manifest();
    cancelled.engine.pump();
    cancelled.entry(1, "바다.jpg", 20000, cancelled.file_id(1));
    ASSERT_NE(cancelled.engine.incoming(), nullptr);
    // Names the folder, not the file, yet the file under way has to go with it.
    cancelled.from_peer_direct(Json{{"kind", "file.cancel"}, {"id", kPeerId}});
    EXPECT_EQ(cancelled.status(), kCancelled);
    EXPECT_EQ(cancelled.engine.incoming(), nullptr);
    EXPECT_TRUE(cancelled.disks["여름/바다.jpg"].discarded);  // the unfinished file goes
    EXPECT_FALSE(cancelled.engine.folder_active());
}

TEST(FolderReceive, AFolderWithoutFilesCompletesAtOnce) {
    ReceivingFolder h;
    h.text = manifest_of({{"a", true, ""}, {"a/b", true, ""}});
    h.digest = TestDigest::of(h.text);
    h.offer();
    h.manifest();
    EXPECT_EQ(h.engine.folder_in()->next_entry, 2u);
    h.engine.pump();
    h.finish();
    EXPECT_EQ(h.kinds("folder.complete").size(), 1u);
}

// A folder offer in a new session is not measured against the last
// session's folder offer.
TEST(FolderReceive, ANewSessionTakesAFolderOfferAtOnce) {
    ReceivingFolder h;
    h.offer();
    h.from_peer_direct(Json{{"kind", "file.cancel"}, {"id", kPeerId}});
    const std::string next = "22222222222222222222222222222222";
    h.engine.set_route(next, true, true, false);
    h.engine.set_folder_transfer(true);
    // Within one session 1000 ms after the last offer would be folder_busy, the spacing being
    // 3000.
    h.now += 1000;
    const std::size_t cancels = h.kinds("file.cancel").size();
    // Goes to the engine directly, because from_peer_direct would stamp the old session on it.
    h.engine.handle_message(Json{{"kind", "folder.offer"}, {"id", kPeerId}, {"session", next}, {"name", "Photos"},
                                 {"manifestBytes", static_cast<double>(h.text.size())}, {"sha256", h.digest},
                                 {"folderVersion", 1}},
                            true);
    ASSERT_NE(h.engine.folder_in(), nullptr);
    EXPECT_EQ(h.engine.folder_in()->session, next);
    EXPECT_EQ(h.kinds("file.cancel").size(), cancels);
}

// A folder being received or sent when the route leaves direct ends as a
// whole, its peer told with the folder's id.
TEST(FolderReceive, ARouteLeavingDirectEndsTheFolderWithNotice) {
    ReceivingFolder h;
    h.offer();
    h.manifest();
    h.engine.pump();
    ASSERT_TRUE(h.engine.folder_active());
    // Same session, only direct is taken away, so nothing but the change of route can end the
    // folder.
    h.engine.set_route(kSession, true, false, false);
    EXPECT_FALSE(h.engine.folder_active());
    const std::vector<Json> cancels = h.kinds("file.cancel");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].get("id").string_or(""), kPeerId);
    EXPECT_TRUE(h.sent.back().second);  // on the folder's own route
}

}  // namespace
}  // namespace qor::direct::files
