// What the operator cards show and where, independent of GDI: the card
// layout, the shine over the grade pictures, the captions and the texts and
// states of the list controls. The painting itself is operator_card_win.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "ui/operator_list.h"

// MulDiv(value, dpi, 96): rounded to the nearest, halves away from zero.
int scale_for_dpi(int value, unsigned dpi);

struct CardRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    friend bool operator==(const CardRect&, const CardRect&) = default;
};

struct CardLayout {
    CardRect picture;
    CardRect grade_label;
    CardRect name;
    CardRect state;
};

CardLayout card_layout(const CardRect& card, unsigned dpi, bool has_operator, bool has_grade);

// The grade pictures: 128 x 128 BGRA.
inline constexpr int card_picture_size = 128;
inline constexpr std::size_t card_picture_bytes =
        static_cast<std::size_t>(card_picture_size) * card_picture_size * 4;

// Multiplies blue, green and red by alpha / 255 (truncating), in place.
void premultiply_bgra(std::uint8_t* pixels, std::size_t pixel_count);

// The shine at a phase: 0 is the base picture; 1..16 a diagonal band that
// brightens towards white by at most 70 %. `out` and `base` hold
// width x height premultiplied BGRA pixels, rows of width x 4 bytes.
void apply_pulse_band(std::uint8_t* out, const std::uint8_t* base, int width, int height, unsigned phase);

// The phase for a tick count: a 1.28 s sweep once every 5 s, 0 without
// animation.
unsigned pulse_phase_at(std::uint64_t tick_ms, bool animation);

// UTF-8 texts of a card.
std::string_view card_state_text(std::string_view state, bool selected);
// The caption (window text and tooltip) of a card for its slot entry, or for
// an empty slot (entry null).
std::string card_caption(const qor::Json* entry, int grade, std::uint64_t matched);
// The name line of an empty card.
std::string_view empty_card_name(std::uint64_t matched);

// ddd-ddd.
bool is_pc_number(std::string_view text);

// What the list controls show, from the registration, request, reboot and
// chat state.
struct ListControlInputs {
    bool registered = false;
    bool pending = false;  // the binding holds an operatorId
    bool session_live = false;
    bool shutting_down = false;
    bool armed = false;  // a confirmation Prompt is armed
    bool reboot = false;
    bool reboot_accepted = false;  // Windows accepted a committed reboot
    bool resumed = false;
    bool chat_ready = false;
    std::string pc_number;
};

struct ListControlStates {
    bool copy = false;
    bool refresh = false;
    bool search = false;
    bool cancel = false;
    bool chat = false;
    bool previous = false;
    bool next = false;
    std::string_view cancel_caption;
    std::string_view hint;
    std::string heading;
    std::string pager;
    std::array<bool, OperatorList::max_cards> card_shown{};
    std::array<bool, OperatorList::max_cards> card_enabled{};
};

ListControlStates list_control_states(const ListControlInputs& in, const OperatorList& list);
