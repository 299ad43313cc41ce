// The session chat end to end under Wine: SessionChat with its window and
// outbox on a real server connection (TLS 1.3) to the simulated operator of
// tools/devserver/operator/chat-peer.mjs. The test thread is the UI thread;
// a reader thread hands every received line to it as a posted message, the
// way the host's network worker does.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/connection.h"
#include "foundation/json.h"
#include "foundation/utilities.h"
#include "foundation/worker_thread.h"
#include "foundation/unique_handle.h"
#include "ui/chat_history_text.h"
#include "ui/session_chat.h"

namespace {

using qor::Json;
using qor::chat211::SessionChat;

// The message's LPARAM is a heap Json that belongs to whoever takes the message out of the queue.
constexpr UINT kLineMessage = WM_APP + 1;
// Control ids of the chat window's children.
constexpr int kSendId = 1;
// These must match the ids SessionChat gives its controls: for an id that no child has, GetDlgItem
// returns null and the text helpers then read an empty string.
constexpr int kStatusId = 10;
constexpr int kHistoryId = 11;
constexpr int kInputId = 12;

// The fallback covers an unset variable; one that is set but empty comes back empty.
std::string env(const char* name, const char* fallback = "") {
    const char* value = std::getenv(name);
    return value ? value : fallback;
}

// A null window reads as empty text, so history() can be asked before the chat has a window. The
// buffer has room for the terminator, and the final size is the count actually copied, because
// GetWindowTextLengthW may report more than the text holds.
std::wstring window_text(HWND window) {
    if (!window) return {};
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
    return text;
}

// Counts matches that do not overlap. `part` must not be empty: the search moves on by its length
// and would stay in place.
std::size_t count_of(const std::wstring& text, const std::wstring& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// A key of the keyboard pressed or let go, for SendInput.
INPUT key(WORD vk, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = vk;
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    return in;
}

// One connection to the chat peer: lines arrive on the UI thread as posted
// messages to a message-only window.
class PeerLink {
public:
    // Must run on the thread that later pumps messages, because a window's messages go to the
    // thread that created it; `on_line` therefore runs there too and needs no locking against the
    // tests. When the connection fails, the object stays usable for destruction with `connected`
    // false and no reader started.
    explicit PeerLink(std::function<void(const Json&)> on_line) : on_line_(std::move(on_line)) {
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = &PeerLink::proc;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = L"ChatPeerLinkTest";
        // A second link in the same process registers the name again; that call fails, and the
        // window is made from the class that already exists.
        RegisterClassW(&window_class);
        sink_ = CreateWindowExW(0, L"ChatPeerLinkTest", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
        // Set before the reader starts, so the first line posted already finds its object.
        SetWindowLongPtrW(sink_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

        qor::ServerEndpoint endpoint;
        endpoint.host = "127.0.0.1";
        endpoint.tls_name = "localhost";
        endpoint.port = static_cast<std::uint16_t>(std::stoi(env("VLN_CHAT_PEER_PORT", "0")));
        std::ifstream ca(env("VLN_CHAT_PEER_CA"), std::ios::binary);
        // A file that cannot be opened leaves the PEM text empty instead of raising an error here.
        endpoint.ca_pem.assign(std::istreambuf_iterator<char>(ca), std::istreambuf_iterator<char>());
        connection = std::make_shared<qor::Connection>();
        std::string error;
        connected = connection->connect(endpoint, error);
        if (!connected) return;
        // The reader holds its own reference to the connection and a copy of the window handle, so
        // its loop does not depend on the members of the object while it waits in receive().
        reader_ = qor::WorkerThread([this, sink = sink_, c = connection] {
            for (;;) {
                Json message;
                std::string failure;
                try {
                    if (!c->receive(message, failure)) return;
                } catch (...) {
                    return;
                }
                // Ownership travels with the message: the window procedure frees the line after
                // delivery, the destructor frees lines still queued, and a post that fails frees
                // it on the spot.
                auto* heap = new Json(std::move(message));
                if (!PostMessageW(sink, kLineMessage, 0, reinterpret_cast<LPARAM>(heap))) delete heap;
            }
        });
    }

    // The order matters. The reader leaves its loop when receive() fails or throws, so the
    // connection is cancelled before the join; after the join no new line can be posted, so
    // draining the queue catches what is left. The window goes last, since destroying it first
    // would discard the queued messages and leak their lines.
    ~PeerLink() {
        connection->cancel();
        if (reader_.joinable()) reader_.join();
        MSG message;
        while (PeekMessageW(&message, sink_, kLineMessage, kLineMessage, PM_REMOVE)) {
            delete reinterpret_cast<Json*>(message.lParam);
        }
        DestroyWindow(sink_);
    }

    // A failed ASSERT_ returns from this function and not from the test, which goes on with the
    // failure recorded.
    void send(const Json& message) { ASSERT_TRUE(connection->send(message)); }

    std::shared_ptr<qor::Connection> connection;
    bool connected = false;

private:
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == kLineMessage) {
            // Takes ownership before anything else, so the line is freed even when no object is
            // attached or the callback throws.
            std::unique_ptr<Json> line(reinterpret_cast<Json*>(lparam));
            auto* self = reinterpret_cast<PeerLink*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (self) self->on_line_(*line);
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    std::function<void(const Json&)> on_line_;
    HWND sink_ = nullptr;
    qor::WorkerThread reader_;
};

// What the simulated operator reported, and what the host side received.
struct Observed {
    std::vector<Json> seen;             // dev.chat.seen: chat messages that reached the operator
    std::vector<std::string> acted;     // ids of the last dev.chat.acted
    // Replies are counted because two commands may report equal ids; a waiting caller looks for a
    // higher count, not for changed contents.
    int acted_count = 0;
    int started = 0;
    std::vector<Json> operator_chat;    // chat211 members relayed to the host

    // Counts messages that the operator side marked valid, so a malformed one from the host makes
    // a wait fail instead of passing unnoticed. An empty `id` matches any id.
    int seen_count(const std::string& operation, const std::string& id = {}) const {
        int n = 0;
        for (const Json& s : seen) {
            if (s.get("operation").string_or("") == operation && s.get("valid").bool_or(false) &&
                (id.empty() || s.get("id").string_or("") == id)) {
                ++n;
            }
        }
        return n;
    }
    // Counts what arrived at the host, whether or not the chat accepted it. Tests wait on this
    // before they check that something was ignored, so that "no ack" cannot merely mean "not here
    // yet".
    int relayed_count(const std::string& operation) const {
        int n = 0;
        for (const Json& c : operator_chat) n += c.get("operation").string_or("") == operation;
        return n;
    }
};

class SessionChatPeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // One network runtime serves the whole suite and outlives each test's connections, which
        // TearDown closes before the suite ends.
        runtime_ = new qor::NetworkRuntime();
        // The customer's host loads its fonts privately; so does this test.
        const std::wstring font = qor::utf8_to_utf16(
            env("VLN_CHAT_FONT", "Z:\\usr\\share\\fonts\\truetype\\nanum\\NanumSquareR.ttf"));
        AddFontResourceExW(font.c_str(), FR_PRIVATE, nullptr);
    }
    static void TearDownTestSuite() {
        delete runtime_;
        runtime_ = nullptr;
    }

    void SetUp() override {
        // TearDown still runs after a skip, with no chat made, which is why it checks the pointer.
        if (env("VLN_CHAT_PEER_PORT").empty()) GTEST_SKIP() << "run through run-with-chat-peer.sh";
        link_ = open_link(observed_);
        ASSERT_TRUE(link_->connected);
        // The chat's clock is the system's plus an offset, so a test can let fifteen seconds pass
        // for the chat without waiting for them.
        chat_ = std::make_unique<SessionChat>(0, [this] { return GetTickCount64() + clock_offset_.load(); });
    }

    void TearDown() override {
        // The chat is closed and destroyed while its connection still exists; the line callback
        // tests `chat_` and does nothing with it once it is gone.
        if (chat_) chat_->close();
        chat_.reset();
        link_.reset();
    }

    // A connection whose relayed chat goes to the chat with the stamp that
    // is current when it arrives, as HostApp checks the binding first.
    std::unique_ptr<PeerLink> open_link(Observed& observed) {
        // The callback keeps a reference to `observed`, which must therefore outlive the link. The
        // stamp is read at each line instead of being captured, so after a change of session late
        // lines are offered with the new stamp.
        return std::make_unique<PeerLink>([this, &observed](const Json& line) {
            const std::string type = line.get("type").string_or("");
            if (type == "relay") {
                // Recorded before the chat sees it, so refused messages are counted as well.
                observed.operator_chat.push_back(line.get("payload").get("chat211"));
                if (chat_) chat_->on_payload(line.get("payload"), current_stamp_);
            } else if (type == "dev.chat.seen") {
                observed.seen.push_back(line);
            } else if (type == "dev.chat.acted") {
                observed.acted.clear();
                for (const Json& id : line.get("ids").as_array()) observed.acted.push_back(id.string_or(""));
                ++observed.acted_count;
            } else if (type == "dev.chat.started") {
                ++observed.started;
            }
        });
    }

    // Serves window messages (through the chat's dialog navigation, as the
    // host's loop does) until the condition holds or the time is up.
    bool pump_until(const std::function<bool()>& done, int timeout_ms = 5000) {
        // Uses the steady clock, not the chat's shifted one, so moving the offset does not cut a
        // wait short. The queue is emptied before each test of the condition, and the condition is
        // tested before the deadline, so a result that came with the last messages still counts.
        // An empty `done` serves messages for the full time and returns false.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                // True from pre_translate means the chat has dealt with the message; dispatching
                // it as well would handle the key twice.
                if (!chat_ || !chat_->pre_translate(&message)) {
                    TranslateMessage(&message);
                    DispatchMessageW(&message);
                }
            }
            if (done && done()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            // Wakes at once for a message and after 10 ms at the latest, so conditions that no
            // message announces, such as a file appearing, are noticed too.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
    }
    void pump_for(int ms) { pump_until(nullptr, ms); }

    // The count is read before sending, so the wait cannot be satisfied by the start of an earlier
    // session on the same link.
    void start_operator(PeerLink& link, Observed& observed, const SessionStamp& stamp, Json behaviour = Json::Members{}) {
        const int before = observed.started;
        link.send(Json{{"type", "dev.chat.start"},
                       {"requestId", stamp.requestId},
                       {"sessionId", stamp.sessionId},
                       {"behaviour", std::move(behaviour)}});
        ASSERT_TRUE(pump_until([&] { return observed.started > before; }));
    }
    // Sends one command and serves messages until the operator reports it done, then returns the
    // ids of the messages it produced. That report concerns the operator's side: the chat's
    // reaction may still be on its way, so tests wait for it separately.
    std::vector<std::string> act(PeerLink& link, Observed& observed, Json command) {
        const int before = observed.acted_count;
        command["type"] = "dev.chat.act";
        link.send(command);
        EXPECT_TRUE(pump_until([&] { return observed.acted_count > before; }));
        return observed.acted;
    }
    std::vector<std::string> act(Json command) { return act(*link_, observed_, std::move(command)); }

    // Attach, start the operator, and complete the handshake by its hello.
    void connect_chat(Json behaviour = Json::Members{}) {
        // Set before attach() so that a line arriving during the handshake is already judged by
        // this session's stamp.
        current_stamp_ = stamp_;
        chat_->attach(stamp_, link_->connection, false);
        start_operator(*link_, observed_, stamp_, std::move(behaviour));
        act(Json{{"do", "hello"}});
        ASSERT_TRUE(pump_until([&] { return chat_->ready(); }));
        ASSERT_TRUE(pump_until([&] { return observed_.seen_count("ready") == 1; }))
            << "the host answers the operator's hello";
    }

    HWND child(int id) const { return chat_->window() ? GetDlgItem(chat_->window(), id) : nullptr; }
    std::wstring history() const { return window_text(child(kHistoryId)); }

    void send_from_box(const std::wstring& text) {
        SetWindowTextW(child(kInputId), text.c_str());
        // The command goes straight to the chat window, so it arrives even while the button is
        // disabled. That lets a test show that the chat itself refuses to send, not just the
        // greyed control.
        SendMessageW(chat_->window(), WM_COMMAND, MAKEWPARAM(kSendId, BN_CLICKED),
                     reinterpret_cast<LPARAM>(child(kSendId)));
    }

    // Has run-with-chat-peer.sh photograph the screen while the window is
    // served; nothing when no artifact folder was given.
    void screenshot(const std::string& name) {
        // Works by two files: `name.request` asks for the picture and `name.done` reports it
        // taken. Messages are served during the wait so that the window keeps painting. The stream
        // is a temporary, closed at the end of its statement, so the name is fully written by
        // then.
        const std::string dir = env("VLN_CHAT_SHOT_DIR");
        if (dir.empty()) return;
        const std::filesystem::path request = std::filesystem::path(dir) / (name + ".request");
        const std::filesystem::path done = std::filesystem::path(dir) / (name + ".done");
        pump_for(300);  // painted
        std::ofstream(request) << name;
        EXPECT_TRUE(pump_until([&] { return std::filesystem::exists(done); }, 15000)) << "no screenshot " << name;
    }

    static qor::NetworkRuntime* runtime_;
    SessionStamp stamp_{"req-7", "0123456789abcdef0123456789abcdef", 41};
    SessionStamp current_stamp_;
    std::atomic<std::uint64_t> clock_offset_{0};
    Observed observed_;
    std::unique_ptr<PeerLink> link_;
    std::unique_ptr<SessionChat> chat_;
};
qor::NetworkRuntime* SessionChatPeerTest::runtime_ = nullptr;

TEST_F(SessionChatPeerTest, RoundTripBothWaysShownInTheWindow) {
    connect_chat();
    EXPECT_EQ(chat_->window(), nullptr) << "no window before the first text";

    const std::string operator_text = "안녕하세요, 벨노르 상담원입니다.\n화면을 확인하고 있습니다.";
    const std::string text_id = act(Json{{"do", "text"}, {"text", operator_text}}).at(0);
    ASSERT_TRUE(pump_until([&] { return chat_->window() && IsWindowVisible(chat_->window()); }));
    EXPECT_NE(GetForegroundWindow(), chat_->window()) << "the operator's text must not take the focus";
    ASSERT_TRUE(pump_until([&] { return observed_.seen_count("ack", text_id) == 1; })) << "the host acknowledges";
    // The operator's single LF appears as CR LF, as an edit control needs it, and each entry ends
    // with an empty line.
    EXPECT_EQ(history(), L"상담원\r\n안녕하세요, 벨노르 상담원입니다.\r\n화면을 확인하고 있습니다.\r\n\r\n");
    EXPECT_EQ(window_text(child(kStatusId)), L"연결됨 · 대화는 지원 종료 시 삭제됩니다.");
    EXPECT_TRUE(IsWindowEnabled(child(kInputId)));

    const std::wstring reply = L"네, 잘 보입니다.\r\n감사합니다.";
    send_from_box(reply);
    EXPECT_EQ(window_text(child(kInputId)), L"") << "a sent text leaves the box";
    ASSERT_TRUE(pump_until([&] { return observed_.seen_count("text") == 1; }));
    const Json* sent = nullptr;
    for (const Json& s : observed_.seen) {
        if (s.get("operation").string_or("") == "text") sent = &s;
    }
    ASSERT_NE(sent, nullptr);
    // The box's CR LF goes out unchanged: own texts are not reduced to LF on the wire.
    EXPECT_EQ(sent->get("text").string_or(""), qor::utf16_to_utf8(reply));
    ASSERT_TRUE(pump_until([&] { return history().find(L"나 · 전달됨\r\n") != std::wstring::npos; }))
        << "the operator's ack marks the text delivered";
    // Neither text contains an empty line of its own, so the separators count the entries: one
    // from each side.
    EXPECT_EQ(count_of(history(), L"\r\n\r\n"), 2u);
    screenshot("chat-round-trip");
}

TEST_F(SessionChatPeerTest, EnterBreaksTheLineAndCtrlEnterSends) {
    connect_chat();
    // Keyboard input goes to the focused control, so the window is activated and the focus awaited
    // before any key is sent.
    chat_->show(nullptr, true);
    HWND input = child(kInputId);
    ASSERT_TRUE(pump_until([&] { return GetFocus() == input; }, 2000)) << "show with activation focuses the input";
    // KEYEVENTF_UNICODE passes a UTF-16 unit as the scan code, so Korean letters can be typed
    // whatever the keyboard layout and without an input method.
    auto unicode = [](wchar_t c, bool up) {
        INPUT in{};
        in.type = INPUT_KEYBOARD;
        in.ki.wScan = c;
        in.ki.dwFlags = KEYEVENTF_UNICODE | (up ? KEYEVENTF_KEYUP : 0);
        return in;
    };
    std::vector<INPUT> typing = {unicode(L'하', false), unicode(L'하', true), key(VK_RETURN, false),
                                 key(VK_RETURN, true), unicode(L'둘', false), unicode(L'둘', true)};
    ASSERT_EQ(SendInput(static_cast<UINT>(typing.size()), typing.data(), sizeof(INPUT)), typing.size());
    ASSERT_TRUE(pump_until([&] { return window_text(input) == L"하\r\n둘"; }, 3000))
        << "plain Enter breaks the line; the box holds \"" << qor::utf16_to_utf8(window_text(input)) << "\"";
    EXPECT_EQ(observed_.seen_count("text"), 0);

    // Return is pressed and released while Ctrl is held; with Ctrl let go earlier it would be a
    // plain Enter and break the line.
    std::vector<INPUT> send = {key(VK_CONTROL, false), key(VK_RETURN, false), key(VK_RETURN, true),
                               key(VK_CONTROL, true)};
    ASSERT_EQ(SendInput(static_cast<UINT>(send.size()), send.data(), sizeof(INPUT)), send.size());
    ASSERT_TRUE(pump_until([&] { return observed_.seen_count("text") == 1; }, 3000)) << "Ctrl+Enter sends";
    // Time for a stray character message from the same key press to arrive, which would put a line
    // break in the emptied box.
    pump_for(200);
    EXPECT_EQ(window_text(input), L"") << "no line break is left behind by Ctrl+Enter";

    // An empty box sends nothing.
    ASSERT_EQ(SendInput(static_cast<UINT>(send.size()), send.data(), sizeof(INPUT)), send.size());
    pump_for(500);
    EXPECT_EQ(observed_.seen_count("text"), 1);
}

TEST_F(SessionChatPeerTest, TextBeforeTheHandshakeIsRefused) {
    current_stamp_ = stamp_;
    chat_->attach(stamp_, link_->connection, false);
    // The operator ignores the host's hello, which holds the chat in its waiting state for as long
    // as the checks need.
    start_operator(*link_, observed_, stamp_, Json{{"answerHello", false}});
    chat_->show(nullptr, false);
    ASSERT_TRUE(pump_until([&] { return observed_.seen_count("hello") == 1; })) << "opening the window says hello";
    EXPECT_FALSE(chat_->ready());
    EXPECT_EQ(window_text(child(kStatusId)), L"상대방의 채팅 연결을 확인하고 있습니다.");
    EXPECT_FALSE(IsWindowEnabled(child(kInputId)));
    EXPECT_FALSE(IsWindowEnabled(child(kSendId)));

    // Both directions are tried early: an own text through the disabled button and one from the
    // operator. Neither may be sent, acknowledged or added to the history.
    send_from_box(L"아직 안 됩니다");
    const std::string early = act(Json{{"do", "text"}, {"text", "먼저 보낸 글"}}).at(0);
    pump_for(700);
    EXPECT_EQ(observed_.seen_count("text"), 0) << "no own text before the handshake";
    EXPECT_EQ(observed_.seen_count("ack", early), 0) << "the operator's early text is not acknowledged";
    EXPECT_EQ(history(), L"");
    screenshot("chat-waiting-for-operator");

    // The handshake can still be completed from the other side: the operator's own hello makes the
    // chat ready although the host's was never answered.
    act(Json{{"do", "hello"}});
    ASSERT_TRUE(pump_until([&] { return chat_->ready(); }));
    EXPECT_TRUE(IsWindowEnabled(child(kInputId)));
    send_from_box(L"이제 됩니다");
    EXPECT_TRUE(pump_until([&] { return observed_.seen_count("text") == 1; }));
}

TEST_F(SessionChatPeerTest, UnacknowledgedTextIsMarkedNotConfirmedAfterFifteenSeconds) {
    // The ack comes after two real seconds, late enough for the one-second timer to mark the text
    // first once the chat's clock has jumped.
    connect_chat(Json{{"ackDelayMs", 2000}});
    chat_->show(nullptr, false);
    send_from_box(L"확인해 주세요");
    ASSERT_TRUE(pump_until([&] { return observed_.seen_count("text") == 1; }));
    EXPECT_NE(history().find(L"나 · 전송 중\r\n확인해 주세요"), std::wstring::npos);
    // Moved after the text has reached the operator, so the jump counts entirely as waiting time:
    // the text is now at least 15000 ms old, and the next timer tick marks it.
    clock_offset_ += 15000;
    ASSERT_TRUE(pump_until([&] { return history().find(L"나 · 전달 확인 안 됨\r\n") != std::wstring::npos; }, 3000))
        << "the 1 s timer marks it";
    screenshot("chat-not-confirmed");
    ASSERT_TRUE(pump_until([&] { return observed_.relayed_count("ack") == 1; }, 5000)) << "the late ack arrives";
    pump_for(100);
    // The not-confirmed label does not contain the delivered one, so finding none proves that the
    // late ack left the entry alone.
    EXPECT_EQ(history().find(L"전달됨"), std::wstring::npos) << "a late ack changes nothing";
}

TEST_F(SessionChatPeerTest, BurstIsLimitedAndDuplicatesAreAcknowledgedButShownOnce) {
    connect_chat();
    // Twelve texts with no pause between them: the first is accepted and the others fall within
    // its 300 ms.
    const std::vector<std::string> burst = act(Json{{"do", "burst"}, {"count", 12}, {"spacingMs", 0}});
    ASSERT_EQ(burst.size(), 12u);
    ASSERT_TRUE(pump_until([&] { return observed_.relayed_count("text") == 12; }));
    pump_for(300);
    EXPECT_EQ(observed_.seen_count("ack"), 1) << "texts closer than 300 ms after an accepted one are dropped";
    EXPECT_EQ(observed_.seen_count("ack", burst[0]), 1);
    EXPECT_EQ(count_of(history(), L"상담원\r\n"), 1u);

    // Leaves the spacing behind, so the first copy below counts as a new text. The second copy
    // comes 100 ms later, inside the spacing, and must still be acknowledged because a repeat is
    // not a new text.
    pump_for(350);
    const std::string twice = act(Json{{"do", "duplicate"}, {"text", "한 번만 보여야 합니다"}, {"spacingMs", 100}}).at(0);
    ASSERT_TRUE(pump_until([&] { return observed_.seen_count("ack", twice) == 2; }))
        << "each copy is acknowledged";
    EXPECT_EQ(count_of(history(), L"한 번만 보여야 합니다"), 1u);
    // One entry from the burst and one from the duplicated text.
    EXPECT_EQ(count_of(history(), L"상담원\r\n"), 2u);
}

TEST_F(SessionChatPeerTest, OverlongInvalidAndForeignTextsAreIgnored) {
    connect_chat();
    // The three commands each break a different rule: length, content and binding. Waiting for
    // three relayed texts shows that they arrived, so the missing acks and the missing window are
    // the chat's refusal.
    act(Json{{"do", "overlong"}, {"codePoints", 1001}});
    act(Json{{"do", "invalid"}});
    act(Json{{"do", "foreign"}});
    ASSERT_TRUE(pump_until([&] { return observed_.relayed_count("text") == 3; }));
    pump_for(400);
    EXPECT_EQ(observed_.seen_count("ack"), 0);
    EXPECT_EQ(chat_->window(), nullptr) << "nothing to show";
    EXPECT_TRUE(chat_->state().history().empty());
}

TEST_F(SessionChatPeerTest, ClosingHidesAndTheNextTextShowsTheWholeConversation) {
    connect_chat();
    act(Json{{"do", "text"}, {"text", "첫 번째"}});
    ASSERT_TRUE(pump_until([&] { return chat_->window() && IsWindowVisible(chat_->window()); }));
    HWND window = chat_->window();
    // Closing hides the window and keeps it, with its contents; the handle compared below is the
    // same one, not a successor.
    SendMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(IsWindow(window));
    EXPECT_FALSE(IsWindowVisible(window));
    // Longer than the 300 ms spacing, or the second text would be dropped as too close to the
    // first.
    pump_for(350);
    act(Json{{"do", "text"}, {"text", "두 번째"}});
    ASSERT_TRUE(pump_until([&] { return IsWindowVisible(window); }));
    EXPECT_EQ(chat_->window(), window);
    EXPECT_EQ(history(), L"상담원\r\n첫 번째\r\n\r\n상담원\r\n두 번째\r\n\r\n");
}

// The longest texts a chat carries, 1000 code points outside the Basic
// Multilingual Plane (4000 bytes), one after another until the history
// drops its oldest: each is acknowledged at once and the window keeps
// answering, however much of the conversation it shows.
TEST_F(SessionChatPeerTest, TextsAtTheLimitsAreAcknowledgedAtOnceWhileTheWindowAnswers) {
    connect_chat();
    std::string longest;
    for (int i = 0; i < 1000; ++i) longest += "\xF0\x9F\x98\x80";  // U+1F600
    ASSERT_EQ(longest.size(), 4000u);

    // The customer's own longest text waits in the box. Laying it out there
    // is the typing's cost, not the conversation's: it is not watched.
    chat_->show(nullptr, false);
    ASSERT_NE(chat_->window(), nullptr);
    SetWindowTextW(child(kInputId), qor::utf8_to_utf16(longest).c_str());

    // How long the window takes to answer a message, asked from another
    // thread as any program would.
    std::atomic<HWND> watched{chat_->window()};
    std::atomic<ULONGLONG> slowest_ms{0};
    // Manual reset: once set, the event stays set, so the watcher sees it whenever it next waits.
    // That wait also paces the probes, one every 20 ms or so.
    qor::UniqueKernelHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(stop);
    qor::WorkerThread watcher([&, stop_event = stop.get()] {
        while (WaitForSingleObject(stop_event, 20) == WAIT_TIMEOUT) {
            const HWND window = watched.load();
            if (!window) continue;
            const ULONGLONG started = GetTickCount64();
            DWORD_PTR answer = 0;
            // The answer comes when the UI thread next serves its messages, so the time measured
            // is how long that thread was busy with something else. The 10 s limit keeps the
            // watcher from hanging with it.
            SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &answer);
            const ULONGLONG took = GetTickCount64() - started;
            // Comparing and then storing is enough here because this thread is the single writer.
            if (took > slowest_ms.load()) slowest_ms = took;
        }
    });

    // 16 * 4000 = 64000 bytes fit in 65536 and a 17th text does not, so the last one makes the
    // history drop its oldest.
    constexpr int kTexts = 17;  // 68000 bytes: the history keeps 16
    for (int n = 0; n < kTexts; ++n) {
        const std::string id = act(Json{{"do", "text"}, {"text", longest}}).at(0);
        EXPECT_TRUE(pump_until([&] { return observed_.seen_count("ack", id) == 1; }, 1000))
            << "text " << n + 1 << " is not acknowledged within 1 s";
        // The receiver takes at most 10 texts in 5 s.
        pump_for(550);
    }
    // Sends the text that has been waiting in the box. As the 18th of the same size it pushes out
    // another of the operator's, which leaves fifteen of theirs and this one.
    SendMessageW(chat_->window(), WM_COMMAND, MAKEWPARAM(kSendId, BN_CLICKED), reinterpret_cast<LPARAM>(child(kSendId)));
    ASSERT_TRUE(pump_until([&] { return observed_.seen_count("text") == 1; }));
    EXPECT_TRUE(pump_until([&] { return history().find(L"나 · 전달됨\r\n") != std::wstring::npos; }, 1000))
        << "the operator's ack of the own text is shown within 1 s";
    SetEvent(stop.get());
    // Joined before the result is read and before the variables it refers to go out of scope.
    watcher.join();

    EXPECT_LT(slowest_ms.load(), 500u) << "the window took " << slowest_ms.load() << " ms to answer";
    const auto& entries = chat_->state().history();
    EXPECT_EQ(entries.size(), 16u);
    std::u16string whole;
    // Rebuilds the box's expected contents from the state, entry by entry. The units can be copied
    // one to one because wchar_t is 16 bits wide on Windows. The comparison yields a plain bool,
    // so a mismatch does not print tens of thousands of characters.
    for (const auto& entry : entries) whole += qor::chat211::render_history_block(entry, 0).text;
    EXPECT_TRUE(history() == std::wstring(whole.begin(), whole.end()))
        << "the box, edited in place, holds the whole conversation";
    EXPECT_EQ(count_of(history(), L"상담원\r\n"), 15u);
    screenshot("chat-longest-texts");
}

// The clipboard's text when `owner` put it there; false otherwise (while
// the clipboard is open here, no other program can change it).
bool clipboard_text_of(HWND owner, std::wstring& text) {
    // Fails while another program has the clipboard open; the caller then tries again. `text`
    // changes only when the result is true.
    if (!OpenClipboard(nullptr)) return false;
    bool read = false;
    if (GetClipboardOwner() == owner) {
        // The handle stays the clipboard's property, so it is locked and unlocked here but not
        // freed.
        if (const HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
            if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
                text = units;
                read = true;
                GlobalUnlock(data);
            }
        }
    }
    CloseClipboard();
    return read;
}

