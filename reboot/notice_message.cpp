#include "reboot/notice_message.h"

#include <algorithm>
#include <cstring>

namespace qor::host::reboot {
namespace {

constexpr std::uint32_t kClaimStage = 18;
constexpr std::uint32_t kWindowStage = 15;
constexpr std::uint32_t kCompleted = 1;
constexpr std::uint32_t kCancelled = 3;
constexpr std::uint32_t kWindowVisibleDetail = 2048;

}  // namespace

NoticeMessage build_notice(char command, std::string_view reboot_id) {
    NoticeMessage message{};
    message[0] = static_cast<std::uint8_t>(command);
    std::memcpy(message.data() + 1, reboot_id.data(), std::min<std::size_t>(reboot_id.size(), 32));
    return message;
}

std::optional<char> accepted_notice(const std::uint8_t* bytes, std::size_t received, std::string_view hold_reboot_id) {
    if (received != kNoticeBytes || bytes[33] != 0 || hold_reboot_id.size() != 32 ||
        std::memcmp(bytes + 1, hold_reboot_id.data(), 32) != 0) {
        return std::nullopt;
    }
    return static_cast<char>(bytes[0]);
}

NoticeOutcome answer_notice(char command, bool claimed_before, std::uint64_t now, std::uint64_t not_before,
                            std::uint64_t not_after) {
    NoticeOutcome out;
    switch (command) {
    case static_cast<char>(NoticeCommand::claimed):
        if (claimed_before || (not_before <= now && now < not_after)) {
            out = {1, true, kClaimStage, kCompleted, 0, true, false};
        }
        break;
    case static_cast<char>(NoticeCommand::window_visible):
        out = {1, true, kWindowStage, kCompleted, kWindowVisibleDetail, false, false};
        break;
    case static_cast<char>(NoticeCommand::stop):
        out = {1, true, kClaimStage, claimed_before ? kCompleted : kCancelled, 0, false, true};
        break;
    default: break;
    }
    return out;
}

}  // namespace qor::host::reboot
