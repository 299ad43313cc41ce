// WinHTTP runs the status callback on its own threads. The waiting thread and
// the callback meet in a CallbackContext under its mutex; the context holds
// the read buffer, so it lives until both the fetch and WinHTTP (at the
// request handle's closing) have let go of it: a read still pending when the
// fetch gives up writes into live memory.
#include "files/published_manifest_fetch_win.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <new>

#include "files/published_manifest_cache.h"
#include "foundation/unique_handle.h"

namespace qor::direct::files::official229 {
namespace {

constexpr wchar_t kUserAgent[] = L"VLN-PublishedOrigin229/1";
constexpr int kStepTimeoutMs = 500;  // name resolution, connection, sending, receiving
constexpr DWORD kWaitSliceMs = 25;
constexpr DWORD kReadStepBytes = 4096;
constexpr DWORD kCancelledError = ERROR_WINHTTP_OPERATION_CANCELLED;

std::atomic<int> g_live_contexts{0};

inline void close_internet(HINTERNET h) noexcept { ::WinHttpCloseHandle(h); }
using UniqueInternet = qor::UniqueHandle<HINTERNET, close_internet>;

struct CallbackContext {
    std::atomic<int> references{1};  // the fetch's
    std::atomic<bool> callback_armed{false};
    qor::UniqueKernelHandle event;
    std::mutex mutex;
    DWORD awaited = 0;
    DWORD error = 0;
    DWORD result = 0;
    bool done = false;
    std::array<char, kReadStepBytes> buffer{};
};

// A context counted among the live ones; none when four already live.
CallbackContext* make_context() noexcept {
    int live = g_live_contexts.load();
    do {
        if (live >= max_live_fetch_contexts) return nullptr;
    } while (!g_live_contexts.compare_exchange_weak(live, live + 1));
    auto* context = new (std::nothrow) CallbackContext();
    if (context) context->event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!context || !context->event) {
        delete context;
        g_live_contexts.fetch_sub(1);
        return nullptr;
    }
    return context;
}

void release_context(CallbackContext* context) noexcept {
    if (context->references.fetch_sub(1) != 1) return;
    delete context;
    g_live_contexts.fetch_sub(1);
}

void CALLBACK winhttp_status_callback(HINTERNET, DWORD_PTR context_value, DWORD status, LPVOID info, DWORD length) {
    auto* context = reinterpret_cast<CallbackContext*>(context_value);
    if (!context) return;
    if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
        if (context->callback_armed.exchange(false)) release_context(context);
        return;
    }
    std::lock_guard<std::mutex> lock(context->mutex);
    if (status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR || status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE) {
        context->error = kCancelledError;
    } else if (status == context->awaited) {
        if (status == WINHTTP_CALLBACK_STATUS_READ_COMPLETE) {
            context->result = length;
        } else if (status == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE && info && length >= sizeof(DWORD)) {
            context->result = *static_cast<const DWORD*>(info);
        } else {
            context->result = 0;
        }
    } else {
        return;
    }
    context->done = true;
    SetEvent(context->event.get());
}

// One fetch: its handles, closed request first, and its reference to the
// context.
class FetchRequest {
public:
    FetchRequest(const std::atomic<bool>& cancelled, std::uint64_t deadline) : cancelled_(cancelled), deadline_(deadline) {}
    ~FetchRequest() {
        request_.reset();
        connection_.reset();
        session_.reset();
        if (context_) release_context(context_);
    }
    FetchRequest(const FetchRequest&) = delete;
    FetchRequest& operator=(const FetchRequest&) = delete;

    bool alive() const { return !cancelled_.load() && GetTickCount64() < deadline_; }
    HINTERNET request() const { return request_.get(); }
    CallbackContext& context() { return *context_; }

