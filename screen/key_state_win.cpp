/*
 * Sends key events to Windows through SendInput, one per call, and proves at compile time that the
 * portable key constants equal those of windows.h.
 */
#include "screen/key_state_win.h"

#include <windows.h>

namespace qor {
namespace {

static_assert(kKeyFlagExtended == KEYEVENTF_EXTENDEDKEY);
static_assert(kKeyFlagUp == KEYEVENTF_KEYUP);
static_assert(kVkControl == VK_CONTROL && kVkLControl == VK_LCONTROL && kVkRControl == VK_RCONTROL);
static_assert(kVkHangul == VK_HANGUL && kVkHanja == VK_HANJA);

class SendInputKeySink : public KeySink {
public:
    bool send_key(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) override {
        INPUT input{};
        input.type = INPUT_KEYBOARD;
        input.ki.wVk = vk;
        input.ki.wScan = scan;
        input.ki.dwFlags = flags;
        return SendInput(1, &input, sizeof input) == 1;
    }
};

}  // namespace

// The one sink is built on first use and lives until the program ends, so callers may keep the
// reference.
KeySink& send_input_key_sink() {
    static SendInputKeySink sink;
    return sink;
}

}  // namespace qor
