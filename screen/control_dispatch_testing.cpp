#include "screen/control_dispatch_testing.h"

#include <string>

namespace qor::testing {

bool RecordingKeySink::send_key(std::uint16_t vk, std::uint16_t scan, std::uint32_t flags) {
    const std::size_t index = sent.size() + refused_count;
    if (refuse_at.count(index) || refuse_vk.count(vk)) {
        ++refused_count;
        return false;
    }
    const SentKey key{vk, scan, flags};
    sent.push_back(key);
    if (on_key) on_key(key);
    return true;
}

void FakeControlPlatform::set_cursor_pos(int x, int y) {
    cursor = std::pair{x, y};
    mouse.push_back("move " + std::to_string(x) + "," + std::to_string(y));
}

void FakeControlPlatform::mouse_button(MouseButtonEvent event) {
    static constexpr const char* kNames[] = {"left_down", "left_up", "right_down", "right_up"};
    mouse.push_back(kNames[static_cast<int>(event)]);
}

void FakeControlPlatform::mouse_wheel(int delta) { mouse.push_back("wheel " + std::to_string(delta)); }

bool FakeControlPlatform::clipboard_text(std::string& out) {
    ++clipboard_reads;
    out.clear();
    if (clipboard_busy_reads > 0) {
        --clipboard_busy_reads;
        return false;
    }
    if (!clipboard) return false;
    out = *clipboard;
    return true;
}

bool FakeControlPlatform::clipboard_paste_text(std::string_view text) {
    ++paste_attempts;
    if (text.size() > 65536 || text.find('\0') != std::string_view::npos) return false;
    clipboard = std::string(text);
    ++sequence;
    return true;
}

std::pair<bool, std::uint32_t> FakeControlPlatform::launch_support_tool(std::uint32_t operation) {
    launched.push_back(operation);
    return launch_result;
}

void FakeControlPlatform::sleep_ms(unsigned ms) {
    now_ms += ms;
    slept_ms += ms;
    if (on_sleep) on_sleep();
}

FakeControlHost::FakeControlHost() {
    scope.bind(stamp.sessionId, stamp.session_serial);
}

bool FakeControlHost::post_support_tools230(const Json&, const SessionStamp&) {
    posted.push_back("tools");
    return post_result;
}

bool FakeControlHost::post_end_decision209(const Json&, const SessionStamp&) {
    posted.push_back("end_decision");
    return post_result;
}

void FakeControlHost::reset_screen_capture_locked() {
    ++capture_resets;
    reset_screen_capture(capture_shared, preview_stream, ack_slot);
}

void FakeControlHost::reset_screen_stream_locked() {
    ++stream_resets;
    preview_stream.reset_preview_stream();
}

bool FakeControlHost::apply_clarity210_ack_locked(const Json&, const SessionStamp&, const ScreenGeometry&, bool) {
    ++acks_applied;
    return true;
}

Json FakeControlHost::broker_request(const Json& request) {
    broker_requests.push_back(request);
    if (broker_drops_on_request) broker_up = false;
    if (broker_replies.empty()) return Json{{"ok", true}, {"reason", "ok"}, {"win32Error", 0}};
    Json reply = std::move(broker_replies.front());
    broker_replies.pop_front();
    return reply;
}

void FakeControlHost::show_picture(const ScreenGeometry& geometry) {
    std::string token = std::to_string(++token_serial);
    token.insert(0, 64 - token.size(), 'a');
    capture_shared.capture_state.clear();
    capture_shared.capture_state.commit(capture_shared.capture_state.epoch, geometry);
    capture_shared.capture_token = token;
    capture_shared.capture_desktop = kNormalDesktopFrame;
}

Json FakeControlHost::picture_payload(std::string_view kind, Json extra) {
    Json payload = std::move(extra);
    payload["kind"] = Json(kind);
    if (!payload.contains("expectedDesktop")) payload["expectedDesktop"] = Json("normal");
    if (!payload.contains("captureToken")) payload["captureToken"] = Json(capture_shared.capture_token);
    return payload;
}

std::vector<Json> FakeControlHost::sent_of(std::string_view kind) const {
    std::vector<Json> out;
    for (const Json& p : sent) {
        if (p.get("kind").string_or("") == kind) out.push_back(p);
    }
    return out;
}

}  // namespace qor::testing
