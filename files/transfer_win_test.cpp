// The Windows side of sending: opening files with their checks, and a drop
// block handed to the engine the way the main window hands it WM_DROPFILES.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "files/file_services.h"
#include "files/outgoing_file_win.h"
#include "files/transfer_testing_win.h"
#include "foundation/utilities.h"

namespace qor::direct::files {
namespace {

constexpr const char* kSession = "0123456789abcdef0123456789abcdef";

class TempFolder {
public:
    TempFolder() {
        wchar_t base[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, base);
        path_ = std::wstring(base) + L"vln-files-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~TempFolder() {
        for (const std::wstring& f : files_) DeleteFileW(f.c_str());
        for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) RemoveDirectoryW(it->c_str());
        RemoveDirectoryW(path_.c_str());
    }
    std::wstring file(const std::wstring& name, const std::string& bytes) {
        const std::wstring full = path_ + L"\\" + name;
        HANDLE h = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(h);
        files_.push_back(full);
        return full;
    }
    std::wstring folder(const std::wstring& name) {
        const std::wstring full = path_ + L"\\" + name;
        CreateDirectoryW(full.c_str(), nullptr);
        folders_.push_back(full);
        return full;
    }
    void remember(const std::wstring& file) { files_.push_back(file); }

private:
    std::wstring path_;
    std::vector<std::wstring> files_;
    std::vector<std::wstring> folders_;
};

TEST(OutgoingFile, OpensPlainLocalFilesOnly) {
    TempFolder temp;
    const std::wstring plain = temp.file(L"보고서.txt", "hello");
    std::wstring error;
    std::unique_ptr<FileState> file = open_outgoing_file(plain, kSession, 7, error);
    ASSERT_TRUE(file) << utf16_to_utf8(error);
    EXPECT_EQ(file->name, "보고서.txt");
    EXPECT_EQ(file->size, 5u);
    EXPECT_EQ(file->epoch, 7u);
    EXPECT_EQ(file->session, kSession);
    EXPECT_EQ(file->transfer_id.size(), 32u);
    std::string bytes;
    ASSERT_TRUE(file->source->read_exact(bytes, 5));
    EXPECT_EQ(bytes, "hello");
    EXPECT_TRUE(file->source->still_plain_with_size(5));
    EXPECT_FALSE(file->source->still_plain_with_size(6));
    ASSERT_TRUE(file->digest->update(bytes));
    EXPECT_EQ(file->digest->finish_hex(), "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");

    struct Refusal {
        std::wstring path;
        const wchar_t* error;
    };
    const std::wstring unsafe = L"안전한 로컬 일반 파일만 보낼 수 있습니다. 링크·네트워크 경로는 사용할 수 없습니다.";
    const std::wstring unreadable = L"파일을 읽을 수 없습니다. 접근 권한·사용 중 여부와 일반 파일인지 확인해 주세요.";
    const std::wstring folder = temp.folder(L"inner");
    const Refusal refusals[] = {
        {L"relative.txt", unsafe.c_str()},
        {L"\\\\server\\share\\a.txt", unsafe.c_str()},
        {plain + L":stream", unsafe.c_str()},
        {folder, unreadable.c_str()},
        {folder + L"\\missing.txt", unreadable.c_str()},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(utf16_to_utf8(r.path));
        error.clear();
        EXPECT_FALSE(open_outgoing_file(r.path, kSession, 1, error));
        EXPECT_EQ(error, r.error);
    }
}

TEST(OutgoingFile, RefusesAHardLinkedFile) {
    TempFolder temp;
    const std::wstring original = temp.file(L"linked.txt", "x");
    const std::wstring link = original + L".second";
    if (!CreateHardLinkW(link.c_str(), original.c_str(), nullptr)) GTEST_SKIP() << "no hard links here";
    temp.remember(link);
    std::wstring error;
    EXPECT_FALSE(open_outgoing_file(original, kSession, 1, error));
    EXPECT_EQ(error, L"파일을 읽을 수 없습니다. 접근 권한·사용 중 여부와 일반 파일인지 확인해 주세요.");
}

TEST(TransferDrop, DroppedFilesAreOfferedOnTheRelay) {
    TempFolder temp;
    const std::wstring first = temp.file(L"a.bin", std::string(20000, 'a'));
    const std::wstring second = temp.file(L"b.bin", "b");
    std::vector<std::pair<qor::Json, bool>> sent;
    Transfer transfer(
        [&](const qor::Json& m, bool direct) {
            sent.emplace_back(m, direct);
            return true;
        },
        [](bool) { return std::uint64_t{0}; }, [] { return true; }, ReceivePolicy::save_to_downloads);
    transfer.set_host_gate([] { return true; });
    transfer.set_route(kSession, true, false, false);
    ASSERT_TRUE(transfer.can_transfer());

    transfer.add_dropped(nullptr, make_drop({first, second}));
    ASSERT_EQ(sent.size(), 1u);
    const qor::Json& offer = sent[0].first;
    EXPECT_FALSE(sent[0].second);
    EXPECT_EQ(offer.get("kind").string_or(""), "file.offer");
    EXPECT_EQ(offer.get("name").string_or(""), "a.bin");
    EXPECT_EQ(offer.get("size").number_or(0), 20000);
    EXPECT_TRUE(validate_file_message(offer, kSession));
    EXPECT_TRUE(transfer.sending());

    // A folder dropped with a file is refused, and what runs stays.
    transfer.add_dropped(nullptr, make_drop({temp.folder(L"dir"), second}));
    EXPECT_EQ(transfer.status_text(), L"폴더는 한 번에 한 개씩 보내 주세요. 파일과 폴더를 섞어 추가할 수 없습니다.");
    EXPECT_TRUE(transfer.sending());
    transfer.cancel_all(true);
    EXPECT_FALSE(transfer.busy());
    EXPECT_EQ(sent.back().first.get("kind").string_or(""), "file.cancel");
}

}  // namespace
}  // namespace qor::direct::files
