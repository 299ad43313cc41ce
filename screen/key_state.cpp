/*
 * Keeps two tables indexed by virtual key, held and extended, in step with what the sink accepted.
 * Single events, the release of all keys and the shortcut all send under one mutex, so their
 * events do not mix. A mark is set after the sink took the key-down, so the tables say what still
 * needs a key-up.
 */
#include "screen/key_state.h"

namespace qor {
namespace {

// The IME keys reach the input method only as bare virtual keys: a scan
// code or the extended flag makes some IMEs ignore them.
bool is_ime_toggle(int vk) noexcept { return vk == kVkHangul || vk == kVkHanja; }

}  // namespace

std::uint32_t KeyState::release_flags(int vk, bool extended) noexcept {
    return kKeyFlagUp | (extended && !is_ime_toggle(vk) ? kKeyFlagExtended : 0);
}

bool KeyState::send_locked(int vk, std::uint16_t scan, std::uint32_t flags) {
    return sink_->send_key(static_cast<std::uint16_t>(vk), scan, flags);
}

void KeyState::inject(int vk, int scan, bool extended, bool key_up) {
    if (vk < 1 || vk > 255) return;
    std::lock_guard lock(mutex_);
    const bool ime = is_ime_toggle(vk);
    const auto wire_scan = static_cast<std::uint16_t>(ime ? 0 : (scan & 0xFF));
    std::uint32_t flags = key_up ? kKeyFlagUp : 0;
    if (extended && !ime) flags |= kKeyFlagExtended;
    // A refused event leaves the old mark: a failed key-up keeps the key held for release_all.
    if (!send_locked(vk, wire_scan, flags)) return;
    pressed_[vk] = !key_up;
    extended_[vk] = extended;
}

void KeyState::release_all() {
    std::lock_guard lock(mutex_);
    for (int vk = 1; vk < 256; ++vk) {
        if (!pressed_[vk]) continue;
        send_locked(vk, 0, release_flags(vk, extended_[vk]));
        pressed_[vk] = false;
    }
}

bool KeyState::is_pressed(int vk) const {
    if (vk < 1 || vk > 255) return false;
    std::lock_guard lock(mutex_);
    return pressed_[vk];
}

bool KeyState::is_extended(int vk) const {
    if (vk < 1 || vk > 255) return false;
    std::lock_guard lock(mutex_);
    return extended_[vk];
}

bool inject_key_shortcut(KeyState& keys, int vk, const std::function<bool()>& input_check) {
    if (vk != kVkC && vk != kVkV) return false;
    // Held for the whole sequence. The mutex is not recursive, so input_check must not call back
    // into this KeyState.
    std::lock_guard lock(keys.mutex_);
    // Copied because the loop below clears the marks, and the last step needs to know which Ctrl
    // keys were held.
    const std::array<bool, 256> held = keys.pressed_;
    const std::array<bool, 256> held_extended = keys.extended_;

    for (int key = 1; key < 256; ++key) {
        if (!held[key]) continue;
        if (!input_check()) return false;
        if (!keys.send_locked(key, 0, KeyState::release_flags(key, held_extended[key]))) return false;
        keys.pressed_[key] = false;
    }

    if (!input_check()) return false;
    if (!keys.send_locked(kVkControl, 0, 0)) return false;
    keys.pressed_[kVkControl] = true;
    keys.extended_[kVkControl] = false;

    // From here a failure must not leave Ctrl down on the customer's PC.
    const auto release_control = [&] {
        if (input_check() && keys.send_locked(kVkControl, 0, kKeyFlagUp)) keys.pressed_[kVkControl] = false;
    };
    // If only the key-up of `vk` fails further down, its mark stays set and release_all can lift
    // it later.
    if (!input_check() || !keys.send_locked(vk, 0, 0)) {
        release_control();
        return false;
    }
    keys.pressed_[vk] = true;
    keys.extended_[vk] = false;
    if (!input_check() || !keys.send_locked(vk, 0, kKeyFlagUp)) {
        release_control();
        return false;
    }
    keys.pressed_[vk] = false;

    // When this check or the key-up fails, Ctrl stays marked, so a later release_all still lifts
    // it.
    if (!input_check()) return false;
    if (!keys.send_locked(kVkControl, 0, kKeyFlagUp)) return false;
    keys.pressed_[kVkControl] = false;

    // A held right Ctrl, for example, goes down again as 0xA3 with its extended flag.
    for (const int key : {kVkControl, kVkLControl, kVkRControl}) {
        if (!held[key]) continue;
        if (!input_check()) return false;
        const bool extended = held_extended[key];
        if (!keys.send_locked(key, 0, extended ? kKeyFlagExtended : 0)) return false;
        keys.pressed_[key] = true;
        keys.extended_[key] = extended;
    }
    return input_check();
}

}  // namespace qor
