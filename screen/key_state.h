// The keys the host holds down on the operator's behalf. Every key the
// operator presses through the host is remembered until its key-up, so that
// a lost key-up (dropped connection, new picture, local dialog) never leaves
// a key stuck on the customer's PC: release_all lets go of all of them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

namespace qor {

// The KEYBDINPUT flags the host uses, spelled as numbers so the table
// builds without windows.h (checked against the real ones in key_state_win.cpp).
inline constexpr std::uint32_t kKeyFlagExtended = 0x0001;  // KEYEVENTF_EXTENDEDKEY
inline constexpr std::uint32_t kKeyFlagUp = 0x0002;        // KEYEVENTF_KEYUP

inline constexpr int kVkControl = 0x11;
inline constexpr int kVkLControl = 0xA2;
inline constexpr int kVkRControl = 0xA3;
inline constexpr int kVkHangul = 0x15;
inline constexpr int kVkHanja = 0x19;
inline constexpr int kVkC = 67;
inline constexpr int kVkV = 86;

// Sends one keyboard event; true when the system took it (SendInput gave 1).
class KeySink {
public:
    virtual ~KeySink() = default;
    virtual bool send_key(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) = 0;
};

class KeyState {
public:
    explicit KeyState(KeySink& sink) noexcept : sink_(&sink) {}
    KeyState(const KeyState&) = delete;
    KeyState& operator=(const KeyState&) = delete;

    // One key event for vk 1..255 (others are ignored). The key is marked
    // only when the system took the event.
    void inject(int vk, int scan, bool extended, bool key_up);
    // Key-ups for every marked key, ascending; each is unmarked whatever
    // the system answered, so a refused key-up is not retried forever.
    void release_all();

    bool is_pressed(int vk) const;
    bool is_extended(int vk) const;

    // Ctrl+C or Ctrl+V (vk 67 or 86) with the operator's own keys lifted
    // first; `input_check` runs before every step and ends the sequence when
    // it fails. Ctrl keys the operator held are pressed again afterwards;
    // other lifted keys stay up. True when every step succeeded and the
    // check still holds at the end.
    friend bool inject_key_shortcut(KeyState& keys, int vk, const std::function<bool()>& input_check);

private:
    // Caller holds mutex_.
    bool send_locked(int vk, std::uint16_t scan, std::uint32_t flags);
    static std::uint32_t release_flags(int vk, bool extended) noexcept;

    mutable std::mutex mutex_;
    std::array<bool, 256> pressed_{};
    std::array<bool, 256> extended_{};  // how the key was last pressed
    KeySink* sink_;
};

bool inject_key_shortcut(KeyState& keys, int vk, const std::function<bool()>& input_check);

}  // namespace qor
