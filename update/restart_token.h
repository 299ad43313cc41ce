// The restart token the update worker gives the program it restarts:
// "<nonce>:<worker pid>:<worker creation FILETIME>", read here as text only.
// Who the worker is gets proved against the live process elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vlupdate::core220 {

struct RestartToken {
    std::string nonce;  // 32 lower-case hex characters
    std::uint32_t worker_pid = 0;
    std::uint64_t worker_creation = 0;
    friend bool operator==(const RestartToken&, const RestartToken&) = default;
};

// The whole text must be 32 lower-case hex characters, ":", 1..10 digits
// without a leading zero, ":", 1..20 digits without a leading zero; the pid
// must fit 32 bits and differ from own_pid, the creation must fit 64 bits.
// Every refusal is Failure(13).
RestartToken parse_restart_token_text(std::wstring_view token, std::uint32_t own_pid);

// A process id of 1..10 decimal digits without a leading zero, at most
// 4294967295 and not own_pid; Failure(13) otherwise.
std::uint32_t parse_process_id_text(std::wstring_view text, std::uint32_t own_pid);

// The token the worker sets for the program it restarts.
std::wstring format_restart_token(std::string_view nonce, std::uint32_t worker_pid, std::uint64_t worker_creation);

}  // namespace vlupdate::core220
