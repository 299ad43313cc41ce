#include "foundation/diagnostics_dialog.h"

#include <exception>

namespace qor::diagnostics {

namespace {

constexpr wchar_t kCaptionReport[] = L"벨노르 원격지원 오류 보고";
constexpr wchar_t kCaptionPreview[] = L"벨노르 원격지원 오류 보고 미리보기";
constexpr wchar_t kCaptionConsent[] = L"벨노르 원격지원 오류 전송 동의";

// Every string a valid report holds is ASCII (fixed words, hex digits and
// dashes), so widening each byte is the exact UTF-8 to UTF-16 conversion.
std::wstring widen_ascii(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (char c : text) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return out;
}

std::wstring field(const qor::Json& report, std::string_view key) {
    return widen_ascii(report.get(key).string_or({}));
}

}  // namespace

std::optional<std::wstring> report_preview_text(const qor::Json& report) {
    if (!is_valid_report(report)) return std::nullopt;
    const auto native_error = static_cast<std::uint32_t>(report.get("nativeError").number_or(0));
    std::wstring number = std::to_wstring(native_error);
    if (native_error == 0) number += L" (세부 숫자 없음)";
    const std::wstring lines[] = {
        L"이번에 전송할 정보 미리보기",
        L"",
        L"서버: " + widen_ascii(report_endpoint_url()),
        L"보고 규격: 1",
        L"보고 번호: " + field(report, "reportId"),
        L"프로그램: " + field(report, "role"),
        L"버전: " + field(report, "version"),
        L"구성: " + field(report, "platform"),
        L"오류 단계: " + field(report, "stage"),
        L"오류 분류: " + field(report, "code"),
        L"숫자 오류: " + number,
        L"",
        L"위 8개 값만 전송합니다. 화면·입력·암호·접속번호·PC 이름·원문 로그는 보내지 않습니다.",
        L"서버 보관: 최대 7일·2,000건. 동의는 이 한 건에만 적용되며 저장하지 않습니다.",
        L"자동 전송·자동 재시도는 하지 않습니다. 응답이 없으면 접수 미확인으로 표시합니다.",
        L"접수 확인은 서버 저장 확인이며 분석 완료를 뜻하지 않습니다.",
        L"거절해도 원격지원은 계속 이용할 수 있습니다.",
    };
    std::wstring text;
    for (std::size_t i = 0; i < std::size(lines); ++i) {
        if (i > 0) text += L'\n';
        text += lines[i];
    }
    return text;
}

void refresh_report_button(ReportDialogUi& ui, Recorder& recorder) {
    recorder.poll_upload();
    const std::int32_t state = recorder.upload_state();
    std::wstring_view caption;
    switch (state) {
        case 1: caption = L"오류 전송 중"; break;
        case 2: caption = L"오류 접수 확인"; break;
        case 3: caption = L"접수 미확인"; break;
        default: caption = recorder.has_uploader() ? L"오류 보고" : L"오류 보고 준비"; break;
    }
    // The timer runs only while an upload does.
    if (state != 1) ui.kill_refresh_timer();
    ui.show_button(caption, state != 1);
}

void on_report_button(ReportDialogUi& ui, Recorder& recorder) {
    refresh_report_button(ui, recorder);
    if (recorder.upload_state() == 1) return;

    const std::optional<qor::Json> report = recorder.prepare_report();
    if (!report) {
        ui.show_box(BoxKind::information, kCaptionReport,
                    recorder.has_uploader()
                        ? L"이번 실행에서 미리볼 오류가 없습니다. 자동 전송은 하지 않습니다."
                        : L"현재 운영 오류 전송은 비활성입니다. 이번 실행에서 미리볼 오류가 없습니다. 원격지원은 그대로 "
                          L"이용할 수 있습니다.");
        return;
    }

    const std::string report_id = report->get("reportId").string_or({});
    std::optional<std::wstring> text = report_preview_text(*report);
    if (!text) {
        recorder.discard_report(report_id);
        ui.show_box(BoxKind::warning, kCaptionReport,
                    L"보고 형식을 확인하지 못해 전송하지 않았습니다. 원격지원은 계속 이용할 수 있습니다.");
        return;
    }
    if (recorder.upload_state() == 3) {
        *text += L"\n\n직전 보고는 접수 미확인입니다. 서버에 저장되었을 수 있으며, 다시 동의하면 별도 보고로 보냅니다.";
    }

    if (!recorder.has_uploader()) {
        *text += L"\n\n현재는 운영 검증 전 비활성 후보이므로 미리보기만 가능하고 전송하지 않습니다.";
        ui.show_box(BoxKind::information, kCaptionPreview, *text);
        recorder.discard_report(report_id);
        return;
    }

    *text += L"\n\n위 한 건을 지금 1회 전송하는 데 동의하십니까?";
    if (!ui.show_box(BoxKind::consent, kCaptionConsent, *text)) {
        recorder.discard_report(report_id);
        return;
    }
    if (!ui.set_refresh_timer()) {
        recorder.discard_report(report_id);
        ui.show_box(BoxKind::warning, kCaptionReport, L"상태 표시를 준비하지 못해 전송하지 않았습니다.");
    } else {
        bool started = false;
        try {
            started = recorder.start_upload(report_id);
        } catch (const std::exception&) {
            // No thread for the upload: the same outcome for the customer as
            // a refused start, and nothing leaves this click handler.
            started = false;
        }
        if (!started) {
            ui.kill_refresh_timer();
            ui.show_box(BoxKind::warning, kCaptionReport, L"전송 요청을 시작하지 못했습니다. 자동으로 다시 보내지 않습니다.");
        }
    }
    refresh_report_button(ui, recorder);
}

}  // namespace qor::diagnostics
