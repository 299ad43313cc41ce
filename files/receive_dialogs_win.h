// The consent prompt and the save dialog of the asking receive policy on
// Windows, and the two system calls behind them.
#pragma once

#include <windows.h>
#include <commdlg.h>

#include <functional>
#include <memory>
#include <string>

#include "files/receive_prompt.h"

namespace qor::direct::files {

// MessageBoxW and GetSaveFileNameW. The engine is built with the system's;
// tests answer through their own.
struct ReceiveDialogCalls {
    std::function<int(HWND owner, const wchar_t* text, const wchar_t* caption, UINT type)> message_box;
    std::function<BOOL(OPENFILENAMEW* dialog)> get_save_file_name;
};

ReceiveDialogCalls system_receive_dialog_calls();

class WindowsReceiveDialogs final : public ReceiveDialogs {
public:
    // `owner` gives the window that owns both (it may change between offers).
    WindowsReceiveDialogs(std::function<HWND()> owner, ReceiveDialogCalls calls);
    bool confirm(const std::wstring& text) override;
    std::wstring choose_target(const std::wstring& name) override;

private:
    std::function<HWND()> owner_;
    ReceiveDialogCalls calls_;
};

// The temporary file of transfer `id` beside the path the customer chose.
std::unique_ptr<IncomingFile> open_chosen_target(const std::wstring& target, const std::string& id,
                                                 IncomingRefusal& why);

}  // namespace qor::direct::files
