#include "host/exit_section.h"

#include <atomic>

namespace {

std::atomic_ref<std::uint32_t> word(std::uint32_t* words, int index) noexcept {
    return std::atomic_ref<std::uint32_t>(words[index]);
}

}  // namespace

static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free,
              "the section is shared with another process: its words must be lock-free atomics");

bool is_exit_section_header_valid(const std::uint32_t* words) noexcept {
    if (words[word_magic] != exit_section_magic || words[word_size] != exit_section_size) return false;
    for (int i = word_reserved; i < 8; ++i) {
        if (words[i] != 0) return false;
    }
    return true;
}

std::uint32_t load_exit_state(std::uint32_t* words) noexcept { return word(words, word_state).load(); }

bool request_exit_section_end(std::uint32_t* words, std::uint32_t reason) noexcept {
    if (reason < 1 || reason > 3) return false;
    if (word(words, word_state).load() != exit_state_open) return false;
    word(words, word_reason).exchange(reason);
    std::uint32_t expected = exit_state_open;
    return word(words, word_state).compare_exchange_strong(expected, exit_state_end_requested);
}

bool mark_exit_section_closing(std::uint32_t* words) noexcept {
    auto state = word(words, word_state);
    std::uint32_t current = state.load();
    while (current < exit_state_closing) {
        if (state.compare_exchange_weak(current, exit_state_closing)) return true;
    }
    return false;
}

void initialise_exit_section(std::uint32_t* words) noexcept {
    words[word_magic] = exit_section_magic;
    words[word_size] = exit_section_size;
    for (int i = word_reserved; i < 8; ++i) words[i] = 0;
    word(words, word_reason).exchange(0);
    word(words, word_state).exchange(exit_state_open);
}
