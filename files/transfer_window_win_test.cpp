// Receiving through the whole Windows side: a real transfer window, the
// temporary file in the user's (redirected) Downloads folder, the save on its
// own thread through a scripted attachment service, the rename, and what
// the window and the peer see.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "files/attachment_service_testing_win.h"
#include "files/file_messages.h"
#include "files/file_services.h"
#include "files/outgoing_file_win.h"
#include "files/temp_folder_testing_win.h"
#include "files/transfer_testing_win.h"
#include "foundation/base64.h"
#include "foundation/utilities.h"

namespace qor::direct::files {
namespace {

constexpr const char* kSession = "0123456789abcdef0123456789abcdef";
constexpr const char* kId = "fedcba9876543210fedcba9876543210";

std::wstring text_of(HWND window) {
    wchar_t buffer[4096] = {};
    GetWindowTextW(window, buffer, static_cast<int>(std::size(buffer)));
    return buffer;
}

struct Road {
    std::vector<qor::Json> sent;
    AttachmentScript script;
    Transfer transfer{[this](const qor::Json& m, bool) {
                          sent.push_back(m);
                          return true;
                      },
                      [](bool) { return std::uint64_t{0}; }, [] { return true; }, ReceivePolicy::save_to_downloads,
                      script.factory()};

    Road() {
        transfer.set_host_gate([] { return true; });
        transfer.set_route(kSession, true, false, false);
    }
    void from_peer(qor::Json m) {
        m["session"] = qor::Json(kSession);
        m["id"] = qor::Json(kId);
        transfer.handle_message(nullptr, m, false);
    }
    HWND window() const { return own_transfer_window(); }
    HWND status() const { return FindWindowExW(window(), nullptr, L"STATIC", nullptr); }
    std::vector<std::string> kinds() const { return kinds_of(sent); }
    template <typename Done>
    bool pump_until(Done done) {
        return pump_transfer_until(transfer, done);
    }
};

std::string bytes_of(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 13 + 1);
    return s;
}

std::string sha256_hex(const std::string& bytes) {
    auto digest = make_sha256_state();
    digest->update(bytes);
    return digest->finish_hex();
}

TEST(TransferWindow, AReceivedFileShowsItsProgressLandsAndIsListed) {
    Folder downloads(L"downloads");
    RedirectedDownloads redirect(downloads.path());
    if (!redirect.ok()) GTEST_SKIP() << "the Downloads folder cannot be redirected here";
    Road road;
    const std::string bytes = bytes_of(4096);
    road.from_peer(qor::Json{{"kind", "file.offer"}, {"name", "report.pdf"}, {"size", 4096}, {"flowVersion", 1}});
    ASSERT_EQ(road.kinds(), std::vector<std::string>{"file.accept"});
    ASSERT_NE(road.window(), nullptr);
    road.from_peer(qor::Json{{"kind", "file.chunk"}, {"offset", 0}, {"data", qor::base64_encode_bytes(bytes.substr(0, 1536))}});
    road.transfer.show_window(nullptr);  // a forced refresh
    const std::wstring during = text_of(road.status());
    EXPECT_NE(during.find(L"서버 중계 · 세션 양방향 합계 최대 256 KiB/s\r\n받기: report.pdf\r\n37%  ·  1 / 4 KiB\r\n"
                          L"수신: 다운로드\\VLN Remote Support · 확인 없이 안전 저장\r\n전송 대기 0개"),
              std::wstring::npos)
        << utf16_to_utf8(during);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(road.window(), 1)));   // cancel
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(road.window(), 3)));   // open folder
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(road.window(), 4)));  // official download
    const std::wstring folder = downloads.path() + L"\\VLN Remote Support";
    const std::wstring temporary = folder + L"\\.vln-fedcba9876543210fedcba9876543210.part.pdf";
    EXPECT_NE(GetFileAttributesW(temporary.c_str()), INVALID_FILE_ATTRIBUTES);

    road.from_peer(qor::Json{{"kind", "file.chunk"}, {"offset", 1536}, {"data", qor::base64_encode_bytes(bytes.substr(1536))}});
    road.from_peer(qor::Json{{"kind", "file.finish"}, {"sha256", sha256_hex(bytes)}});
    ASSERT_TRUE(road.pump_until([&] { return road.kinds().back() == "file.complete"; }));
    EXPECT_EQ(road.sent.back().get("sha256").string_or(""), sha256_hex(bytes));
    road.transfer.show_window(nullptr);
    const std::wstring after = text_of(road.status());
    EXPECT_NE(after.find(L"파일 저장·Windows 보안 확인·최종 SHA256 일치 완료 · 자동 실행하지 않습니다.\r\n최근 받은 파일:\r\n"
                         L"report.pdf"),
              std::wstring::npos)
        << utf16_to_utf8(after);
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(road.window(), 1)));
    EXPECT_EQ(GetFileAttributesW(temporary.c_str()), INVALID_FILE_ATTRIBUTES);
    HANDLE saved = CreateFileW((folder + L"\\report.pdf").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(saved, INVALID_HANDLE_VALUE);
    std::string read(8192, '\0');
    DWORD got = 0;
    ReadFile(saved, read.data(), static_cast<DWORD>(read.size()), &got, nullptr);
    CloseHandle(saved);
    read.resize(got);
    EXPECT_EQ(read, bytes);

    // Closing (as the end of support does) only hides the window.
    road.transfer.close_window();
    ASSERT_NE(road.window(), nullptr);
    EXPECT_FALSE(IsWindowVisible(road.window()));
}

