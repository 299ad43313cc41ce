// The asking receive policy through the whole Windows side: the prompt and
// the save dialog answered through their calls (no modal box), the chosen
// path as the target, the save through a scripted attachment service, and
// the bytes that land there.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "files/attachment_service_testing_win.h"
#include "files/file_services.h"
#include "files/outgoing_file_win.h"
#include "files/temp_folder_testing_win.h"
#include "files/transfer_testing_win.h"
#include "foundation/base64.h"
#include "foundation/unique_handle.h"
#include "foundation/utilities.h"

namespace qor::direct::files {
namespace {

constexpr const char* kSession = "0123456789abcdef0123456789abcdef";
constexpr const char* kId = "0011223344556677889900aabbccddee";

// What the prompt and the dialog were shown, and how they answer.
struct Answers {
    int button = IDYES;
    std::wstring chosen;
    std::function<void()> during_prompt;
    struct Prompt {
        HWND owner;
        bool owner_minimised;
        std::wstring text, caption;
        UINT type;
    };
    std::vector<Prompt> prompts;
    struct Dialog {
        HWND owner;
        std::wstring prefill, title;
        DWORD buffer_units, flags;
    };
    std::vector<Dialog> dialogs;

    ReceiveDialogCalls calls() {
        return {[this](HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
                    prompts.push_back({owner, owner && IsIconic(owner) != FALSE, text, caption, type});
                    if (during_prompt) during_prompt();
                    return button;
                },
                [this](OPENFILENAMEW* dialog) {
                    dialogs.push_back({dialog->hwndOwner, dialog->lpstrFile, dialog->lpstrTitle, dialog->nMaxFile,
                                       dialog->Flags});
                    if (chosen.empty() || chosen.size() >= dialog->nMaxFile) return FALSE;
                    wcscpy_s(dialog->lpstrFile, dialog->nMaxFile, chosen.c_str());
                    return TRUE;
                }};
    }
};

struct AskRoad {
    std::vector<qor::Json> sent;
    AttachmentScript script;
    Answers answers;
    Transfer transfer{[this](const qor::Json& m, bool) {
                          sent.push_back(m);
                          return true;
                      },
                      [](bool) { return std::uint64_t{0}; }, [] { return true; }, ReceivePolicy::ask,
                      script.factory(), answers.calls()};
    HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr,
                                 nullptr, nullptr, nullptr);

