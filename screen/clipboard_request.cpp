#include "screen/clipboard_request.h"

#include <limits>
#include <string>

#include "screen/input_gate.h"

namespace qor {
namespace {

// Requests at least this far apart: a copy waits up to 1.5 s, and an
// operator tool that repeats requests must not keep the clipboard busy.
constexpr std::int64_t kRequestSpacingMs = 200;
constexpr int kPasteAttempts = 5;
constexpr int kReadAttempts = 5;
constexpr unsigned kRetryPauseMs = 20;
// Ctrl+C lands in the clipboard when the foreground program gets to it:
// 30 checks 50 ms apart.
constexpr int kCopyChecks = 30;
constexpr unsigned kCopyCheckPauseMs = 50;

// Takes the request's slot in the shared spacing; false when the last
// accepted request began less than 200 ms ago.
bool take_request_slot(std::atomic<std::int64_t>& last, std::int64_t now) {
    std::int64_t seen = last.load();
    for (;;) {
        if (seen != std::numeric_limits<std::int64_t>::min() && now - seen < kRequestSpacingMs && now >= seen) {
            return false;
        }
        if (last.compare_exchange_weak(seen, now)) return true;
    }
}

class ClipboardRequest {
public:
    ClipboardRequest(ControlHost& host, const Json& payload, const SessionStamp& stamp)
        : host_(host), payload_(payload), stamp_(stamp) {}

    void run(std::string_view kind, const std::string& token) {
        Json answer{{"kind", "clipboard.result"}, {"token", Json(token)}, {"ok", false}};
        {
            std::lock_guard lock(host_.screen_state_mutex());
            epoch_ = host_.capture().capture_state.epoch;
            if (!gate()) {
                send(answer);
                return;
            }
        }
        if (!take_request_slot(host_.last_clipboard_request(), host_.platform().steady_ms())) {
            send(answer);
            return;
        }

        bool ok = false;
        std::string text;
        if (kind == "clipboard.paste") {
            ok = paste();
        } else if (kind == "clipboard.get") {
            ok = read(text);
        } else if (kind == "clipboard.copy") {
            ok = copy(text);
        }

        {
            std::lock_guard lock(host_.screen_state_mutex());
            ok = ok && gate();
        }
        answer["ok"] = Json(ok);
        if (ok && kind != "clipboard.paste") answer["text"] = Json(std::move(text));
        if (host_.session_live() && !host_.shutting_down()) send(answer);
    }

private:
    // The caller holds the screen-state mutex.
    bool gate() { return input_allowed(host_, payload_, epoch_, stamp_); }

    void send(const Json& answer) {
        if (host_.binding_current(stamp_)) host_.send_control(answer);
    }

    bool paste() {
        const std::string* text = payload_.get("text").string_ptr();
        if (!text) return false;
        for (int attempt = 0; attempt < kPasteAttempts; ++attempt) {
            {
                std::lock_guard lock(host_.screen_state_mutex());
                if (!gate() || host_.platform().foreground_is_elevated()) return false;
                if (host_.platform().clipboard_paste_text(*text)) {
                    return send_key_shortcut(host_, kVkV, payload_, epoch_, stamp_);
                }
            }
            host_.platform().sleep_ms(kRetryPauseMs);
        }
        return false;
    }

    bool copy(std::string& text) {
        std::uint32_t sequence = 0;
        {
            std::lock_guard lock(host_.screen_state_mutex());
            if (!gate()) return false;
            sequence = host_.platform().clipboard_sequence();
            if (!send_key_shortcut(host_, kVkC, payload_, epoch_, stamp_)) return false;
        }
        for (int check = 0; check < kCopyChecks; ++check) {
            host_.platform().sleep_ms(kCopyCheckPauseMs);
            std::lock_guard lock(host_.screen_state_mutex());
            if (!gate()) return false;
            if (host_.platform().clipboard_sequence() != sequence) break;
            if (check + 1 == kCopyChecks) return false;
        }
        return read(text);
    }

    bool read(std::string& text) {
        for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
            {
                std::lock_guard lock(host_.screen_state_mutex());
                if (!gate()) return false;
                if (host_.platform().clipboard_text(text)) return gate();
            }
            host_.platform().sleep_ms(kRetryPauseMs);
        }
        return false;
    }

    ControlHost& host_;
    const Json& payload_;
    const SessionStamp& stamp_;
    std::uint64_t epoch_ = 0;
};

}  // namespace

Json clipboard_ready_answer(const Json& hello) {
    std::string token = hello.get("token").string_or("");
    if (token.size() > kClipboardTokenMaxBytes) token.resize(kClipboardTokenMaxBytes);
    return Json{{"kind", "clipboard.ready"}, {"version", 1}, {"token", Json(std::move(token))}};
}

bool is_clipboard_token(std::string_view token) noexcept {
    return !token.empty() && token.size() <= kClipboardTokenMaxBytes;
}

void handle_clipboard_request(ControlHost& host, const Json& payload, const SessionStamp& stamp) {
    const std::string token = payload.get("token").string_or("");
    if (!is_clipboard_token(token)) return;
    ClipboardRequest(host, payload, stamp).run(payload.get("kind").string_or(""), token);
}

}  // namespace qor