    // Sent and its response headers arrived.
    bool fetch_manifest(const PublishedEndpoint& endpoint) {
        if (!alive()) return false;
        context_ = make_context();
        if (!context_) return false;
        session_.reset(WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
        if (!session_ || !alive()) return false;
        DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
        if (!WinHttpSetOption(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols) ||
            !WinHttpSetTimeouts(session_.get(), kStepTimeoutMs, kStepTimeoutMs, kStepTimeoutMs, kStepTimeoutMs) ||
            !alive()) {
            return false;
        }
        const std::wstring host(endpoint.host);
        connection_.reset(WinHttpConnect(session_.get(), host.c_str(), endpoint.port, 0));
        if (!connection_ || !alive()) return false;
        const std::wstring path(endpoint.path);
        request_.reset(WinHttpOpenRequest(connection_.get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
        if (!request_ || !alive()) return false;
        DWORD_PTR value = reinterpret_cast<DWORD_PTR>(context_);
        if (!WinHttpSetOption(request_.get(), WINHTTP_OPTION_CONTEXT_VALUE, &value, sizeof value)) return false;
        context_->references.fetch_add(1);
        context_->callback_armed.store(true);
        const auto previous = WinHttpSetStatusCallback(
            request_.get(), winhttp_status_callback,
            WINHTTP_CALLBACK_FLAG_SENDREQUEST_COMPLETE | WINHTTP_CALLBACK_FLAG_HEADERS_AVAILABLE |
                WINHTTP_CALLBACK_FLAG_DATA_AVAILABLE | WINHTTP_CALLBACK_FLAG_READ_COMPLETE |
                WINHTTP_CALLBACK_FLAG_REQUEST_ERROR |
                WINHTTP_CALLBACK_FLAG_SECURE_FAILURE |
                WINHTTP_CALLBACK_FLAG_HANDLES,
            0);
        if (previous == WINHTTP_INVALID_STATUS_CALLBACK) {
            if (context_->callback_armed.exchange(false)) release_context(context_);
            return false;
        }
        if (!alive()) return false;
        DWORD redirects = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
        DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
        if (!WinHttpSetOption(request_.get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirects, sizeof redirects) ||
            !WinHttpSetOption(request_.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled) ||
            !WinHttpSetOption(request_.get(), WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon) || !alive()) {
            return false;
        }
        arm(WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE);
        if (!started(WinHttpSendRequest(request_.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                                        value)) ||
            !wait()) {
            return false;
        }
        arm(WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE);
        return started(WinHttpReceiveResponse(request_.get(), nullptr)) && wait();
    }

    void arm(DWORD awaited) {
        std::lock_guard<std::mutex> lock(context_->mutex);
        context_->awaited = awaited;
        context_->error = 0;
        context_->result = 0;
        context_->done = false;
        ResetEvent(context_->event.get());
    }

    // A call that completes through the callback: TRUE, or FALSE with
    // ERROR_IO_PENDING.
    bool started(BOOL ok) const {
        if (!ok && GetLastError() != ERROR_IO_PENDING) return false;
        return alive();
    }

    // The armed completion, in slices of at most 25 ms so that a cancel is
    // noticed at once.
    bool wait() {
        for (;;) {
            if (!alive()) return false;
            const std::uint64_t left = deadline_ - GetTickCount64();
            const DWORD slice = static_cast<DWORD>(std::min<std::uint64_t>(kWaitSliceMs, left));
            if (WaitForSingleObject(context_->event.get(), slice) == WAIT_OBJECT_0) {
                std::lock_guard<std::mutex> lock(context_->mutex);
                return context_->done && context_->error == 0 && alive();
            }
        }
    }

private:
    const std::atomic<bool>& cancelled_;
    const std::uint64_t deadline_;
    UniqueInternet session_;
    UniqueInternet connection_;
    UniqueInternet request_;
    CallbackContext* context_ = nullptr;
};

std::optional<std::string> read_body(FetchRequest& fetch) {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(fetch.request(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) ||
        status != 200) {
        return std::nullopt;
    }
    std::optional<std::size_t> announced;
    DWORD length = 0;
    size = sizeof length;
    if (WinHttpQueryHeaders(fetch.request(), WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &length, &size, WINHTTP_NO_HEADER_INDEX)) {
        if (length > max_published_bytes) return std::nullopt;
        announced = length;
    } else if (GetLastError() != ERROR_WINHTTP_HEADER_NOT_FOUND) {
        return std::nullopt;
    }
    std::string body;
    body.reserve(announced.value_or(1024));
    for (;;) {
        if (!fetch.alive()) return std::nullopt;
        // A read may complete only once all it asked for arrived (Wine's
        // does), so it asks for no more than has arrived: a body that
        // trickles in still ends at the deadline.
        CallbackContext& context = fetch.context();
        fetch.arm(WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE);
        if (!fetch.started(WinHttpQueryDataAvailable(fetch.request(), nullptr)) || !fetch.wait()) return std::nullopt;
        DWORD available = 0;
        {
            std::lock_guard<std::mutex> lock(context.mutex);
            available = context.result;
        }
        if (available == 0) break;  // the end of the body
        // One byte more than the limit allows shows an oversized body.
        const DWORD ask = static_cast<DWORD>(
            std::min<std::size_t>({kReadStepBytes, max_published_bytes + 1 - body.size(), available}));
        fetch.arm(WINHTTP_CALLBACK_STATUS_READ_COMPLETE);
        if (!fetch.started(WinHttpReadData(fetch.request(), context.buffer.data(), ask, nullptr)) || !fetch.wait()) {
            return std::nullopt;
        }
        DWORD got = 0;
        {
            std::lock_guard<std::mutex> lock(context.mutex);
            got = context.result;
        }
        if (got > ask) return std::nullopt;
        if (got == 0) break;
        if (body.size() + got > max_published_bytes) return std::nullopt;
        body.append(context.buffer.data(), got);
    }
    if ((announced && body.size() != *announced) || !fetch.alive()) return std::nullopt;
    return body;
}

}  // namespace

std::optional<std::string> read_published_manifest(const PublishedEndpoint& endpoint,
                                                   const std::atomic<bool>& cancelled) {
    try {
        const std::uint64_t start = GetTickCount64();
        if (start > UINT64_MAX - published_fetch_deadline_ms) return std::nullopt;
        FetchRequest fetch(cancelled, start + published_fetch_deadline_ms);
        if (!fetch.fetch_manifest(endpoint) || !fetch.alive()) return std::nullopt;
        return read_body(fetch);
    } catch (const std::exception&) {
        return std::nullopt;  // no memory for the body
    }
}

int live_fetch_contexts() { return g_live_contexts.load(); }

}  // namespace qor::direct::files::official229