TEST(TransferWindow, ABlockedSaveTellsThePeerAndLeavesNothing) {
    Folder downloads(L"downloads");
    RedirectedDownloads redirect(downloads.path());
    if (!redirect.ok()) GTEST_SKIP() << "the Downloads folder cannot be redirected here";
    Road road;
    road.script.save = AttachmentScript::Save::block;
    const std::string bytes = bytes_of(100);
    road.from_peer(qor::Json{{"kind", "file.offer"}, {"name", "tool.exe"}, {"size", 100}, {"flowVersion", 1}});
    road.from_peer(qor::Json{{"kind", "file.chunk"}, {"offset", 0}, {"data", qor::base64_encode_bytes(bytes)}});
    road.from_peer(qor::Json{{"kind", "file.finish"}, {"sha256", sha256_hex(bytes)}});
    ASSERT_TRUE(road.pump_until([&] { return road.kinds().back() == "file.cancel"; }));
    EXPECT_EQ(road.sent.back().get("reason").string_or(""), "security_policy_blocked");
    EXPECT_TRUE(road.transfer.status_text().starts_with(L"Windows 보안 확인으로 파일 저장이 차단됐습니다."));
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((downloads.path() + L"\\VLN Remote Support\\*.*").c_str(), &found);
    int files = 0;
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++files;
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    EXPECT_EQ(files, 0);
}

