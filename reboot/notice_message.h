// The notice pipe's one message, 34 bytes: a command character, the
// reservation's 32-character reboot id, a zero byte. The reply is one byte,
// 1 when the service acted on it; an unaccepted message gets none.
// What the service does with an accepted notice is decided here, so both
// ends of the pipe agree with the same rules.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qor::host::reboot {

enum class NoticeCommand : char {
    claimed = 'C',         // the continuing support session was confirmed
    window_visible = 'G',  // the resumed host's main window is visible
    stop = 'S',            // the reservation is given up; the service ends
};

inline constexpr std::size_t kNoticeBytes = 34;
using NoticeMessage = std::array<std::uint8_t, kNoticeBytes>;

// 34 zero bytes, the command, the id (at most 32 bytes of it).
NoticeMessage build_notice(char command, std::string_view reboot_id);

// The command of a message that arrived whole (`received` bytes), ends in
// 0 and names exactly this reservation (`hold_reboot_id`, 32 characters);
// nothing otherwise.
std::optional<char> accepted_notice(const std::uint8_t* bytes, std::size_t received, std::string_view hold_reboot_id);

// The service's answer to an accepted notice.
struct NoticeOutcome {
    std::uint8_t reply = 0;
    bool record = false;  // write the diagnostics stage below
    std::uint32_t stage = 0;
    std::uint32_t result = 0;  // 1 completed, 3 cancelled
    std::uint32_t detail = 0;
    bool claim = false;  // set the claimed flag
    bool stop = false;   // set the stop event after the reply
};

// `claimed_before`: a claim was accepted earlier; the window is the hold's
// [notBefore, notAfter) in Unix seconds.
NoticeOutcome answer_notice(char command, bool claimed_before, std::uint64_t now, std::uint64_t not_before,
                            std::uint64_t not_after);

}  // namespace qor::host::reboot
