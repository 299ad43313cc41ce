// The customer's own decision on an offered file, when the engine asks
// instead of saving to Downloads: the consent prompt, the save dialog, and
// whether the answers still count when they come back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "files/transfer_engine.h"

namespace qor::direct::files {

// The consent prompt's text for an offered file (UTF-8 name, size in bytes).
std::wstring receive_prompt_text(const std::string& name, std::uint64_t size);

// The consent prompt and the save dialog as the platform shows them. Both are
// modal: messages (a cancel, a second offer, a session change) may reach the
// engine while either is open.
class ReceiveDialogs {
public:
    virtual ~ReceiveDialogs() = default;
    // True only when the customer answered Yes.
    virtual bool confirm(const std::wstring& text) = 0;
    // The path the customer chose, prefilled with `name`; empty when the
    // dialog was cancelled.
    virtual std::wstring choose_target(const std::wstring& name) = 0;
};

// Makes the temporary file of transfer `id` for exactly `target`, which must
// not exist yet.
using OpenTarget =
    std::function<std::unique_ptr<IncomingFile>(const std::wstring& target, const std::string& id, IncomingRefusal& why)>;

// The receive port of the asking policy: the prompt, then (after Yes, while
// the answer still counts) the save dialog, then the temporary file beside
// the chosen path. Any other road refuses with `declined`. `engine` and
// `dialogs` must outlive the port.
std::function<std::unique_ptr<IncomingFile>(const std::string& name, const std::string& id, IncomingRefusal& why)>
ask_receive_port(const TransferEngine& engine, ReceiveDialogs& dialogs, OpenTarget open_target);

}  // namespace qor::direct::files
