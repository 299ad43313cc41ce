/*
 * Decides whether a UTF-8 name may be stored, used in a path or shown to a person. safe_file_name
 * works on bytes and ends with the device-name test on the upper-cased base. The two stricter
 * checks run it first and then judge each code point, and status_display_name puts a fixed text in
 * place of a name that fails the display check.
 */
#include "files/safe_names.h"

#include <array>
#include <cstdint>

#include "files/utf8_code_points.h"

namespace qor::direct::files {
namespace {

constexpr std::size_t kMaxNameBytes = 240;
constexpr std::string_view kReservedCharacters = "\"*/:<>?\\|";

// Compares exactly, so the base must already be in upper case, as upper_base returns it. "COM1"
// leaves the tail "1" and is a device; "COM10" leaves two digits and is not.
bool is_device_base(std::string_view base) noexcept {
    static constexpr std::array<std::string_view, 7> plain = {"CON", "PRN", "AUX", "NUL", "CLOCK$", "CONIN$",
                                                              "CONOUT$"};
    for (std::string_view device : plain) {
        if (base == device) return true;
    }
    if (base.size() < 4) return false;
    const std::string_view stem = base.substr(0, 3);
    if (stem != "COM" && stem != "LPT") return false;
    const std::string_view tail = base.substr(3);
    if (tail.size() == 1) return tail[0] >= '0' && tail[0] <= '9';
    // Windows also reserves COM and LPT with a superscript one, two or three.
    return tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3";
}

// The part before the first dot, without trailing spaces and dots, in upper
// case (ASCII letters only).
std::string upper_base(std::string_view name) {
    // Without a dot, find gives npos and the whole name is the base. "con .txt" gives "con ", then
    // "CON"; ".profile" gives an empty base, which matches no device.
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && (base.back() == ' ' || base.back() == '.')) base.remove_suffix(1);
    std::string out(base);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool is_bidi_mark(std::uint32_t point) noexcept {
    return (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

bool is_surrogate(std::uint32_t point) noexcept { return point >= 0xD800 && point <= 0xDFFF; }

}  // namespace

bool safe_file_name(std::string_view name) noexcept {
    if (name.empty() || name.size() > kMaxNameBytes) return false;
    if (name == "." || name == "..") return false;
    if (name.back() == '.' || name.back() == ' ') return false;
    for (char c : name) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters, so Korean names would be refused without this cast.
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x20 || byte == 0x7F || kReservedCharacters.find(c) != std::string_view::npos) return false;
    }
    // upper_base may allocate, and an exception leaving a noexcept function would end the program.
    try {
        return !is_device_base(upper_base(name));
    } catch (...) {
        return false;  // no memory for a 240-byte copy
    }
}

bool safe_path_name(std::string_view name) noexcept {
    if (!safe_file_name(name)) return false;
    // Strict UTF-8 without encoded surrogates is exactly what converts to
    // UTF-16 and back unchanged.
    return each_code_point(name, [](std::uint32_t point) { return !is_surrogate(point) && !is_bidi_mark(point); });
}

bool is_displayable_name(std::string_view name) noexcept {
    if (!safe_file_name(name)) return false;
    return each_code_point(name, [](std::uint32_t p) {
        // The gaps between the ranges are the refused points: controls, 0x7F to 0x9F, the
        // bidirectional marks and the surrogates. U+0085 is therefore fit for a path but not for
        // display.
        return (p >= 0x20 && p <= 0x7E) || (p >= 0xA0 && p <= 0x2029) || (p >= 0x202F && p <= 0x2065) ||
               (p >= 0x206A && p <= 0xD7FF) || (p >= 0xE000 && p <= 0x10FFFF);
    });
}

std::string status_display_name(std::string_view name) {
    if (is_displayable_name(name)) return std::string(name);
    return "파일명 표시 제한";
}

}  // namespace qor::direct::files