    AskRoad() {
        transfer.set_host_gate([] { return true; });
        transfer.set_route(kSession, true, false, false);
    }
    ~AskRoad() { DestroyWindow(owner); }
    void from_peer(qor::Json m) {
        m["session"] = qor::Json(kSession);
        m["id"] = qor::Json(kId);
        transfer.handle_message(owner, m, false);
    }
    std::vector<std::string> kinds() const { return kinds_of(sent); }
    template <typename Done>
    bool pump_until(Done done) {
        return pump_transfer_until(transfer, done);
    }
};

std::string read_all(const std::wstring& path) {
    qor::UniqueKernelHandle file(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    std::string bytes(1 << 16, '\0');
    DWORD got = 0;
    if (!file || !ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) return {};
    bytes.resize(got);
    return bytes;
}

// An open receive prompt alone is nothing the cancel button can end: it
// stays grey while the customer decides, and comes on once the file moves.
TEST(AskReceive, AnOpenPromptAloneLeavesCancelGrey) {
    Folder chosen_folder(L"ask-cancel");
    AskRoad road;
    road.answers.chosen = chosen_folder.path() + L"\\notes.txt";
    road.transfer.show_window(road.owner);
    const HWND cancel = GetDlgItem(own_transfer_window(), 1);
    ASSERT_NE(cancel, nullptr);
    BOOL during = TRUE;
    road.answers.during_prompt = [&] {
        road.transfer.show_window(road.owner);  // a forced refresh while the prompt is open
        during = IsWindowEnabled(cancel);
    };
    road.from_peer(qor::Json{{"kind", "file.offer"}, {"name", "notes.txt"}, {"size", 10}, {"flowVersion", 1}});
    ASSERT_EQ(road.answers.prompts.size(), 1u);
    EXPECT_FALSE(during);
    ASSERT_EQ(road.kinds(), std::vector<std::string>{"file.accept"});
    road.transfer.show_window(road.owner);
    EXPECT_TRUE(IsWindowEnabled(cancel));
}

TEST(AskReceive, TheChosenPathReceivesTheFileByteForByte) {
    Folder chosen_folder(L"ask");
    AskRoad road;
    ShowWindow(road.owner, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(road.owner));
    const std::wstring target = chosen_folder.path() + L"\\받은 보고서.pdf";
    road.answers.chosen = target;
    std::string bytes(20000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + 3);

    road.from_peer(qor::Json{{"kind", "file.offer"}, {"name", "보고서.pdf"}, {"size", 20000}, {"flowVersion", 1}});
    ASSERT_EQ(road.answers.prompts.size(), 1u);
    const Answers::Prompt& prompt = road.answers.prompts[0];
    EXPECT_EQ(prompt.owner, road.owner);
    EXPECT_FALSE(prompt.owner_minimised);  // restored before the prompt
    EXPECT_EQ(prompt.text, L"상대방이 파일을 보내려고 합니다.\n\n보고서.pdf\n크기: 20000 bytes\n\n받으시겠습니까? 저장 "
                           L"위치는 직접 선택하며 받은 파일은 자동 실행하지 않습니다.");
    EXPECT_EQ(prompt.caption, L"벨노르 · 파일 수신 확인");
    EXPECT_EQ(prompt.type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
    ASSERT_EQ(road.answers.dialogs.size(), 1u);
    const Answers::Dialog& dialog = road.answers.dialogs[0];
    EXPECT_EQ(dialog.owner, road.owner);
    EXPECT_EQ(dialog.prefill, L"보고서.pdf");
    EXPECT_EQ(dialog.title, L"받을 파일 저장 위치 · 기존 파일 덮어쓰기 안 함");
    EXPECT_EQ(dialog.buffer_units, 260u);
    EXPECT_EQ(dialog.flags, static_cast<DWORD>(OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY));
    ASSERT_EQ(road.kinds(), std::vector<std::string>{"file.accept"});
    const std::wstring temporary = chosen_folder.path() + L"\\.vln-0011223344556677889900aabbccddee.part.pdf";
    EXPECT_NE(GetFileAttributesW(temporary.c_str()), INVALID_FILE_ATTRIBUTES);

    for (std::size_t at = 0; at < bytes.size(); at += 16384) {
        road.from_peer(qor::Json{{"kind", "file.chunk"},
                                 {"offset", static_cast<double>(at)},
                                 {"data", qor::base64_encode_bytes(bytes.substr(at, 16384))}});
    }
    auto digest = make_sha256_state();
    digest->update(bytes);
    const std::string sha256 = digest->finish_hex();
    road.from_peer(qor::Json{{"kind", "file.finish"}, {"sha256", sha256}});
    ASSERT_TRUE(road.pump_until([&] { return road.kinds().back() == "file.complete"; }));
    EXPECT_EQ(road.sent.back().get("sha256").string_or(""), sha256);
    EXPECT_EQ(read_all(target), bytes);
    EXPECT_EQ(GetFileAttributesW(temporary.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(AskReceive, RefusalsLeaveNothingAndTellThePeer) {
    Folder chosen_folder(L"ask-refused");
    const std::wstring existing = chosen_folder.path() + L"\\existing.txt";
    chosen_folder.file(existing);
    struct Case {
        const char* name;
        int button;
        std::wstring chosen;
        std::size_t dialogs;
        const wchar_t* status;  // a part of the status, or nothing
    };
    const Case cases[] = {
        {"no", IDNO, existing, 0, nullptr},
        {"prompt closed", IDCANCEL, existing, 0, nullptr},
        {"dialog cancelled", IDYES, L"", 1, nullptr},
        {"an existing file chosen", IDYES, existing, 1,
         L"새 로컬 파일만 저장할 수 있습니다. 기존 파일·링크·네트워크 경로는 사용하지 않습니다."},
        {"a share chosen", IDYES, L"\\\\server\\share\\a.txt", 1,
         L"새 로컬 파일만 저장할 수 있습니다. 기존 파일·링크·네트워크 경로는 사용하지 않습니다."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AskRoad road;
        road.answers.button = c.button;
        road.answers.chosen = c.chosen;
        road.from_peer(qor::Json{{"kind", "file.offer"}, {"name", "existing.txt"}, {"size", 5}, {"flowVersion", 1}});
        EXPECT_EQ(road.answers.dialogs.size(), c.dialogs);
        ASSERT_EQ(road.kinds(), std::vector<std::string>{"file.cancel"});
        EXPECT_FALSE(road.sent[0].contains("reason"));
        if (c.status) {
            EXPECT_NE(road.transfer.status_text().find(c.status), std::wstring::npos);
        }
        EXPECT_FALSE(road.transfer.busy());
        EXPECT_EQ(read_all(existing), "");  // untouched
        WIN32_FIND_DATAW found{};
        HANDLE find = FindFirstFileW((chosen_folder.path() + L"\\.vln-*").c_str(), &found);
        EXPECT_EQ(find, INVALID_HANDLE_VALUE);
        if (find != INVALID_HANDLE_VALUE) FindClose(find);
    }
}

TEST(AskReceive, ACancelDuringThePromptRefusesTheLaterYes) {
    Folder chosen_folder(L"ask-cancelled");
    AskRoad road;
    const std::wstring target = chosen_folder.path() + L"\\late.txt";
    road.answers.chosen = target;
    // The modal loop lets the sender's cancel through before the Yes.
    road.answers.during_prompt = [&] { road.from_peer(qor::Json{{"kind", "file.cancel"}}); };
    road.from_peer(qor::Json{{"kind", "file.offer"}, {"name", "late.txt"}, {"size", 5}, {"flowVersion", 1}});
    EXPECT_TRUE(road.answers.dialogs.empty());
    ASSERT_EQ(road.kinds(), std::vector<std::string>{"file.cancel"});
    EXPECT_FALSE(road.transfer.busy());
    EXPECT_EQ(GetFileAttributesW(target.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace qor::direct::files
