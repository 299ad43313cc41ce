#include "files/receive_dialogs_win.h"

#include <cwchar>

#include "files/incoming_file_win.h"

namespace qor::direct::files {
namespace {

constexpr std::size_t kPathBuffer = 260;

}  // namespace

ReceiveDialogCalls system_receive_dialog_calls() {
    return {[](HWND owner, const wchar_t* text, const wchar_t* caption, UINT type) {
                return MessageBoxW(owner, text, caption, type);
            },
            [](OPENFILENAMEW* dialog) { return GetSaveFileNameW(dialog); }};
}

WindowsReceiveDialogs::WindowsReceiveDialogs(std::function<HWND()> owner, ReceiveDialogCalls calls)
    : owner_(std::move(owner)), calls_(std::move(calls)) {}

bool WindowsReceiveDialogs::confirm(const std::wstring& text) {
    const HWND owner = owner_ ? owner_() : nullptr;
    // A prompt owned by a minimised window would stay out of sight.
    if (owner && IsIconic(owner)) ShowWindow(owner, SW_RESTORE);
    return calls_.message_box && calls_.message_box(owner, text.c_str(), L"벨노르 · 파일 수신 확인",
                                                    MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

std::wstring WindowsReceiveDialogs::choose_target(const std::wstring& name) {
    wchar_t buffer[kPathBuffer] = {};
    if (name.size() < kPathBuffer) std::wmemcpy(buffer, name.c_str(), name.size());
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner_ ? owner_() : nullptr;
    dialog.lpstrFile = buffer;
    dialog.nMaxFile = static_cast<DWORD>(kPathBuffer);
    dialog.lpstrTitle = L"받을 파일 저장 위치 · 기존 파일 덮어쓰기 안 함";
    // No OFN_OVERWRITEPROMPT: an existing file is refused afterwards, never
    // offered for replacement.
    dialog.Flags = OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    if (!calls_.get_save_file_name || !calls_.get_save_file_name(&dialog)) return {};
    return std::wstring(buffer, wcsnlen(buffer, kPathBuffer));
}

std::unique_ptr<IncomingFile> open_chosen_target(const std::wstring& target, const std::string& id,
                                                 IncomingRefusal& why) {
    why = IncomingRefusal::not_new;
    const std::size_t slash = target.find_last_of(L'\\');
    if (slash == std::wstring::npos) return nullptr;
    return open_incoming_file_at(target.substr(0, slash), target, PinList{}, id, why);
}

}  // namespace qor::direct::files
