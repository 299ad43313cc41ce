#include "foundation/diagnostics_dialog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "foundation/diagnostics_uploader_testing.h"

namespace {

using qor::Json;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using namespace qor::diagnostics;
using qor::diagnostics::testing::GatedUploader;

constexpr char kId[] = "0123abcd-ef01-4234-a678-9abcdef01234";

ReportIdSource numbered_ids() {
    auto next = std::make_shared<int>(0);
    return [next] {
        char drawn[33];
        std::snprintf(drawn, sizeof(drawn), "%032x", ++*next);
        return format_report_id(drawn);
    };
}

std::vector<std::wstring> split_lines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(L'\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::wstring::npos) return lines;
        start = end + 1;
    }
}

TEST(ReportPreview, ListsTheEightValuesAndTheTerms) {
    const auto text = report_preview_text(build_report("host", "connect_failed", "tls", 0, kId));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->find(L'\r'), std::wstring::npos);
    const auto lines = split_lines(*text);
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[0], L"이번에 전송할 정보 미리보기");
    EXPECT_EQ(lines[1], L"");
    EXPECT_THAT(lines[2], StartsWith(L"서버: https://"));
    EXPECT_THAT(lines[2], EndsWith(L":443/api/remote-support/diagnostics/reports"));
    EXPECT_EQ(lines[3], L"보고 규격: 1");
    EXPECT_EQ(lines[4], L"보고 번호: 0123abcd-ef01-4234-a678-9abcdef01234");
    EXPECT_EQ(lines[5], L"프로그램: host");
    EXPECT_EQ(lines[6], L"버전: 2.3.9");
    EXPECT_EQ(lines[7], L"구성: windows-x64");
    EXPECT_EQ(lines[8], L"오류 단계: tls");
    EXPECT_EQ(lines[9], L"오류 분류: connect_failed");
    EXPECT_EQ(lines[10], L"숫자 오류: 0 (세부 숫자 없음)");
    EXPECT_EQ(lines[11], L"");
    EXPECT_EQ(lines[12], L"위 8개 값만 전송합니다. 화면·입력·암호·접속번호·PC 이름·원문 로그는 보내지 않습니다.");
    EXPECT_EQ(lines[13], L"서버 보관: 최대 7일·2,000건. 동의는 이 한 건에만 적용되며 저장하지 않습니다.");
    EXPECT_EQ(lines[14], L"자동 전송·자동 재시도는 하지 않습니다. 응답이 없으면 접수 미확인으로 표시합니다.");
    EXPECT_EQ(lines[15], L"접수 확인은 서버 저장 확인이며 분석 완료를 뜻하지 않습니다.");
    EXPECT_EQ(lines[16], L"거절해도 원격지원은 계속 이용할 수 있습니다.");
}

TEST(ReportPreview, NativeErrorLine) {
    struct Case {
        std::uint32_t native_error;
        const wchar_t* line;
    };
    for (const Case c : {Case{5, L"숫자 오류: 5"}, Case{4294967295u, L"숫자 오류: 4294967295"},
                         Case{0, L"숫자 오류: 0 (세부 숫자 없음)"}}) {
        const auto text = report_preview_text(build_report("viewer", "udp_failed", "udp", c.native_error, kId));
        ASSERT_TRUE(text);
        EXPECT_EQ(split_lines(*text)[10], c.line);
        EXPECT_EQ(split_lines(*text)[6], L"버전: 2.3.6");
    }
}

TEST(ReportPreview, NothingForAnInvalidReport) {
    EXPECT_FALSE(report_preview_text(build_report("host", "connect_failed", "receive", 0, kId)));
    EXPECT_FALSE(report_preview_text(build_report("host", "connect_failed", "tls", 0, "not-an-id")));
    EXPECT_FALSE(report_preview_text(Json()));
}

