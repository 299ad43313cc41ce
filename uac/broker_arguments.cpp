#include "uac/broker_arguments.h"

#include "uac/broker_protocol.h"

namespace qor::uac {

std::optional<std::uint32_t> parse_host_pid_argument(std::wstring_view text) noexcept {
    if (text.empty() || text.size() > 10 || text.front() == L'0') return std::nullopt;
    std::uint64_t value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    if (value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

bool worker_pipe_name_ok(std::wstring_view name) noexcept {
    if (!name.starts_with(kWorkerPipePrefix)) return false;
    const std::wstring_view suffix = name.substr(kWorkerPipePrefix.size());
    if (suffix.size() != 32) return false;
    for (const wchar_t c : suffix) {
        if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
    }
    return true;
}

}  // namespace qor::uac
