// The launcher's 32-byte hand-over section as eight little-endian u32 words:
// magic, size, state, reason, four reserved words. The launcher reads the
// state on its own timer, so state and reason are only touched atomically,
// and the reason is written before the state moves to "asks to be ended".
#pragma once

#include <cstdint>

inline constexpr std::uint32_t exit_section_magic = 0x0216564C;
inline constexpr std::uint32_t exit_section_size = 32;

enum ExitSectionWord : int { word_magic = 0, word_size = 1, word_state = 2, word_reason = 3, word_reserved = 4 };

// Section states; the host writes only 1 and 2 and never moves a state back.
inline constexpr std::uint32_t exit_state_open = 0;
inline constexpr std::uint32_t exit_state_end_requested = 1;
inline constexpr std::uint32_t exit_state_closing = 2;
inline constexpr std::uint32_t exit_state_ended_by_launcher = 3;

// Reasons the host writes with exit_state_end_requested.
inline constexpr std::uint32_t exit_reason_support_ended = 2;
inline constexpr std::uint32_t exit_reason_window_closed = 3;

// Magic, size and zero reserved words.
bool is_exit_section_header_valid(const std::uint32_t* words) noexcept;
std::uint32_t load_exit_state(std::uint32_t* words) noexcept;

// Asks the launcher to end the host: a reason in 1..3 is stored, then the
// state moves 0 -> 1. Nothing when the reason is outside 1..3 or the state
// is not 0. True when the state moved.
bool request_exit_section_end(std::uint32_t* words, std::uint32_t reason) noexcept;

// The host ends by itself: the state moves to 2 from 0 or 1; states of 2 or
// more stay. True when the state moved.
bool mark_exit_section_closing(std::uint32_t* words) noexcept;

// Writes a fresh section: magic, size, then reason 0 and state 0.
void initialise_exit_section(std::uint32_t* words) noexcept;