// Records what the flow does to the window, in order, and answers consent
// boxes as told.
class FakeUi final : public ReportDialogUi {
public:
    struct Box {
        BoxKind kind;
        std::wstring caption;
        std::wstring text;
    };
    bool show_box(BoxKind kind, std::wstring_view caption, std::wstring_view text) override {
        boxes.push_back({kind, std::wstring(caption), std::wstring(text)});
        events.push_back(L"box");
        return kind == BoxKind::consent && answer_yes;
    }
    bool set_refresh_timer() override {
        events.push_back(L"set-timer");
        if (timer_fails) return false;
        timer = true;
        return true;
    }
    void kill_refresh_timer() override {
        events.push_back(L"kill-timer");
        timer = false;
    }
    void show_button(std::wstring_view caption, bool enabled) override {
        button = caption;
        button_enabled = enabled;
        events.push_back(L"button:" + button);
    }

    bool answer_yes = false;
    bool timer_fails = false;
    bool timer = false;
    std::wstring button;
    bool button_enabled = true;
    std::vector<Box> boxes;
    std::vector<std::wstring> events;
};

// What the main window's timer does: refresh until the upload is collected.
void run_timer_until_done(FakeUi& ui, Recorder& recorder) {
    for (int i = 0; i < 500 && ui.timer; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        refresh_report_button(ui, recorder);
    }
}

TEST(ReportFlow, WithoutAFailureSaysThereIsNothingToPreview) {
    Recorder recorder("host", nullptr, numbered_ids());
    FakeUi ui;
    on_report_button(ui, recorder);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::information);
    EXPECT_EQ(ui.boxes[0].caption, L"벨노르 원격지원 오류 보고");
    EXPECT_EQ(ui.boxes[0].text, L"현재 운영 오류 전송은 비활성입니다. 이번 실행에서 미리볼 오류가 없습니다. 원격지원은 그대로 이용할 수 있습니다.");
    EXPECT_THAT(ui.events, ElementsAre(L"kill-timer", L"button:오류 보고 준비", L"box"));

    Recorder with_uploader("host", std::make_shared<GatedUploader>(0), numbered_ids());
    FakeUi ui2;
    on_report_button(ui2, with_uploader);
    ASSERT_EQ(ui2.boxes.size(), 1u);
    EXPECT_EQ(ui2.boxes[0].text, L"이번 실행에서 미리볼 오류가 없습니다. 자동 전송은 하지 않습니다.");
    EXPECT_EQ(ui2.button, L"오류 보고");
}

TEST(ReportFlow, WithoutAnUploaderOnlyPreviews) {
    Recorder recorder("host", nullptr, numbered_ids());
    recorder.record_native_failure(FailureCode::request_failed, 5);
    FakeUi ui;
    on_report_button(ui, recorder);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::information);
    EXPECT_EQ(ui.boxes[0].caption, L"벨노르 원격지원 오류 보고 미리보기");
    const auto lines = split_lines(ui.boxes[0].text);
    ASSERT_EQ(lines.size(), 19u);
    EXPECT_EQ(lines[10], L"숫자 오류: 5");
    EXPECT_EQ(lines[16], L"거절해도 원격지원은 계속 이용할 수 있습니다.");
    EXPECT_EQ(lines[17], L"");
    EXPECT_EQ(lines[18], L"현재는 운영 검증 전 비활성 후보이므로 미리보기만 가능하고 전송하지 않습니다.");
    EXPECT_THAT(ui.events, ElementsAre(L"kill-timer", L"button:오류 보고 준비", L"box"));
    EXPECT_FALSE(ui.timer);
    // The report was discarded: nothing is left to send.
    const std::string id = "00000000-0000-4000-8000-000000000001";
    EXPECT_FALSE(recorder.start_upload(id));
    EXPECT_EQ(recorder.upload_state(), 0);
}

TEST(ReportFlow, InvalidReportIsNotShown) {
    // A role the report check refuses cannot come from the recorder; an id
    // source that breaks the form stands in for a report gone wrong.
    Recorder recorder("host", nullptr, [] { return std::string("broken"); });
    recorder.record_failure(FailureCode::udp_failed, 0);
    FakeUi ui;
    on_report_button(ui, recorder);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::warning);
    EXPECT_EQ(ui.boxes[0].caption, L"벨노르 원격지원 오류 보고");
    EXPECT_EQ(ui.boxes[0].text, L"보고 형식을 확인하지 못해 전송하지 않았습니다. 원격지원은 계속 이용할 수 있습니다.");
    EXPECT_FALSE(recorder.start_upload("broken"));
}

