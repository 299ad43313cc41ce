#include "update/restart_token.h"

#include <limits>

#include "update/update_failure.h"
#include "update/update_text.h"

namespace vlupdate::core220 {
namespace {

// Digits without a leading zero, 1..max_digits of them, as a value that must
// not exceed `limit`.
std::uint64_t parse_decimal(std::wstring_view text, std::size_t max_digits, std::uint64_t limit) {
    require(!text.empty() && text.size() <= max_digits && text.front() != L'0', 13);
    std::uint64_t value = 0;
    for (const wchar_t c : text) {
        require(c >= L'0' && c <= L'9', 13);
        const std::uint64_t digit = static_cast<std::uint64_t>(c - L'0');
        require(value <= (limit - digit) / 10, 13);
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::uint32_t parse_process_id_text(std::wstring_view text, std::uint32_t own_pid) {
    const auto pid = static_cast<std::uint32_t>(parse_decimal(text, 10, std::numeric_limits<std::uint32_t>::max()));
    require(pid != own_pid, 13);
    return pid;
}

RestartToken parse_restart_token_text(std::wstring_view token, std::uint32_t own_pid) {
    require(token.size() > 33 && token[32] == L':', 13);
    const std::wstring_view nonce = token.substr(0, 32);
    for (const wchar_t c : nonce) require((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'), 13);
    const std::wstring_view rest = token.substr(33);
    const std::size_t colon = rest.find(L':');
    require(colon != std::wstring_view::npos, 13);
    RestartToken parsed;
    parsed.nonce = to_utf8(nonce);
    parsed.worker_pid = parse_process_id_text(rest.substr(0, colon), own_pid);
    parsed.worker_creation = parse_decimal(rest.substr(colon + 1), 20, std::numeric_limits<std::uint64_t>::max());
    return parsed;
}

std::wstring format_restart_token(std::string_view nonce, std::uint32_t worker_pid, std::uint64_t worker_creation) {
    require(is_nonce(nonce), 13);
    return from_utf8(nonce) + L":" + std::to_wstring(worker_pid) + L":" + std::to_wstring(worker_creation);
}

}  // namespace vlupdate::core220
