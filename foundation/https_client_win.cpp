// The HTTPS JSON client on asynchronous WinHTTP. The caller's thread and
// WinHTTP's callback threads meet only in a State under its mutex; the State
// keeps itself alive until WinHTTP reports that the request handle is closing,
// so a late callback of an abandoned step always finds live memory.
#include <windows.h>
#include <winhttp.h>

#include "foundation/https_client.h"
#include "foundation/json_checks.h"
#include "foundation/secret_bytes.h"
#include "foundation/service_hosts.h"
#include "foundation/unique_handle.h"
#include "foundation/utilities.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include "foundation/worker_thread.h"

namespace qor::vln {
namespace {

using Clock = std::chrono::steady_clock;

// The whole call, whatever WinHTTP's own time-outs do.
constexpr auto overall_deadline = std::chrono::seconds(15);
// WinHTTP's time-out for each of resolve, connect, send and receive.
constexpr int phase_timeout_ms = 5000;
// One read step; the body is read in steps of this size.
constexpr DWORD read_step_bytes = 4096;
constexpr std::size_t max_body_bytes = 65536;
constexpr std::size_t max_cookies = 15;
// Header buffers in UTF-16 units: Content-Type 512 bytes, each Set-Cookie 8 KiB.
constexpr DWORD content_type_units = 256;
constexpr DWORD cookie_units = 4096;
constexpr DWORD header_not_found = 12150;  // ERROR_WINHTTP_HEADER_NOT_FOUND

const wchar_t* const user_agent = L"VLN Remote Support/1.0";
const wchar_t* const grades_path = L"/api/remote-support/v1/cafe-grades";

inline void close_internet(HINTERNET h) noexcept { ::WinHttpCloseHandle(h); }
using UniqueInternet = UniqueHandle<HINTERNET, close_internet>;

void wipe_wide(std::wstring& text) noexcept {
    text.resize(text.capacity());
    secure_wipe(text.data(), text.size() * sizeof(wchar_t));
    text.clear();
}

std::wstring ascii_wide(std::string_view text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

Response::Response(Response&& other) noexcept
    : complete(other.complete), status(other.status), body(std::move(other.body)), cookies(std::move(other.cookies)) {
    other.complete = false;
    other.status = 0;
}

Response& Response::operator=(Response&& other) noexcept {
    if (this != &other) {
        wipe_string(body);
        for (auto& c : cookies) wipe_wide(c);
        complete = other.complete;
        status = other.status;
        body = std::move(other.body);
        cookies = std::move(other.cookies);
        other.complete = false;
        other.status = 0;
    }
    return *this;
}

Response::~Response() {
    wipe_string(body);
    for (auto& c : cookies) wipe_wide(c);
}

void CALLBACK on_winhttp_status(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID information,
                                DWORD information_length);

class AsyncRequest {
public:
    struct State {
        std::mutex mutex;
        // A stop request wakes it too (through a stop callback in await_status).
        std::condition_variable condition;
        DWORD expected = 0;
        DWORD byte_count = 0;
        bool done = false;
        bool error = false;
        std::string body;
        std::wstring headers;
        unsigned char buffer[read_step_bytes] = {};
        // Set once the callback is registered; dropped on handle closing.
        std::shared_ptr<State> self;

        ~State() {
            wipe_string(body);
            wipe_wide(headers);
            secure_wipe(buffer, sizeof buffer);
        }
    };

    AsyncRequest(HINTERNET request, qor::StopToken stop)
        : request_(request), stop_(std::move(stop)), state_(std::make_shared<State>()),
          deadline_(Clock::now() + overall_deadline) {}

    State& state() { return *state_; }
    HINTERNET handle() const { return request_.get(); }
    bool stopped() const { return stop_.stop_requested() || Clock::now() >= deadline_; }

    // Hands the State to WinHTTP as the request's context.
    bool attach() {
        DWORD_PTR context = reinterpret_cast<DWORD_PTR>(state_.get());
        if (!WinHttpSetOption(request_.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) return false;
        const auto previous = WinHttpSetStatusCallback(
                request_.get(), on_winhttp_status,
                WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES, 0);
        if (previous == WINHTTP_INVALID_STATUS_CALLBACK) return false;
        std::lock_guard lock(state_->mutex);
        state_->self = state_;
        return true;
    }

    bool send(DWORD expected) {
        return step(expected, [&] {
            State& s = *state_;
            return WinHttpSendRequest(request_.get(), s.headers.c_str(), static_cast<DWORD>(s.headers.size()),
                                      s.body.empty() ? WINHTTP_NO_REQUEST_DATA : s.body.data(),
                                      static_cast<DWORD>(s.body.size()), static_cast<DWORD>(s.body.size()),
                                      reinterpret_cast<DWORD_PTR>(state_.get()));
        });
    }

    bool receive_response(DWORD expected) {
        return step(expected, [&] { return WinHttpReceiveResponse(request_.get(), nullptr); });
    }

    bool read_data(DWORD expected) {
        return step(expected, [&] { return WinHttpReadData(request_.get(), state_->buffer, read_step_bytes, nullptr); });
    }

    // The stop callback notifies under the state's own mutex, so a stop
    // cannot fall between the predicate's test and the wait.
    bool await_status() {
        const std::shared_ptr<State> state = state_;
        const qor::StopCallback wake(stop_, [state] {
            std::lock_guard lock(state->mutex);
            state->condition.notify_all();
        });
        std::unique_lock lock(state->mutex);
        state->condition.wait_until(lock, deadline_, [&] { return state->done || stop_.stop_requested(); });
        return state->done;
    }

private:
    template <class Start>
    bool step(DWORD expected, Start start) {
        if (stopped()) return false;
        {
            std::lock_guard lock(state_->mutex);
            state_->expected = expected;
            state_->done = false;
            state_->error = false;
            state_->byte_count = 0;
        }
        if (!start() && GetLastError() != ERROR_IO_PENDING) return false;
        await_status();
        std::lock_guard lock(state_->mutex);
        return state_->done && !state_->error && !stopped();
    }

    UniqueInternet request_;
    qor::StopToken stop_;
    std::shared_ptr<State> state_;
    Clock::time_point deadline_;
};

void CALLBACK on_winhttp_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD information_length) {
    auto* state = reinterpret_cast<AsyncRequest::State*>(context);
    if (state == nullptr) return;
    // Released after the mutex: it may be the last owner.
    std::shared_ptr<AsyncRequest::State> released;
    {
        std::lock_guard lock(state->mutex);
        if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
            released = std::move(state->self);
        } else if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR || status == state->expected) {
            state->error = status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR;
            state->byte_count = information_length;
            state->done = true;
            state->condition.notify_all();
        }
    }
}

ApiHosts built_in_api_hosts() {
    return ApiHosts{ascii_wide(built_in_server_host), ascii_wide(built_in_report_host), built_in_api_port};
}

Response call_api(std::wstring_view method, std::wstring_view path, std::string body, std::string_view session_cookie,
                  std::string_view csrf_token, std::string_view reporter_id, std::string_view bearer_token,
                  qor::StopToken stop) {
    return call_api(built_in_api_hosts(), method, path, std::move(body), session_cookie, csrf_token, reporter_id,
                    bearer_token, std::move(stop));
}

namespace {

// One call, from opening the WinHTTP session to the read answer; the
// handles close when it returns, in the order request, connection, session.
void perform(Response& response, const ApiHosts& hosts, std::wstring_view method, std::wstring_view path,
             std::string& body, std::string_view session_cookie, std::string_view csrf_token,
             std::string_view reporter_id, std::string_view bearer_token, const qor::StopToken& stop) {
    UniqueInternet session(WinHttpOpen(user_agent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!session) {
        const DWORD e = GetLastError();
        if (e != ERROR_INVALID_PARAMETER && e != ERROR_WINHTTP_INVALID_OPTION) return;
        session.reset(WinHttpOpen(user_agent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
        if (!session) return;
    }
    if (!WinHttpSetTimeouts(session.get(), phase_timeout_ms, phase_timeout_ms, phase_timeout_ms, phase_timeout_ms)) {
        return;
    }
    if (stop.stop_requested()) return;
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
        const DWORD e = GetLastError();
        if (e != ERROR_INVALID_PARAMETER && e != ERROR_WINHTTP_INVALID_OPTION) return;
        protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) return;
    }
    if (stop.stop_requested()) return;

    const std::wstring& host = bearer_token.empty() ? hosts.api_host : hosts.report_host;
    UniqueInternet connection(WinHttpConnect(session.get(), host.c_str(), hosts.port, 0));
    if (!connection) return;
    const std::wstring method_text(method);
    const std::wstring path_text(path);
    HINTERNET raw_request = WinHttpOpenRequest(connection.get(), method_text.c_str(), path_text.c_str(), nullptr,
                                               WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE);
    AsyncRequest request(raw_request, stop);
    AsyncRequest::State& state = request.state();
    state.body = std::move(body);
    if (raw_request == nullptr || stop.stop_requested()) return;
    if (!request.attach()) return;
    DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
    if (!WinHttpSetOption(raw_request, WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects) ||
        !WinHttpSetOption(raw_request, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled)) {
        return;
    }

    // Built by appending into one buffer sized up front, so no temporary or
    // reallocated copy of a token or cookie is left behind unwiped.
    std::wstring headers;
    headers.reserve(1024 + 2 * (bearer_token.size() + reporter_id.size() + session_cookie.size() + csrf_token.size()));
    auto append_secret = [&headers](std::string_view utf8) {
        std::wstring wide = utf8_to_utf16(utf8);
        headers += wide;
        wipe_wide(wide);
    };
    headers += L"Accept: application/json\r\nCache-Control: no-store\r\n";
    if (method == L"POST" && bearer_token.empty()) {
        headers += L"Content-Type: application/json\r\nOrigin: https://";
        headers += hosts.api_host;
        if (hosts.port != 443) headers += L":" + std::to_wstring(hosts.port);
        headers += L"\r\n";
    }
    if (!bearer_token.empty()) {
        headers += L"Content-Type: application/json\r\nAuthorization: Bearer ";
        append_secret(bearer_token);
        headers += L"\r\nX-VLN-Remote-Reporter: ";
        headers += utf8_to_utf16(reporter_id);
        headers += L"\r\n";
    }
    if (!session_cookie.empty()) {
        headers += L"Cookie: vln_session=";
        append_secret(session_cookie);
        headers += L"\r\n";
    }
    if (!csrf_token.empty()) {
        headers += L"X-CSRF-Token: ";
        append_secret(csrf_token);
        headers += L"\r\n";
    }
    state.headers = std::move(headers);
    wipe_wide(headers);

    if (!request.send(WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE)) return;
    if (!request.receive_response(WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE)) return;

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(raw_request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        return;
    }
    response.status = static_cast<int>(status);
    if (status != 200) return;

    wchar_t content_type[content_type_units] = {};
    size = sizeof content_type;
    if (!WinHttpQueryHeaders(raw_request, WINHTTP_QUERY_CONTENT_TYPE, WINHTTP_HEADER_NAME_BY_INDEX, content_type,
                             &size, WINHTTP_NO_HEADER_INDEX)) {
        return;
    }
    const std::wstring_view type(content_type, size / sizeof(wchar_t));
    const std::wstring_view json_type = L"application/json";
    if (!(type == json_type || (type.size() >= 17 && type.substr(0, 17) == L"application/json;"))) return;

    std::wstring cookie(cookie_units, L'\0');
    for (DWORD index = 0;;) {
        size = cookie_units * sizeof(wchar_t);
        if (!WinHttpQueryHeaders(raw_request, WINHTTP_QUERY_SET_COOKIE, WINHTTP_HEADER_NAME_BY_INDEX, cookie.data(),
                                 &size, &index)) {
            const DWORD e = GetLastError();
            secure_wipe(cookie.data(), cookie.size() * sizeof(wchar_t));
            if (e == header_not_found) break;
            return;
        }
        response.cookies.emplace_back(cookie.data(), size / sizeof(wchar_t));
        secure_wipe(cookie.data(), cookie.size() * sizeof(wchar_t));
        if (response.cookies.size() > max_cookies) return;
    }

    // One allocation for the whole body: growing would leave copies of its
    // first part in freed memory.
    response.body.reserve(max_body_bytes);
    for (;;) {
        if (!request.read_data(WINHTTP_CALLBACK_STATUS_READ_COMPLETE)) return;
        DWORD count = 0;
        {
            std::lock_guard lock(state.mutex);
            count = state.byte_count;
            if (count == 0) {
                response.complete = true;
                return;
            }
            if (count > read_step_bytes || response.body.size() + count > max_body_bytes) return;
            response.body.append(reinterpret_cast<const char*>(state.buffer), count);
            secure_wipe(state.buffer, count);
        }
    }
}

}  // namespace

Response call_api(const ApiHosts& hosts, std::wstring_view method, std::wstring_view path, std::string body,
                  std::string_view session_cookie, std::string_view csrf_token, std::string_view reporter_id,
                  std::string_view bearer_token, qor::StopToken stop) {
    Response response;
    if (!stop.stop_requested()) {
        perform(response, hosts, method, path, body, session_cookie, csrf_token, reporter_id, bearer_token, stop);
    }
    wipe_string(body);
    if (!response.complete) {
        // An incomplete answer is never used; its bytes need not wait for the
        // caller to drop it.
        wipe_string(response.body);
    }
    return response;
}

Json fetch_cafe_grades(const std::vector<std::string>& ids, qor::StopToken stop) {
    return fetch_cafe_grades(built_in_api_hosts(), ids, std::move(stop));
}

Json fetch_cafe_grades(const ApiHosts& hosts, const std::vector<std::string>& ids, qor::StopToken stop) {
    if (ids.empty() || ids.size() > 100) return Json();
    Json::Elements list;
    for (const std::string& id : ids) {
        if (!is_lower_uuid(id)) return Json();
        list.emplace_back(id);
    }
    const std::string body = Json{{"ids", Json(std::move(list))}}.dump();
    const Response response = call_api(hosts, L"POST", grades_path, body, "", "", "", "", stop);
    if (!response.complete || response.status != 200 || stop.stop_requested()) return Json();
    return Json::parse(response.body);
}

}  // namespace qor::vln