// Puts `text` on the clipboard; an empty one leaves it empty.
void set_clipboard(const std::wstring& text) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    // Emptying also takes the ownership away from the earlier owner, so a later check that finds
    // the history box as owner proves a fresh copy.
    EmptyClipboard();
    if (!text.empty()) {
        // The clipboard needs a movable block, and the text in it must end with a null, hence the
        // extra unit here and in the copy.
        const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
        ASSERT_NE(block, nullptr);
        std::copy(text.c_str(), text.c_str() + text.size() + 1, static_cast<wchar_t*>(GlobalLock(block)));
        GlobalUnlock(block);
        // A successful call hands the block to the system, which must then not be freed here;
        // after a failure it is still ours.
        if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
    }
    CloseClipboard();
}

// The history box holds zero-width spaces so that emoji runs can wrap; a
// copy made in it with Ctrl+C gives the texts as they were written: flags,
// skin tones, joined sequences and keycaps whole, the spaces put in gone and
// the writer's own kept.
TEST_F(SessionChatPeerTest, ACopyFromTheHistoryGivesTheTextsAsWritten) {
    connect_chat();
    // Holds the sequences that a break in the wrong place would tear apart: two flags, a thumb
    // with a skin tone, a joined pair, a flag made of tag characters, a heart with its variation
    // selector and a keycap. The zero-width space between the last two letters is the writer's own
    // and must survive the copy.
    const std::wstring peer_text =
        L"\U0001F1F0\U0001F1F7\U0001F1EF\U0001F1F5\U0001F44D\U0001F3FD\U0001F44D\U0001F468\u200D\U0001F469"
        L"\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F\u2764\uFE0F\u0031\uFE0F\u20E3"
        L"\U0001F600\U0001F600\r\n안\u200B녕";
    act(Json{{"do", "text"}, {"text", qor::utf16_to_utf8(peer_text)}});
    ASSERT_TRUE(pump_until([&] { return !history().empty(); }));
    const std::wstring own_text = L"\U0001F600\U0001F600\U0001F600 네";
    send_from_box(own_text);
    ASSERT_TRUE(pump_until([&] { return history().find(L"나 · 전달됨\r\n") != std::wstring::npos; }))
        << "the own text is delivered";
    // The conversation as written, without the spaces added for display. It is shorter than the
    // box's text, so a position in one is not a position in the other.
    const std::wstring whole = L"상담원\r\n" + peer_text + L"\r\n\r\n나 · 전달됨\r\n" +
                               own_text + L"\r\n\r\n";
    const std::wstring shown = history();
    // Without added spaces in the box, the copies would match trivially and the test would prove
    // nothing.
    ASSERT_GT(count_of(shown, L"\u200B"), count_of(whole, L"\u200B")) << "the box holds break opportunities";
    screenshot("chat-emoji-sequences");

    // The box's own ways to copy: Ctrl+C reaches it as the character 3,
    // the context menu's copy as WM_COPY, and a cut only copies in a
    // read-only box. Handed to it directly, they do not depend on which
    // window has the keyboard.
    HWND box = child(kHistoryId);
    const auto ctrl_c = [&] { SendMessageW(box, WM_CHAR, 3, 0); };
    const auto menu_copy = [&] { SendMessageW(box, WM_COPY, 0, 0); };
    const auto cut = [&] { SendMessageW(box, WM_CUT, 0, 0); };
    // What the box put on the clipboard; another program may write it
    // meanwhile, and then the copy is made again.
    const auto copied_by = [&](const std::function<void()>& copy) {
        std::wstring copied = L"<none>";
        pump_until([&] {
            set_clipboard(L"");
            copy();
            return clipboard_text_of(box, copied);
        }, 3000);
        return copied;
    };
    // From the joined family in the operator's text to the space in the own.
    const std::wstring first = L"\U0001F468";
    const std::wstring last = L" 네";
    // Cut from the text as written, while the selections below take their positions from the box.
    // The two ranges cover the same characters, apart from the added spaces.
    const std::wstring part = whole.substr(whole.find(first), whole.find(last) - whole.find(first));
    const struct {
        const char* what;
        std::function<void()> copy;
        std::size_t from, to;  // in the box
        std::wstring copied;
    } selections[] = {
        {"everything by Ctrl+C", ctrl_c, 0, shown.size(), whole},
        {"from inside the first text to inside the second by Ctrl+C", ctrl_c, shown.find(first), shown.find(last), part},
        {"the same by the context menu", menu_copy, shown.find(first), shown.find(last), part},
        {"the same by a cut", cut, shown.find(first), shown.find(last), part},
    };
    for (const auto& selection : selections) {
        SCOPED_TRACE(selection.what);
        SendMessageW(box, EM_SETSEL, selection.from, selection.to);
        EXPECT_EQ(copied_by(selection.copy), selection.copied);
    }
    // Neither the copies nor the cut may change the box, whose added spaces are still in place.
    EXPECT_EQ(history(), shown);
    // Nothing selected: the box does not take the clipboard.
    set_clipboard(L"before");
    // Start equal to end is an empty selection. The clipboard was last filled by this test, so if
    // the box is not its owner, the box left it alone.
    SendMessageW(box, EM_SETSEL, 5, 5);
    ctrl_c();
    std::wstring taken;
    EXPECT_FALSE(clipboard_text_of(box, taken)) << qor::utf16_to_utf8(taken);
}

