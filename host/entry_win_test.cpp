// VLN-Host's own command-line handling, run as a real process: every form
// and its full exit code.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

#include "host/exit_section.h"
#include "host/host_testing.h"

namespace {

using host_testing::decimal;
using host_testing::host_program;
using host_testing::random_token;

const std::wstring kToken = L"0123456789abcdef0123456789abcdef";

struct Case {
    std::vector<std::wstring> args;
    std::uint32_t code;
};

TEST(HostEntry, CommandLinesEndWithTheirExitCodes) {
    // A real handle of this process that was never made inheritable: a
    // well-formed value, refused by the hand-over checks.
    qor::UniqueKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    const std::wstring existing = host_testing::test_folder() + L"\\existing-snapshot.bmp";
    qor::UniqueKernelHandle file(CreateFileW(existing.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                             nullptr, CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    ASSERT_TRUE(file.valid());
    const std::wstring fresh = host_testing::test_folder() + L"\\no-such-snapshot-" + random_token() + L".bmp";

    const std::vector<Case> cases = {
        {{L"--no-such-option"}, 87},
        {{L"--VLN-UI-TEST"}, 87},
        {{L"--uac-worker"}, 87},
        {{L"--uac-install", L"extra"}, 87},
        {{L"--reboot-resume", L"0123456789ABCDEF0123456789ABCDEF"}, 87},
        {{L"--portable-exit216", L"0"}, 87},
        {{L"--portable-exit216", L"0123"}, 87},
        {{L"--portable-exit216", L"123", L"--ui-ready220"}, 87},
        {{L"--portable-exit216", L"123", L"--ui-ready220", L"5", L"--ui-ready220", L"6"}, 87},
        {{L"--vln-host-preview", L"relative.bmp"}, 87},
        {{L"--vln-host-preview", L"C:\\snapshot.png"}, 87},
        {{L"--vln-host-preview", existing}, 87},
        // A name the file system refuses: its query fails, but not with
        // "not found", so nothing proves the target free.
        {{L"--vln-host-preview", host_testing::test_folder() + L"\\refused-name-*.bmp"}, 87},
        {{L"--vln-samepc214-pair-test", L"77", L"abc"}, 87},
        {{L"--vln-exit216-child", L"12", L"no-such-fixture", kToken}, 87},
        // A well-formed hand-over of a handle that was not inherited.
        {{L"--portable-exit216", decimal(event.get())}, 5},
        {{L"--portable-exit216", decimal(event.get()), L"--update-observation231", L"abc"}, 5},
        {{L"--vln-exit216-child", decimal(event.get()), L"operator-normal", kToken}, 5},
        // The broker's roles refuse a copy outside the installation root.
        {{L"--uac-service"}, 5},
        {{L"--uac-install"}, 5},
        {{L"--uac-remove"}, 5},
        {{L"--uac-start"}, 5},
        {{L"--uac-stop"}, 5},
        {{L"--uac-worker", L"\\\\.\\pipe\\VLNDesktopWorkerV1-0123456789abcdef0123456789abcdef"}, 5},
        {{L"--reboot-service"}, 5},
        // The main window's own layout self-check.
        {{L"--vln-ui-test"}, 0},
        {{L"--vln-reboot209-failure-ui-test"}, 0},
        {{L"--vln-shutdown213-ui-test"}, 0},
        // The generic self-test with its snapshot.
        {{L"--vln-host-preview", fresh}, 0},
    };
    for (const Case& c : cases) {
        std::wstring line;
        for (const auto& a : c.args) line += L"[" + a + L"] ";
        EXPECT_EQ(host_testing::run(host_program(), c.args), c.code) << std::string(line.begin(), line.end());
    }
    DeleteFileW(fresh.c_str());
}

TEST(HostEntry, SamePcPairTestNeedsItsMutexAndTheViewer) {
    const std::wstring token = random_token();
    const std::wstring pid = std::to_wstring(GetCurrentProcessId());
    // Nobody serves the viewer's pipe: the connect gives up when the viewer
    // (an exited process) is gone.
    host_testing::Child gone = host_testing::start(host_testing::fixture_program(), {L"sleep", L"0"});
    ASSERT_TRUE(gone);
    ASSERT_EQ(host_testing::wait_exit(gone, 10000), 0u);
    EXPECT_EQ(host_testing::run(host_program(), {L"--vln-samepc214-pair-test", std::to_wstring(gone.pid), token}), 233u);

    // One host per pair: the pair's host-side mutex already exists.
    qor::UniqueKernelHandle mutex(
        CreateMutexW(nullptr, FALSE, (L"Local\\VLN.SamePc214." + pid + L"." + token + L".host").c_str()));
    ASSERT_TRUE(mutex.valid());
    EXPECT_EQ(host_testing::run(host_program(), {L"--vln-samepc214-pair-test", pid, token}), 183u);
}

struct ShownBox {
    HWND window = nullptr;
    DWORD pid = 0;
};

BOOL CALLBACK find_process_box(HWND window, LPARAM param) {
    auto* shown = reinterpret_cast<ShownBox*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    wchar_t class_name[16] = {};
    GetClassNameW(window, class_name, 16);
    // A box counts once it is shown with its text; it exists a moment before.
    if (pid != shown->pid || std::wstring(class_name) != L"#32770" || !IsWindowVisible(window) ||
        GetWindowTextLengthW(GetDlgItem(window, 0xFFFF)) == 0) {
        return TRUE;
    }
    shown->window = window;
    return FALSE;
}

TEST(HostEntry, AResumedStartWithoutAGrantShowsWhyAndExitsWithTheError) {
    host_testing::Child host = host_testing::start(host_program(), {L"--reboot-resume", kToken});
    ASSERT_TRUE(host);
    ShownBox shown{nullptr, host.pid};
    const ULONGLONG start = GetTickCount64();
    while (!shown.window && GetTickCount64() - start < 20000 && WaitForSingleObject(host.process.get(), 50) == WAIT_TIMEOUT) {
        EnumWindows(&find_process_box, reinterpret_cast<LPARAM>(&shown));
    }
    ASSERT_TRUE(shown.window) << "no failure report appeared";
    wchar_t caption[64] = {};
    GetWindowTextW(shown.window, caption, 64);
    EXPECT_EQ(std::wstring(caption), L"벨노르 원격지원 2.3.9");
    wchar_t text[2048] = {};
    GetDlgItemTextW(shown.window, 0xFFFF, text, 2048);
    const std::wstring report = text;
    EXPECT_TRUE(report.starts_with(L"재부팅 후 자동 복귀를 준비하지 못했습니다.")) << std::string(report.begin(), report.end());
    EXPECT_NE(report.find(L"고객용 실행파일을 직접 실행해"), std::wstring::npos);
    const std::size_t number_at = report.find(L"오류 번호(API 또는 검증 결과): ");
    ASSERT_NE(number_at, std::wstring::npos);
    const std::uint32_t shown_error = static_cast<std::uint32_t>(std::wcstoul(report.c_str() + number_at + 21, nullptr, 10));
    PostMessageW(shown.window, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(host_testing::wait_exit(host, 10000), shown_error) << "the exit code is the reported error";
}

// A launcher-made section and the fixture events of the exit hand-over child.
struct HandOverSection {
    qor::UniqueKernelHandle section;
    std::uint32_t* words = nullptr;

    explicit HandOverSection(bool inheritable) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, inheritable ? TRUE : FALSE};
        section.reset(CreateFileMappingW(INVALID_HANDLE_VALUE, &sa, PAGE_READWRITE, 0, 32, nullptr));
        words = static_cast<std::uint32_t*>(MapViewOfFile(section.get(), FILE_MAP_ALL_ACCESS, 0, 0, 32));
        initialise_exit_section(words);
    }
    ~HandOverSection() {
        if (words) UnmapViewOfFile(words);
    }
};

TEST(HostEntry, ExitHandOverChildAdoptsOnlyAGoodInheritedSection) {
    struct SectionCase {
        const char* name;
        bool inheritable;
        bool passed;  // named in the child's handle list
        int word;
        std::uint32_t value;
        bool events;
        std::uint32_t code;
    };
    const std::vector<SectionCase> cases = {
        {"good section", true, true, -1, 0, true, 0},
        {"fixture events missing", true, true, -1, 0, false, 6},
        {"bad magic", true, true, word_magic, 0x0216564D, true, 5},
        {"bad size", true, true, word_size, 28, true, 5},
        {"reserved word set", true, true, 6, 1, true, 5},
        {"already asked to end", true, true, word_state, exit_state_end_requested, true, 5},
        {"not inheritable", false, false, -1, 0, true, 5},
    };
    for (const SectionCase& c : cases) {
        HandOverSection section(c.inheritable);
        ASSERT_NE(section.words, nullptr);
        if (c.word >= 0) section.words[c.word] = c.value;
        const std::wstring token = random_token();
        const std::wstring base = L"Local\\VLNExit216Fixture_" + token;
        qor::UniqueKernelHandle ready, stop;
        if (c.events) {
            ready.reset(CreateEventW(nullptr, TRUE, FALSE, (base + L"_ready").c_str()));
            stop.reset(CreateEventW(nullptr, TRUE, FALSE, (base + L"_stop").c_str()));
        }
        const std::vector<std::wstring> args = {L"--vln-exit216-child", decimal(section.section.get()),
                                                L"customer-normal", token};
        const std::uint32_t code = c.passed ? host_testing::run(host_program(), args, {section.section.get()})
                                            : host_testing::run(host_program(), args);
        EXPECT_EQ(code, c.code) << c.name;
    }

    // The fixture mutex held by another process: 183.
    HandOverSection section(true);
    const std::wstring token = random_token();
    const std::wstring base = L"Local\\VLNExit216Fixture_" + token;
    qor::UniqueKernelHandle mutex(CreateMutexW(nullptr, TRUE, base.c_str()));
    qor::UniqueKernelHandle ready(CreateEventW(nullptr, TRUE, FALSE, (base + L"_ready").c_str()));
    qor::UniqueKernelHandle stop(CreateEventW(nullptr, TRUE, FALSE, (base + L"_stop").c_str()));
    EXPECT_EQ(host_testing::run(host_program(),
                                {L"--vln-exit216-child", decimal(section.section.get()), L"local-block", token},
                                {section.section.get()}),
              183u);
    ReleaseMutex(mutex.get());
}

HWND wait_for_host_window(DWORD pid, DWORD timeout_ms) {
    const ULONGLONG end = GetTickCount64() + timeout_ms;
    while (GetTickCount64() < end) {
        for (HWND w = FindWindowW(L"vlnNativeHost", nullptr); w; w = FindWindowExW(nullptr, w, L"vlnNativeHost", nullptr)) {
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == pid && IsWindowVisible(w)) return w;
        }
        Sleep(50);
    }
    return nullptr;
}

TEST(HostEntry, SecondStartActivatesTheRunningHostAndExits) {
    host_testing::Child first = host_testing::start(host_program(), {});
    ASSERT_TRUE(first);
    HWND window = wait_for_host_window(first.pid, 60000);
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_MINIMIZE);

    EXPECT_EQ(host_testing::run(host_program(), {}), 0u);
    // The first host was brought back and still runs.
    const ULONGLONG end = GetTickCount64() + 30000;
    while (IsIconic(window) && GetTickCount64() < end) Sleep(50);
    EXPECT_FALSE(IsIconic(window));
    EXPECT_EQ(WaitForSingleObject(first.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));

    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_EQ(host_testing::wait_exit(first, 60000), 0u);
}

}  // namespace
