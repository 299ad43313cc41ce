#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/diagnostics_dialog.h"
#include "foundation/diagnostics_dialog_win.h"
#include "foundation/diagnostics_recorder.h"
#include "foundation/diagnostics_report.h"
#include "foundation/diagnostics_uploader_testing.h"

namespace {

using qor::Json;
using namespace qor::diagnostics;
using qor::diagnostics::testing::GatedUploader;

TEST(DiagnosticsReportWin, NewIdsAreRandomVersionFourUuids) {
    std::set<std::string> ids;
    std::set<char> variants;
    for (int i = 0; i < 200; ++i) {
        const Json report = build_report("host", "udp_failed", "udp", 0);
        ASSERT_TRUE(is_valid_report(report)) << report.dump();
        const std::string id = report.get("reportId").string_or({});
        ASSERT_EQ(id.size(), 36u);
        // RFC 4122 section 4.4: version 0100 in the high nibble of byte 6,
        // variant 10 in the two high bits of byte 8.
        EXPECT_EQ(id[14], '4');
        const int byte8 = std::stoi(id.substr(19, 2), nullptr, 16);
        EXPECT_EQ(byte8 & 0xc0, 0x80) << id;
        variants.insert(id[19]);
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 200u);
    EXPECT_EQ(variants.size(), 4u);  // each of 8, 9, a, b misses 200 draws with chance ~1e-25
}

TEST(DiagnosticsReportWin, RecorderDrawsIdsFromTheSystemByDefault) {
    Recorder recorder("host", nullptr);
    recorder.record_failure(FailureCode::connect_failed, 4);
    const auto first = recorder.prepare_report();
    const auto second = recorder.prepare_report();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(is_valid_report(*first));
    EXPECT_NE(first->get("reportId"), second->get("reportId"));
}

struct ShownBox {
    HWND owner;
    std::wstring text;
    std::wstring caption;
    UINT type;
};

// A hidden main window with a report button; its WM_TIMER refreshes the
// button as the real main window does.
class ReportWindow : public ::testing::Test {
protected:
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_TIMER && wparam == kReportTimerId && current_) {
            ++current_->timer_ticks_;
            refresh_report_button(window, current_->button_, *current_->recorder_);
            return 0;
        }
        return ::DefWindowProcW(window, message, wparam, lparam);
    }

    void SetUp() override {
        WNDCLASSW wc{};
        wc.lpfnWndProc = window_proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"vlnDiagnosticsTestWindow";
        ::RegisterClassW(&wc);
        main_ = ::CreateWindowExW(0, wc.lpszClassName, L"test", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr,
                                  wc.hInstance, nullptr);
        // Wine needs an X display even for hidden windows; scripts/test gives one.
        if (!main_ && !std::getenv("DISPLAY")) GTEST_SKIP() << "no X display for windows";
        ASSERT_NE(main_, nullptr);
        button_ = ::CreateWindowExW(0, L"BUTTON", L"", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 10, 120, 30, main_,
                                    nullptr, wc.hInstance, nullptr);
        ASSERT_NE(button_, nullptr);
        set_report_message_box_hook([this](HWND owner, const std::wstring& text, const std::wstring& caption, UINT type) {
            boxes_.push_back({owner, text, caption, type});
            return (type & MB_TYPEMASK) == MB_YESNO ? answer_ : IDOK;
        });
        current_ = this;
    }

    void TearDown() override {
        current_ = nullptr;
        set_report_message_box_hook({});
        if (main_) ::DestroyWindow(main_);
    }

    std::wstring button_text() const {
        wchar_t text[64] = {};
        ::GetWindowTextW(button_, text, 64);
        return text;
    }

    // True when the report timer was still set (and removes it).
    bool timer_was_set() const { return ::KillTimer(main_, kReportTimerId) != FALSE; }

    // Runs the window's messages until the button shows the caption; the
    // bound only ends a test that would otherwise hang.
    void pump_until(const std::wstring& caption) {
        const ULONGLONG deadline = ::GetTickCount64() + 60000;
        MSG msg;
        while (button_text() != caption && ::GetTickCount64() < deadline) {
            ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
        }
    }

    static ReportWindow* current_;
    HWND main_ = nullptr;
    HWND button_ = nullptr;
    Recorder* recorder_ = nullptr;
    int answer_ = IDNO;
    int timer_ticks_ = 0;
    std::vector<ShownBox> boxes_;
};