// The cancel button follows everything a cancel can end, a folder on its way
// before any of its files moves too.
TEST(TransferWindow, CancelIsAvailableWhileAFolderIsUnderWay) {
    Folder downloads(L"downloads");
    RedirectedDownloads redirect(downloads.path());
    if (!redirect.ok()) GTEST_SKIP() << "the Downloads folder cannot be redirected here";
    Road road;
    road.transfer.set_folder_transfer(true);
    road.transfer.show_window(nullptr);
    const HWND cancel = GetDlgItem(road.window(), 1);
    EXPECT_FALSE(IsWindowEnabled(cancel));
    road.from_peer(qor::Json{{"kind", "folder.offer"}, {"name", "Photos"}, {"manifestBytes", 100},
                             {"sha256", std::string(64, 'a')}, {"folderVersion", 1}});
    ASSERT_TRUE(road.transfer.busy());
    road.transfer.show_window(nullptr);
    EXPECT_TRUE(IsWindowEnabled(cancel));
    SendMessageW(road.window(), WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
    EXPECT_FALSE(road.transfer.busy());
    ASSERT_FALSE(road.sent.empty());
    EXPECT_EQ(road.kinds().back(), "file.cancel");
    EXPECT_FALSE(IsWindowEnabled(cancel));
}

// A relayed chunk far past the offer's end, handed on as the host core hands
// relayed file messages on, ends the transfer at once and leaves no
// temporary file in the receive folder.
TEST(TransferWindow, ARelayedChunkFarPastTheOfferEndsItAndLeavesNothing) {
    Folder downloads(L"downloads");
    RedirectedDownloads redirect(downloads.path());
    if (!redirect.ok()) GTEST_SKIP() << "the Downloads folder cannot be redirected here";
    for (const double offset : {1099511627776.0, 18446744073709551616.0}) {
        SCOPED_TRACE(offset);
        Road road;
        const auto relayed = [&](qor::Json m) {
            m["session"] = qor::Json(kSession);
            m["id"] = qor::Json(kId);
            if (relayed_file_message_admitted(m, kSession)) road.transfer.handle_message(nullptr, m, false);
        };
        relayed(qor::Json{{"kind", "file.offer"}, {"name", "notes.txt"}, {"size", 100}, {"flowVersion", 1}});
        ASSERT_EQ(road.kinds(), std::vector<std::string>{"file.accept"});
        const std::wstring temporary =
            downloads.path() + L"\\VLN Remote Support\\.vln-fedcba9876543210fedcba9876543210.part.txt";
        ASSERT_NE(GetFileAttributesW(temporary.c_str()), INVALID_FILE_ATTRIBUTES);
        relayed(qor::Json{{"kind", "file.chunk"}, {"offset", offset}, {"data", qor::base64_encode_bytes(bytes_of(100))}});
        EXPECT_EQ(road.kinds().back(), "file.cancel");
        EXPECT_FALSE(road.transfer.busy());
        EXPECT_EQ(GetFileAttributesW(temporary.c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(road.transfer.status_text(), L"파일 저장에 실패하여 미완료 파일을 폐기했습니다.");
    }
}

// The end of a relayed file when the server closes the connection in order,
// as the host core meets it: the relay queue's next send fails, which
// cancels everything without notice, and the session's transports end before
// the transfer timer runs again. The window says transfers are off and why,
// and nothing is left in the receive folder.
TEST(TransferWindow, AServerCloseDuringARelayedFileLeavesTheLossOfTheRouteOnShow) {
    Folder downloads(L"downloads");
    RedirectedDownloads redirect(downloads.path());
    if (!redirect.ok()) GTEST_SKIP() << "the Downloads folder cannot be redirected here";
    Road road;
    road.from_peer(qor::Json{{"kind", "file.offer"}, {"name", "report.pdf"}, {"size", 4096}, {"flowVersion", 1}});
    road.from_peer(qor::Json{{"kind", "file.chunk"}, {"offset", 0}, {"data", qor::base64_encode_bytes(bytes_of(1536))}});
    ASSERT_NE(road.transfer.status_text().find(L"파일을 받고 있습니다"), std::wstring::npos);
    road.transfer.cancel_all(false);
    road.transfer.bind_session(std::string(), false);
    const std::wstring shown = text_of(road.status());
    EXPECT_EQ(shown.rfind(L"파일 전송 비활성 · 지원 연결/일반 화면 필요\r\n", 0), 0u) << utf16_to_utf8(shown);
    EXPECT_NE(shown.find(L"지원 연결 또는 일반 화면이 중단되어 전송을 취소했습니다."), std::wstring::npos)
        << utf16_to_utf8(shown);
    EXPECT_EQ(shown.find(L"파일을 받고 있습니다"), std::wstring::npos) << utf16_to_utf8(shown);
    EXPECT_EQ(GetFileAttributesW(
                  (downloads.path() + L"\\VLN Remote Support\\.vln-fedcba9876543210fedcba9876543210.part.pdf").c_str()),
              INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace qor::direct::files
