// What the main window shows and how it decides, without Windows: the
// control table with ids, texts and 96-DPI places, the colours of owner-drawn
// buttons, statics and status dots, the command gate while a prompt is open,
// the PC-number text for the clipboard, and the choice of a self-test.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/window_geometry.h"

// The program's version as the customer sees it in titles.
inline constexpr wchar_t host_version_text[] = L"2.3.9";

// Command ids of the main window's controls.
namespace command_id {
inline constexpr int copy = 101;
inline constexpr int end_support = 102;
inline constexpr int reconnect = 103;
inline constexpr int error_report = 104;
inline constexpr int admin_setup = 105;
inline constexpr int refresh = 107;
inline constexpr int cancel_request = 108;
inline constexpr int indicator_end = 109;
inline constexpr int search = 110;
inline constexpr int previous_page = 111;
inline constexpr int next_page = 112;
inline constexpr int file_transfer = 113;
inline constexpr int chat = 114;
inline constexpr int first_card = 300;
inline constexpr int card_count = 10;
}  // namespace command_id

// Timers of the main window.
namespace timer_id {
inline constexpr std::uintptr_t blink = 31;
inline constexpr std::uintptr_t deferred_list = 33;
inline constexpr std::uintptr_t transport = 34;
inline constexpr std::uintptr_t reboot_expiry = 35;
inline constexpr std::uintptr_t observation = 23101;
inline constexpr std::uintptr_t card_pulse = 23701;
inline constexpr std::uintptr_t report = 0x514F52D0;
}  // namespace timer_id

enum class MainControl {
    title,
    security_badge,
    intro,
    pc_caption,
    pc_value,
    ticket_caption,
    ticket_value,
    list_heading,
    refresh,
    search,
    pager_text,
    previous_page,
    next_page,
    card,
    consent,
    flow_hint,
    chat,
    file_transfer,
    cancel_request,
    status_line,
    copy,
    reconnect,
    end_support,
    error_report,
    admin_setup,
};

enum class ControlClass { static_text, owner_button, edit };

struct ControlSpec {
    MainControl role;
    int id = 0;  // 0 for statics, which send no commands
    ControlClass kind = ControlClass::static_text;
    std::wstring text;
    PixelRect place;  // 96-DPI units inside the client area
    std::wstring tooltip;
    bool disabled = false;
    bool hidden = false;
};

// Every control of the main window in creation order. The file-transfer
// tooltip differs in a resumed host; the error-report caption says whether a
// report can be sent or only prepared.
std::vector<ControlSpec> main_window_controls(bool resume_mode, bool report_uploader);

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct ButtonPalette {
    Rgb fill, border, text;
};

// Owner-drawn buttons other than the operator cards.
ButtonPalette button_palette(int id, bool disabled, bool pressed) noexcept;

// Captions are drawn from a fixed buffer of 64 characters.
inline constexpr std::size_t longest_button_caption = 63;
std::wstring_view button_caption(std::wstring_view text) noexcept;

enum class StaticBrush { background, white, status };
struct StaticColours {
    Rgb text;
    StaticBrush brush = StaticBrush::background;
};
StaticColours static_colours(MainControl role, bool remote_input_failed, bool session_live) noexcept;

// The main window's status dot and the indicator's dot.
Rgb status_dot_colour(bool session_live, bool blink) noexcept;
Rgb indicator_dot_colour(bool blink) noexcept;

// The indicator's line: product, state and the operator who helps.
std::wstring indicator_caption(std::wstring_view operator_name);

enum class CommandGate {
    run,
    count_list_change,  // only the operator-list version advances
    ignore,
};

// Commands while the end-support prompt is open are ignored; while a support
// request is being confirmed only a real search edit or page step counts, as
// a change of the list the question was asked about.
CommandGate main_command_gate(int id, int notification, bool end_prompt_open, bool request_prompt_armed) noexcept;

// Three digits, "-", three digits.
bool is_pc_number_text(std::string_view text) noexcept;
// Exactly four digits.
bool is_ticket_text(std::string_view text) noexcept;

// The UTF-8 text that "PC·접수번호 복사" puts on the clipboard; nothing when
// the host is not registered or has no valid PC number. A ticket of another
// form or of an older request reads "요청 전".
std::optional<std::string> pc_number_copy_text(bool registered, std::string_view pc_number, std::string_view ticket,
                                               bool ticket_current);

// The self-test modes that HostApp carries besides the run flags.
struct SelfTestModes {
    bool direct_recovery223 = false;
    bool updater220 = false;
    bool cleanup219 = false;
    bool return218 = false;
    bool exit216 = false;
    bool exit216_child = false;
    bool reboot215 = false;
    bool samepc214_pipe = false;
    bool shutdown213_fixture = false;
    bool request212 = false;
    bool chat211 = false;
    bool shutdown213 = false;
    bool shutdown211 = false;
    bool clarity210 = false;
};

enum class SelfTestRunner {
    direct_recovery223,
    updater220,
    cleanup219,
    return218,
    exit216_child_action,
    exit216,
    reboot215,
    samepc214_pair,
    shutdown213_fixture,
    request212,
    chat211,
    shutdown213,
    shutdown211,
    clarity210,
    host_close208,
    performance208,
    screen205,
    wan,
    reboot_diagnostics,
    reboot_start_consent,
    rdp_pointer,
    reboot,
    direct,
    foreground,
    operator_click_confirmation,
    operator_search,
    connection_ux,
    pc_request,
    layout,
};

// The run flags in the order of the command line's selectors: pc_request,
// connection_ux, operator_search, operator_click_confirm, foreground, direct,
// reboot, rdp_pointer, reboot_start_consent, reboot_diagnostics, wan,
// screen205, performance208, host_close208.
using RunFlags = std::array<bool, 14>;

// The first matching mode wins; the later run flags take precedence over
// the earlier ones; the layout check runs when nothing else is selected.
SelfTestRunner choose_self_test(const SelfTestModes& modes, const RunFlags& flags) noexcept;
