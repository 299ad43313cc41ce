#include "files/receive_prompt.h"

#include "files/folder_path_compare.h"

namespace qor::direct::files {
namespace {

// The name as the platform's wide text (UTF-16 units on Windows).
std::wstring wide_name(const std::string& name) {
    const std::u16string units = utf8_to_utf16_units(name);
    return std::wstring(units.begin(), units.end());
}

}  // namespace

std::wstring receive_prompt_text(const std::string& name, std::uint64_t size) {
    return L"상대방이 파일을 보내려고 합니다.\n\n" + wide_name(name) + L"\n크기: " + std::to_wstring(size) +
           L" bytes\n\n받으시겠습니까? 저장 위치는 직접 선택하며 받은 파일은 자동 실행하지 않습니다.";
}

std::function<std::unique_ptr<IncomingFile>(const std::string& name, const std::string& id, IncomingRefusal& why)>
ask_receive_port(const TransferEngine& engine, ReceiveDialogs& dialogs, OpenTarget open_target) {
    return [&engine, &dialogs, open_target = std::move(open_target)](
               const std::string& name, const std::string& id,
               IncomingRefusal& why) -> std::unique_ptr<IncomingFile> {
        why = IncomingRefusal::declined;
        // Captured before the prompt: a cancel or a session change while it is
        // open moves the engine on, and the answer no longer counts.
        const OfferPrompt prompt = engine.offer_prompt();
        if (prompt.id != id || !engine.offer_prompt_still_valid(prompt)) return nullptr;
        if (!dialogs.confirm(receive_prompt_text(name, prompt.size)) || !engine.offer_prompt_still_valid(prompt)) {
            return nullptr;
        }
        const std::wstring target = dialogs.choose_target(wide_name(name));
        if (target.empty() || !engine.offer_prompt_still_valid(prompt) || !open_target) return nullptr;
        return open_target(target, id, why);
    };
}

}  // namespace qor::direct::files
