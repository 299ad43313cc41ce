// A real folder both ways through the whole Windows side: one host's engine
// walks a folder on disk and sends it, another receives it into a
// (redirected) Downloads folder, the two joined on the direct route's test
// seam (the send callback) as the data channel would join them.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "files/attachment_service_testing_win.h"
#include "files/file_services.h"
#include "files/temp_folder_testing_win.h"
#include "files/transfer_testing_win.h"
#include "foundation/utilities.h"

namespace qor::direct::files {
namespace {

constexpr const char* kSession = "0123456789abcdef0123456789abcdef";

// CREATE_NEW fails on an existing file, so a test cannot overwrite an item by mistake. A failed
// ASSERT leaves this helper but not the test that called it.
void write_file(const std::wstring& path, const std::string& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << utf16_to_utf8(path);
    DWORD written = 0;
    // An empty file needs no write; creating it was enough.
    if (!bytes.empty()) WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

// A missing file answers with a text of its own, so it cannot pass for an empty one when contents
// are compared.
std::string read_file(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    // One read of up to 1 MiB is enough here, as the largest file has 70000 bytes; the text is
    // then cut to what was read.
    std::string out(1 << 20, '\0');
    DWORD got = 0;
    ReadFile(h, out.data(), static_cast<DWORD>(out.size()), &got, nullptr);
    CloseHandle(h);
    out.resize(got);
    return out;
}

// A repeatable pattern whose first byte is the seed: seed 3 gives 3, 32, 61. Files made with
// different seeds differ from their first byte on.
std::string bytes_of(std::size_t n, int seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 29 + seed);
    return s;
}

// Two hosts' engines, each message of one handed to the other on the next
// round, never from inside the sender's call.
struct Pair {
    struct Side {
        std::deque<qor::Json> inbox;
        std::vector<std::string> kinds_sent;
    };
    // The sides and the script stand before the two engines because members are built in this
    // order and destroyed in reverse. The script must exist when factory() is called, and the
    // inboxes outlive the engines that send into them.
    Side a_side, b_side;
    AttachmentScript script;
    // The callback holds this, so a Pair must stay where it was built and not be copied or moved.
    Transfer a{[this](const qor::Json& m, bool direct) { return deliver(m, direct, a_side, b_side); },
               [](bool) { return std::uint64_t{0}; }, [] { return true; }, ReceivePolicy::save_to_downloads,
               script.factory()};
    Transfer b{[this](const qor::Json& m, bool direct) { return deliver(m, direct, b_side, a_side); },
               [](bool) { return std::uint64_t{0}; }, [] { return true; }, ReceivePolicy::save_to_downloads,
               script.factory()};
    bool relay_used = false;