ReportWindow* ReportWindow::current_ = nullptr;

TEST_F(ReportWindow, NoFailureShowsTheNothingToPreviewBox) {
    Recorder recorder("host", nullptr);
    recorder_ = &recorder;
    on_report_button(main_, button_, recorder);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].owner, main_);
    EXPECT_EQ(boxes_[0].caption, L"벨노르 원격지원 오류 보고");
    EXPECT_EQ(boxes_[0].type, UINT(MB_OK | MB_ICONINFORMATION));
    EXPECT_NE(boxes_[0].text.find(L"이번 실행에서 미리볼 오류가 없습니다."), std::wstring::npos);
    EXPECT_EQ(button_text(), L"오류 보고 준비");
    EXPECT_TRUE(::IsWindowEnabled(button_));
    EXPECT_FALSE(timer_was_set());
}

TEST_F(ReportWindow, FailureWithoutUploaderShowsThePreviewOnly) {
    Recorder recorder("host", nullptr);
    recorder_ = &recorder;
    recorder.record_failure(FailureCode::connect_failed, 3);
    on_report_button(main_, button_, recorder);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].owner, main_);
    EXPECT_EQ(boxes_[0].caption, L"벨노르 원격지원 오류 보고 미리보기");
    EXPECT_EQ(boxes_[0].type, UINT(MB_OK | MB_ICONINFORMATION));
    const std::wstring& text = boxes_[0].text;
    EXPECT_EQ(text.rfind(L"이번에 전송할 정보 미리보기\n\n서버: https://", 0), 0u);
    EXPECT_NE(text.find(L"\n오류 단계: tcp\n오류 분류: connect_failed\n숫자 오류: 0 (세부 숫자 없음)\n"),
              std::wstring::npos);
    const std::wstring tail =
        L"거절해도 원격지원은 계속 이용할 수 있습니다.\n\n현재는 운영 검증 전 비활성 후보이므로 미리보기만 가능하고 "
        L"전송하지 않습니다.";
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    EXPECT_EQ(button_text(), L"오류 보고 준비");
    EXPECT_FALSE(timer_was_set());
}

TEST_F(ReportWindow, ConsentedUploadIsFollowedByTheWindowTimer) {
    auto uploader = std::make_shared<GatedUploader>(0);
    struct OpenAtEnd {
        GatedUploader& uploader;
        ~OpenAtEnd() { uploader.open(); }
    } open_at_end{*uploader};
    Recorder recorder("host", uploader);
    recorder_ = &recorder;
    recorder.record_native_failure(FailureCode::request_failed, 1326);
    answer_ = IDYES;
    on_report_button(main_, button_, recorder);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].caption, L"벨노르 원격지원 오류 전송 동의");
    EXPECT_EQ(boxes_[0].type, UINT(MB_YESNO | MB_ICONINFORMATION | MB_DEFBUTTON2));
    EXPECT_NE(boxes_[0].text.find(L"\n숫자 오류: 1326\n"), std::wstring::npos);
    // The upload is held, so the click's own refresh finds it running.
    EXPECT_EQ(button_text(), L"오류 전송 중");
    EXPECT_FALSE(::IsWindowEnabled(button_));

    // From here on only the window's timer looks at the upload.
    uploader->open();
    pump_until(L"오류 접수 확인");
    EXPECT_EQ(button_text(), L"오류 접수 확인");
    EXPECT_GE(timer_ticks_, 1);
    EXPECT_TRUE(::IsWindowEnabled(button_));
    EXPECT_FALSE(timer_was_set());
    EXPECT_TRUE(is_valid_report(uploader->received())) << uploader->received().dump();
}

}  // namespace
