// The worker's input on the input desktop: nothing is injected unless, at
// that moment, the desktop is still the one the operator saw and the target
// monitor still has the rectangle the request named; the tables remember
// exactly what the operator holds.
#include <vector>

#include "screen/monitors_win.h"
#include "uac/desktop_worker.h"
#include "uac/input_geometry.h"

namespace qor::uac {
namespace {

constexpr WORD kVkControl = 0x11;
constexpr WORD kVkHangul = 0x15;
constexpr WORD kVkHanja = 0x19;
constexpr DWORD kPressFlags[3] = {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_MIDDLEDOWN};
constexpr DWORD kReleaseFlags[3] = {MOUSEEVENTF_LEFTUP, MOUSEEVENTF_RIGHTUP, MOUSEEVENTF_MIDDLEUP};

struct InputTarget {
    std::wstring_view desktop;
    const DesktopContext& context;
    Failure* failure;
    std::string kind;
    const Json& request;
    int monitor_index = 0;
    ScreenRect rect;

    bool still_valid() const {
        if (!input_desktop_unchanged(desktop, context, failure)) return false;
        if (kind == "keys.release" || !request.contains("expectedBounds")) return true;
        const std::vector<MonitorEntry> monitors = list_monitors();
        if (monitor_index >= static_cast<int>(monitors.size())) return set_failure(failure, "monitor_unavailable", 1168);
        const ScreenRect& now = monitors[static_cast<std::size_t>(monitor_index)].rect;
        if (now.left != rect.left || now.top != rect.top || now.right != rect.right || now.bottom != rect.bottom) {
            return set_failure(failure, "expected_desktop_mismatch", 13);
        }
        return true;
    }
};

bool send_input(INPUT input, Failure* failure) {
    SetLastError(0);
    if (SendInput(1, &input, sizeof(INPUT)) == 1) return true;
    return set_failure(failure, "input_rejected", GetLastError());
}

INPUT make_key_input(int vk, int scan, bool extended, bool key_up) {
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = static_cast<WORD>(vk);
    const bool ime_key = vk == kVkHangul || vk == kVkHanja;
    input.ki.wScan = ime_key ? 0 : static_cast<WORD>(scan & 0xFF);
    input.ki.dwFlags = (key_up ? KEYEVENTF_KEYUP : 0) | (extended && !ime_key ? KEYEVENTF_EXTENDEDKEY : 0);
    return input;
}

INPUT mouse_input(DWORD flags, int dx = 0, int dy = 0, DWORD data = 0) {
    INPUT input{};
    input.type = INPUT_MOUSE;
    input.mi.dx = dx;
    input.mi.dy = dy;
    input.mi.mouseData = data;
    input.mi.dwFlags = flags;
    return input;
}

bool send_key_event(const InputTarget& target, Failure* failure, WorkerState& state, int vk, bool extended,
                    bool key_up) {
    if (!target.still_valid()) return false;
    if (!send_input(make_key_input(vk, 0, extended, key_up), failure)) return false;
    state.key_down[static_cast<std::size_t>(vk)] = !key_up;
    state.key_extended[static_cast<std::size_t>(vk)] = extended;
    return true;
}

bool inject_shortcut(WorkerState& state, int vk, const InputTarget& target, Failure* failure) {
    if (vk != 0x43 && vk != 0x56) return false;
    const auto held = state.key_down;
    const auto held_extended = state.key_extended;
    for (int key = 1; key < 256; ++key) {
        if (!state.key_down[static_cast<std::size_t>(key)]) continue;
        if (!send_key_event(target, failure, state, key, state.key_extended[static_cast<std::size_t>(key)], true)) {
            return false;
        }
    }
    if (!send_key_event(target, failure, state, kVkControl, false, false)) return false;
    if (!send_key_event(target, failure, state, vk, false, false) ||
        !send_key_event(target, failure, state, vk, false, true)) {
        send_key_event(target, failure, state, kVkControl, false, true);
        return false;
    }
    if (!send_key_event(target, failure, state, kVkControl, false, true)) return false;
    for (const int control : {0x11, 0xA2, 0xA3}) {
        const auto index = static_cast<std::size_t>(control);
        if (held[index] && !send_key_event(target, failure, state, control, held_extended[index], false)) return false;
    }
    return target.still_valid();
}

bool send_mouse(const InputTarget& target, WorkerState& state, const Json& payload, Failure* failure) {
    const std::string& kind = target.kind;
    if (kind != "mouse.wheel") {
        const AbsolutePoint point = absolute_point(
            target.rect.left, target.rect.top, target.rect.right, target.rect.bottom, payload.get("x").int_or(0),
            payload.get("y").int_or(0),
            VirtualScreen{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN),
                          GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN)});
        const bool moved = target.still_valid() &&
                           send_input(mouse_input(MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_ABSOLUTE,
                                                  point.dx, point.dy),
                                      failure);
        if (kind == "mouse.move" || !moved) return moved;
    }
    const std::string button_name = payload.get("button").string_or("left");
    const std::size_t button = button_name == "right" ? 1 : button_name == "middle" ? 2 : 0;
    const INPUT second = kind == "mouse.wheel"
                             ? mouse_input(MOUSEEVENTF_WHEEL, 0, 0, static_cast<DWORD>(payload.get("delta").int_or(0)))
                             : mouse_input(kind == "mouse.down" ? kPressFlags[button] : kReleaseFlags[button]);
    if (!target.still_valid() || !send_input(second, failure)) return false;
    if (kind == "mouse.down") state.button_down[button] = true;
    if (kind == "mouse.up") state.button_down[button] = false;
    return true;
}

}  // namespace