TEST_F(SessionChatPeerTest, NewSessionDetachesTheOldChat) {
    connect_chat();
    act(Json{{"do", "text"}, {"text", "이전 세션의 글"}});
    ASSERT_TRUE(pump_until([&] { return !history().empty(); }));
    SetWindowTextW(child(kInputId), L"보내지 않은 글");

    const SessionStamp next{"req-8", "fedcba9876543210fedcba9876543210", 42};
    // Declared before the link, whose callback refers to it, so that it is destroyed after the
    // link.
    Observed next_observed;
    auto next_link = open_link(next_observed);
    ASSERT_TRUE(next_link->connected);
    current_stamp_ = next;
    // The checks that follow serve no messages in between: attach() itself must have cleared the
    // readiness, the history and the unsent text by the time it returns.
    chat_->attach(next, next_link->connection, false);
    EXPECT_FALSE(chat_->ready());
    EXPECT_EQ(history(), L"");
    EXPECT_EQ(window_text(child(kInputId)), L"");
    EXPECT_EQ(window_text(child(kStatusId)), L"상대방의 채팅 연결을 확인하고 있습니다.");

    // The old operator's text no longer reaches the conversation.
    const std::string stale = act(Json{{"do", "text"}, {"text", "늦게 온 글"}}).at(0);
    pump_for(400);
    EXPECT_EQ(observed_.seen_count("ack", stale), 0);
    EXPECT_EQ(history(), L"");

    start_operator(*next_link, next_observed, next);
    act(*next_link, next_observed, Json{{"do", "hello"}});
    ASSERT_TRUE(pump_until([&] { return chat_->ready(); }));
    // The old connection is still alive, so a text sent to the wrong one would be seen there; the
    // zero checked below is a real result.
    send_from_box(L"새 세션");
    ASSERT_TRUE(pump_until([&] { return next_observed.seen_count("text") == 1; }));
    pump_for(200);
    EXPECT_EQ(observed_.seen_count("text"), 0) << "nothing goes to the old session's connection";

    // Detaching leaves the window in place with its idle status, the send button disabled and the
    // conversation removed.
    chat_->detach();
    EXPECT_EQ(window_text(child(kStatusId)), L"원격지원 연결 중에 채팅을 사용할 수 있습니다.");
    EXPECT_FALSE(IsWindowEnabled(child(kSendId)));
    EXPECT_EQ(history(), L"");
}

}  // namespace