    Pair() {
        for (Transfer* t : {&a, &b}) {
            t->set_host_gate([] { return true; });
            t->set_route(kSession, true, true, false);
            t->set_folder_transfer(true);
        }
    }
    // Notes the kind under the sender and queues the message for the other side. relay_used stays
    // true once a single message was not marked direct.
    bool deliver(const qor::Json& m, bool direct, Side& from, Side& to) {
        relay_used = relay_used || !direct;
        from.kinds_sent.push_back(m.get("kind").string_or(""));
        to.inbox.push_back(m);
        return true;
    }
    template <typename Done>
    bool run_until(Done done) {
        // A transfer that gets stuck fails the test after 30 seconds instead of hanging it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // No other message loop runs in these tests, so messages posted to windows of this
            // thread are dispatched here.
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            for (auto [side, transfer] : {std::pair{&a_side, &a}, std::pair{&b_side, &b}}) {
                std::deque<qor::Json> arrived;
                // Empties the inbox before anything is handled, so the loop walks a list that no
                // send can change under it.
                arrived.swap(side->inbox);
                for (const qor::Json& m : arrived) transfer->handle_message(nullptr, m, true);
                transfer->pump();
            }
            Sleep(1);
        }
        return true;
    }
    // Searches all kinds sent so far, so a message is still found after the other side has handled
    // it.
    static bool has(const Side& side, std::string_view kind) {
        return std::find(side.kinds_sent.begin(), side.kinds_sent.end(), kind) != side.kinds_sent.end();
    }
};

// The tree holds nested folders, an empty folder and an empty file, names in Hangul and contents
// of several sizes. It must arrive complete under the first free number, leaving the two folders
// that already hold the name alone.
TEST(FolderTransfer, ARealTreeArrivesWholeUnderAFreeName) {
    Folder source(L"folder-source");
    Folder downloads(L"folder-downloads");
    RedirectedDownloads redirect(downloads.path());
    // The checks below look in the redirected folder, so without the redirection there is nothing
    // to judge.
    if (!redirect.ok()) GTEST_SKIP() << "the Downloads folder cannot be redirected here";

    const std::wstring root = source.path() + L"\\사진 모음";
    struct Item {
        std::wstring path;
        std::string bytes;
    };
    // Parents come before their children, because CreateDirectoryW does not create missing folders
    // on the way.
    const std::vector<std::wstring> folders = {L"여름", L"여름\\깊은 곳", L"빈 폴더"};
    const std::vector<Item> files = {
        {L"여름\\바다.jpg", bytes_of(70000, 3)},
        {L"여름\\깊은 곳\\조개.txt", bytes_of(100, 5)},
        {L"빈 파일.txt", ""},
        {L"readme.md", bytes_of(16384, 7)},
    };
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    for (const std::wstring& f : folders) ASSERT_TRUE(CreateDirectoryW((root + L"\\" + f).c_str(), nullptr));
    for (const Item& f : files) write_file(root + L"\\" + f.path, f.bytes);

    // The name and its first number are taken in the receive folder.
    const std::wstring receive = downloads.path() + L"\\VLN Remote Support";
    ASSERT_TRUE(CreateDirectoryW(receive.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((receive + L"\\사진 모음").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((receive + L"\\사진 모음 (1)").c_str(), nullptr));

    Pair pair;
    pair.a.add_dropped(nullptr, make_drop({root}));
    // Read before the first round, when neither engine has handled a message yet.
    EXPECT_EQ(pair.a.status_text(), L"폴더 목록을 확인하고 순서대로 전송할 준비 중입니다.");
    // Both conditions are needed: once the receiver has sent folder.complete, the sender still has
    // to handle it before it stops being busy.
    ASSERT_TRUE(pair.run_until([&] { return Pair::has(pair.b_side, "folder.complete") && !pair.a.busy(); }))
        << utf16_to_utf8(pair.a.status_text()) << " / " << utf16_to_utf8(pair.b.status_text());
    EXPECT_FALSE(pair.relay_used);
    EXPECT_EQ(pair.a.status_text(), L"폴더 전송과 모든 파일의 SHA256·Windows 보안 확인을 완료했습니다.");
    EXPECT_EQ(pair.b.status_text(), L"폴더 수신을 완료했습니다. 받은 파일은 자동 실행하지 않습니다.");

    const std::wstring arrived = receive + L"\\사진 모음 (2)";
    for (const std::wstring& f : folders) {
        const DWORD attributes = GetFileAttributesW((arrived + L"\\" + f).c_str());
        // The invalid value has all bits set, the directory bit among them, so it must be ruled
        // out before the bit is tested.
        EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            << utf16_to_utf8(f);
    }
    for (const Item& f : files) {
        EXPECT_EQ(read_file(arrived + L"\\" + f.path), f.bytes) << utf16_to_utf8(f.path);
    }
    // Nothing but the folder's own items: no temporary file stayed.
    WIN32_FIND_DATAW found{};
    // FindFirstFileW already delivers the first item, which is why the loop tests at its end. The
    // pattern lists the top level alone, so items inside the subfolders are not counted.
    HANDLE find = FindFirstFileW((arrived + L"\\*").c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    int items = 0;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") ++items;
        EXPECT_FALSE(name.starts_with(L".vln-")) << utf16_to_utf8(name);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    EXPECT_EQ(items, 4);  // 여름, 빈 폴더, 빈 파일.txt, readme.md
}

// The folder also holds a plain file that could be sent. One link must still stop the whole
// folder, with the refusal shown as soon as add_dropped returns and no transfer left running.
TEST(FolderTransfer, AFolderHoldingALinkIsRefusedWhole) {
    Folder source(L"folder-link");
    const std::wstring root = source.path() + L"\\links";
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    write_file(root + L"\\a.txt", "a");
    // Creating a symbolic link can need a privilege that the account lacks, which says nothing
    // about the engine, so the test is skipped.
    if (!CreateSymbolicLinkW((root + L"\\link.txt").c_str(), (root + L"\\a.txt").c_str(), 0)) {
        GTEST_SKIP() << "no symbolic links here";
    }
    const DWORD attributes = GetFileAttributesW((root + L"\\link.txt").c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        DeleteFileW((root + L"\\link.txt").c_str());
        GTEST_SKIP() << "this system shows its links as plain files (Wine 8); only real Windows shows the refusal";
    }
    Pair pair;
    pair.a.add_dropped(nullptr, make_drop({root}));
    EXPECT_EQ(pair.a.status_text(),
              L"폴더에 지원하지 않는 이름·긴 경로·링크가 있습니다. 이번 폴더는 추가하지 않았습니다.");
    EXPECT_FALSE(pair.a.busy());
    // Removes the link itself and leaves the a.txt it points to.
    DeleteFileW((root + L"\\link.txt").c_str());
}

}  // namespace
}  // namespace qor::direct::files