bool release_held_keys(WorkerState& state, const std::function<bool()>& guard, Failure* failure) {
    bool all = true;
    for (int key = 1; key < 256; ++key) {
        const auto index = static_cast<std::size_t>(key);
        if (!state.key_down[index]) continue;
        if (!guard()) return false;
        if (send_input(make_key_input(key, 0, state.key_extended[index], true), failure)) {
            state.key_down[index] = false;
        } else {
            all = false;
        }
    }
    for (std::size_t button = 0; button < 3; ++button) {
        if (!state.button_down[button]) continue;
        if (!guard()) return false;
        if (send_input(mouse_input(kReleaseFlags[button]), failure)) {
            state.button_down[button] = false;
        } else {
            all = false;
        }
    }
    return all;
}

Json run_input_request(const Json& request, WorkerState& state, const DesktopContext& context,
                       std::wstring_view desktop, const char* desktop_text) {
    const Json& payload = request.get("payload");
    const std::string kind = payload.get("kind").string_or("");
    const bool release = kind == "keys.release";
    if (!release && request.get("expectedDesktop").string_or("") != desktop_text) {
        return make_failure_response("원격 화면 갱신을 기다린 뒤 다시 입력해 주세요.", "expected_desktop_mismatch", 0);
    }
    Failure failure{"worker_failed", 0};
    if (!input_desktop_unchanged(desktop, context, &failure)) {
        return make_failure_response("Windows 화면이 전환되어 입력을 보류했습니다.", failure);
    }
    InputTarget target{desktop, context, &failure, kind, request};
    if (!release) {
        const std::vector<MonitorEntry> monitors = list_monitors();
        if (monitors.empty()) throw Failure{"monitor_unavailable", 1168};
        const int requested = request.get("monitorIndex").int_or(0);
        target.monitor_index = std::clamp(requested, 0, static_cast<int>(monitors.size()) - 1);
        target.rect = monitors[static_cast<std::size_t>(target.monitor_index)].rect;
        if (request.contains("expectedBounds")) {
            const Json& bounds = request.get("expectedBounds");
            const ExpectedBounds actual{static_cast<std::uint32_t>(target.monitor_index), target.rect.left,
                                        target.rect.top, static_cast<std::int32_t>(target.rect.width()),
                                        static_cast<std::int32_t>(target.rect.height())};
            const ExpectedBounds expected{static_cast<std::uint32_t>(requested), bounds.get("left").int_or(0),
                                          bounds.get("top").int_or(0), bounds.get("width").int_or(0),
                                          bounds.get("height").int_or(0)};
            if (!actual.valid() || !(actual == expected)) throw Failure{"expected_desktop_mismatch", 13};
        }
    }
    bool sent = false;
    if (kind == "key.down" || kind == "key.up") {
        const int vk = payload.get("vk").int_or(0) & 0xFF;
        const bool key_up = kind == "key.up";
        const bool extended = payload.get("extended").bool_or(false);
        const int scan = payload.contains("scan") ? payload.get("scan").int_or(0)
                                                  : static_cast<int>(MapVirtualKeyW(static_cast<UINT>(vk), MAPVK_VK_TO_VSC));
        sent = target.still_valid() && send_input(make_key_input(vk, scan, extended, key_up), &failure);
        if (sent) {
            state.key_down[static_cast<std::size_t>(vk)] = !key_up;
            state.key_extended[static_cast<std::size_t>(vk)] = extended;
        }
    } else if (kind == "key.shortcut") {
        if (std::string_view(desktop_text) != "normal" || !request.contains("expectedBounds")) {
            throw Failure{"expected_desktop_mismatch", 13};
        }
        sent = inject_shortcut(state, payload.get("vk").int_or(0), target, &failure);
    } else if (release) {
        sent = release_held_keys(state, [&] { return input_desktop_unchanged(desktop, context, &failure); }, &failure);
    } else {
        sent = send_mouse(target, state, payload, &failure);
    }
    return Json{{"ok", sent},
                {"handled", sent},
                {"desktop", desktop_text},
                {"message", sent ? "" : "Windows가 원격 입력을 거절했습니다."},
                {"reason", sent ? std::string("ok") : failure.reason},
                {"win32Error", sent ? 0u : failure.win32_error}};
}

}  // namespace qor::uac