TEST(ReportFlow, ConsentNoDiscardsTheReport) {
    auto uploader = std::make_shared<GatedUploader>(0);
    Recorder recorder("host", uploader, numbered_ids());
    recorder.record_failure(FailureCode::capture_failed, 0);
    FakeUi ui;
    on_report_button(ui, recorder);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, BoxKind::consent);
    EXPECT_EQ(ui.boxes[0].caption, L"벨노르 원격지원 오류 전송 동의");
    EXPECT_THAT(ui.boxes[0].text, EndsWith(L"수 있습니다.\n\n위 한 건을 지금 1회 전송하는 데 동의하십니까?"));
    EXPECT_FALSE(ui.timer);
    EXPECT_FALSE(recorder.start_upload(format_report_id("00000000000000000000000000000001")));
    EXPECT_EQ(uploader->calls(), 0);
}

struct ConsentCase {
    UploadResult result;
    const wchar_t* final_caption;
    std::int32_t final_state;
};

class ReportFlowConsent : public ::testing::TestWithParam<ConsentCase> {};

TEST_P(ReportFlowConsent, YesSendsOnceAndTheTimerShowsTheOutcome) {
    const ConsentCase c = GetParam();
    auto uploader = std::make_shared<GatedUploader>(c.result);
    Recorder recorder("host", uploader, numbered_ids());
    recorder.record_failure(FailureCode::connect_failed, 2);
    FakeUi ui;
    ui.answer_yes = true;
    on_report_button(ui, recorder);
    EXPECT_TRUE(ui.timer);
    EXPECT_EQ(ui.button, L"오류 전송 중");
    EXPECT_FALSE(ui.button_enabled);
    EXPECT_THAT(ui.events, ElementsAre(L"kill-timer", L"button:오류 보고", L"box", L"set-timer", L"button:오류 전송 중"));

    // A click while the upload runs does nothing beyond the refresh.
    ui.events.clear();
    on_report_button(ui, recorder);
    EXPECT_THAT(ui.events, ElementsAre(L"button:오류 전송 중"));

    uploader->open();
    run_timer_until_done(ui, recorder);
    EXPECT_FALSE(ui.timer);
    EXPECT_EQ(ui.button, c.final_caption);
    EXPECT_TRUE(ui.button_enabled);
    EXPECT_EQ(recorder.upload_state(), c.final_state);
    EXPECT_EQ(uploader->calls(), 1);

    // The next preview mentions an unconfirmed previous report.
    ui.boxes.clear();
    ui.answer_yes = false;
    on_report_button(ui, recorder);
    ASSERT_EQ(ui.boxes.size(), 1u);
    const bool mentions = ui.boxes[0].text.find(L"\n\n직전 보고는 접수 미확인입니다. 서버에 저장되었을 수 있으며, 다시 동의하면 별도 "
                                                L"보고로 보냅니다.\n\n위 한 건을") != std::wstring::npos;
    EXPECT_EQ(mentions, c.final_state == 3);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ReportFlowConsent,
                         ::testing::Values(ConsentCase{0, L"오류 접수 확인", 2}, ConsentCase{7, L"접수 미확인", 3}));

TEST(ReportFlow, TimerThatCannotBeSetSendsNothing) {
    auto uploader = std::make_shared<GatedUploader>(0);
    Recorder recorder("host", uploader, numbered_ids());
    recorder.record_failure(FailureCode::startup_failed, 0);
    FakeUi ui;
    ui.answer_yes = true;
    ui.timer_fails = true;
    on_report_button(ui, recorder);
    ASSERT_EQ(ui.boxes.size(), 2u);
    EXPECT_EQ(ui.boxes[1].kind, BoxKind::warning);
    EXPECT_EQ(ui.boxes[1].caption, L"벨노르 원격지원 오류 보고");
    EXPECT_EQ(ui.boxes[1].text, L"상태 표시를 준비하지 못해 전송하지 않았습니다.");
    EXPECT_EQ(recorder.upload_state(), 0);
    EXPECT_EQ(ui.button, L"오류 보고");
    EXPECT_TRUE(ui.button_enabled);
    EXPECT_EQ(uploader->calls(), 0);
}

}  // namespace
