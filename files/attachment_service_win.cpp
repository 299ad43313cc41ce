#include "files/attachment_service_win.h"

#include <array>

namespace qor::direct::files {
namespace {

// This program's identity toward the attachment service.
constexpr GUID kClientGuid = {0x9A0A290D, 0xD4B7, 0x4E3B, {0xA9, 0xE3, 0x63, 0x1A, 0x77, 0x5C, 0x60, 0xA1}};
constexpr wchar_t kClientTitle[] = L"벨노르 원격지원";

std::wstring_view stage_name(std::uint32_t stage) {
    static constexpr std::array<std::wstring_view, 7> kNames = {
        L"보안 객체 생성", L"앱 식별", L"앱 제목", L"저장 경로 확인", L"파일 이름 확인", L"Windows 저장", L"공식 게시 출처 확인"};
    return stage < kNames.size() ? kNames[stage] : L"확인 불가";
}

}  // namespace

std::wstring hresult_hex(std::uint32_t value) {
    constexpr wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring text = L"0x";
    for (int shift = 28; shift >= 0; shift -= 4) text.push_back(kHex[(value >> shift) & 15]);
    return text;
}

std::wstring attachment_result_text(std::uint32_t stage, HRESULT attachment_hr, const AttachmentStatus& status) {
    std::wstring text = L"\r\n단계: ";
    text += stage_name(stage);
    text += L" · " + hresult_hex(static_cast<std::uint32_t>(attachment_hr)) + L"\r\n실행 정책: ";
    if (!status.policy_called) {
        text += L"미확인";
    } else {
        text += status.policy_hr == S_OK ? L"허용" : status.policy_hr == S_FALSE ? L"확인 필요" : status.policy_hr < 0 ? L"거부" : L"미확인";
        text += L" (" + hresult_hex(static_cast<std::uint32_t>(status.policy_hr)) + L")";
    }
    text += L" · COM ";
    text += status.com_attempted ? hresult_hex(static_cast<std::uint32_t>(status.com_hr)) : L"미확인";
    return text;
}

bool save_with_attachment_service(const AttachmentServiceFactory& factory, const std::wstring& temporary_path,
                                  const std::wstring& target_name, HRESULT& attachment_hr, std::uint32_t& stage,
                                  AttachmentStatus& status, PreSaveCheck* check, const std::atomic<bool>& cancelled,
                                  const std::function<std::uint64_t()>& unix_now) {
    std::unique_ptr<AttachmentService> service;
    stage = attachment_stage_create;
    attachment_hr = factory ? factory(service) : E_NOTIMPL;
    if (SUCCEEDED(attachment_hr) && !service) attachment_hr = E_NOINTERFACE;
    if (FAILED(attachment_hr)) return false;
    const auto step = [&](std::uint32_t at, HRESULT hr) {
        stage = at;
        attachment_hr = hr;
        return SUCCEEDED(hr);
    };
    if (!step(attachment_stage_client_guid, service->set_client_guid(kClientGuid)) ||
        !step(attachment_stage_client_title, service->set_client_title(kClientTitle)) ||
        !step(attachment_stage_local_path, service->set_local_path(temporary_path.c_str())) ||
        !step(attachment_stage_file_name, service->set_file_name(target_name.c_str()))) {
        return false;
    }
    if (check && check->match) {
        // The source is given only while the match holds and the file is as
        // checked; an expired match or a zone stream that appeared since
        // leaves the file to be saved without one.
        const auto still_current = [&] {
            return unix_now && unix_now() < check->match->expires_at && zone_identifier_ok(temporary_path);
        };
        if (cancelled.load()) return step(attachment_stage_source, HRESULT_FROM_WIN32(ERROR_CANCELLED));
        if (!check->handle) return step(attachment_stage_source, E_ACCESSDENIED);
        if (still_current()) {
            if (!step(attachment_stage_source, service->set_source(check->match->download_address.c_str()))) {
                return false;
            }
            check->source_applied = true;
            if (cancelled.load() || !still_current()) return step(attachment_stage_source, E_ACCESSDENIED);
        } else {
            check->match.reset();
        }
    }
    stage = attachment_stage_save;
    status.policy_called = true;
    status.policy_hr = service->check_policy();
    status.policy_returned = true;
    if (check) check->handle.reset();
    status.save_hr = service->save();
    attachment_hr = status.save_hr;
    return SUCCEEDED(attachment_hr);
}

}  // namespace qor::direct::files
