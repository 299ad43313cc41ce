#include "uac/desktop_worker.h"

#include <objbase.h>

#include <exception>
#include <stdexcept>
#include <thread>

#include "foundation/unique_handle.h"
#include "foundation/utilities.h"
#include "screen/capture_win.h"
#include "screen/monitors_win.h"
#include "uac/broker_arguments.h"
#include "uac/broker_pipe.h"
#include "reboot/resume_channel.h"
#include "uac/installation.h"
#include "foundation/ascii_case.h"

namespace qor::uac {
namespace {

constexpr ACCESS_MASK kDesktopAccess = DESKTOP_READOBJECTS | DESKTOP_WRITEOBJECTS | DESKTOP_SWITCHDESKTOP;
constexpr char kKeysRelease[] = R"({"monitorIndex":0,"payload":{"kind":"keys.release"},"type":"input"})";

struct CloseDesktopHandle {
    static void close(HDESK desktop) noexcept { CloseDesktop(desktop); }
};
using UniqueDesktop = UniqueHandle<HDESK, CloseDesktopHandle::close>;

Json failure_reply(const char* message, const Failure& failure) { return make_failure_response(message, failure); }

// The server of the worker pipe is this edition's genuine broker service or
// this run's genuine reboot-resume service, LocalSystem in session 0,
// running the expected image. Its handle is opened once and kept: the
// process the checks were made on is the one the request loop watches (a
// process id opened a second time may name another process by then).
UniqueKernelHandle verified_broker(HANDLE pipe, BrokerSeams& seams) {
    std::uint32_t pid = 0;
    std::uint32_t session = 1;
    std::uint32_t error = 0;
    if (!seams.trust.processes.pipe_server(pipe, pid, session, error) || session != 0) return {};
    UniqueKernelHandle server(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!server || !is_local_system_process(server.get(), seams.trust)) return {};
    if (!runs_expected_host_image(server.get())) return {};
    if (!seams.trust.services.broker_service_installed() &&
        !host::reboot::verify_resume_service_process(server.get(), pid, seams.trust)) {
        return {};
    }
    return server;
}

Json capture(const Json& request, DesktopKind kind, const char* desktop_text, std::wstring_view desktop,
             const DesktopContext& context) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) throw std::runtime_error("Windows 이미지 처리기 초기화 실패");
    struct Uninitialize {
        ~Uninitialize() { CoUninitialize(); }
    } uninitialize;
    const EncodedImage image = capture_monitor_jpeg(
        request.get("monitorIndex").int_or(0), request.get("width").int_or(0), request.get("height").int_or(0),
        static_cast<float>(request.get("quality").number_or(0)), rdp_pointer_requested(request, kind));
    Failure failure{"worker_failed", 0};
    if (!input_desktop_unchanged(desktop, context, &failure)) {
        return failure_reply("Windows 화면이 전환되어 다시 확인 중입니다.", failure);
    }
    const std::string bytes(image.bytes.begin(), image.bytes.end());
    return Json{{"ok", true},
                {"desktop", desktop_text},
                {"jpegBase64", base64_encode(bytes)},
                {"originalWidth", image.original_width},
                {"originalHeight", image.original_height},
                {"frameWidth", image.frame_width},
                {"frameHeight", image.frame_height},
                {"monitorIndex", image.monitor_index},
                {"bounds", Json{{"left", image.monitor_rect.left},
                                {"top", image.monitor_rect.top},
                                {"width", image.original_width},
                                {"height", image.original_height}}},
                {"reason", "ok"},
                {"win32Error", 0}};
}

Json prepare_secure_attention(const Json& request, DesktopKind kind, std::wstring_view desktop,
                              const DesktopContext& context) {
    if (request.get("operation").string_or("") != "send" || kind != DesktopKind::normal ||
        request.get("expectedDesktop").string_or("") != "normal") {
        throw Failure{"expected_desktop_mismatch", 5};
    }
    const std::vector<MonitorEntry> monitors = list_monitors();
    const int index = request.get("monitorIndex").int_or(0);
    if (index < 0 || index >= static_cast<int>(monitors.size())) throw Failure{"monitor_unavailable", 1168};
    const ScreenRect& rect = monitors[static_cast<std::size_t>(index)].rect;
    const Json& bounds = request.get("expectedBounds");
    if (bounds.get("left").number_or(-1e18) != rect.left || bounds.get("top").number_or(-1e18) != rect.top ||
        bounds.get("width").number_or(-1) != static_cast<double>(rect.width()) ||
        bounds.get("height").number_or(-1) != static_cast<double>(rect.height())) {
        throw Failure{"expected_desktop_mismatch", 13};
    }
    Failure failure{"worker_failed", 0};
    if (!input_desktop_unchanged(desktop, context, &failure)) throw failure;
    return Json{{"ok", true}, {"desktop", "normal"}, {"prepared230", true}, {"reason", "ok"}, {"win32Error", 0}};
}

// One request with its thread record: the reply is always stored.
struct RequestThread {
    const Json& request;
    WorkerState& state;
    const DesktopContext& context;
    HDESK desktop = nullptr;
    Json reply;
};

void desktop_request_thread(RequestThread& record) {
    try {
        record.reply = desktop_request(record.request, record.state, record.context, record.desktop);
    } catch (const std::exception& error) {
        record.reply = make_failure_response(error.what(), "worker_failed", 0);
    } catch (...) {
        record.reply = make_failure_response("관리자 화면 요청 처리 실패", "worker_failed", 0);
    }
}

// The answer's frame text, serialised once: the text that is measured is the
// text that is sent. An answer above the frame limit becomes the failure.
std::string envelope_answer_text(double id, Json result) {
    std::string text = Json{{"id", id}, {"result", std::move(result)}}.dump();
    if (text.size() > kMaxFrameBytes) {
        text = Json{{"id", id},
                    {"result", make_failure_response("관리자 화면 전송 크기가 제한을 초과했습니다.", "worker_failed", 0)}}
                   .dump();
    }
    return text;
}

}  // namespace

std::wstring desktop_name(HDESK desktop, Failure* failure) {
    wchar_t name[256] = {};
    DWORD needed = 0;
    if (!GetUserObjectInformationW(desktop, UOI_NAME, name, sizeof name, &needed)) {
        set_failure(failure, "desktop_name_failed", GetLastError());
        return {};
    }
    name[255] = L'\0';
    if (name[0] == L'\0') {
        set_failure(failure, "desktop_name_failed", kErrorInvalidData);
        return {};
    }
    return name;
}

DesktopKind classify_desktop(std::wstring_view name, const DesktopContext& context, Failure* failure) {
    if (!session_usable(context.session, failure, context.seams.trust)) return DesktopKind::blocked;
    if (qor::equal_ignoring_ascii_case(name, L"Default")) return DesktopKind::normal;
    if (qor::same_windows_name(name, L"Winlogon") && context.seams.desktop.consent_prompt_running(context.session)) {
        return DesktopKind::uac;
    }
    set_failure(failure, "desktop_not_allowed", 0);
    return DesktopKind::blocked;
}

bool input_desktop_unchanged(std::wstring_view expected, const DesktopContext& context, Failure* failure) {
    UniqueDesktop desktop(OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS));
    if (!desktop) return set_failure(failure, "desktop_open_failed", GetLastError());
    const std::wstring name = desktop_name(desktop.get(), failure);
    desktop.reset();
    if (name.empty()) return false;
    if (!qor::same_windows_name(name, expected)) return set_failure(failure, "desktop_changed", 0);
    if (classify_desktop(name, context, failure) == DesktopKind::blocked) return false;
    if (qor::same_windows_name(name, L"Winlogon") && !context.seams.desktop.consent_window_in_foreground(context.session)) {
        return set_failure(failure, "consent_not_foreground", 0);
    }
    return true;
}

bool rdp_pointer_requested(const Json& request, DesktopKind kind) {
    return kind == DesktopKind::normal && request.get("type").string_or("") == "capture" && validate_request(request) &&
           request.get("rdpPointer").is_bool() && request.get("rdpPointer").bool_or(false);
}

Json desktop_request(const Json& request, WorkerState& state, const DesktopContext& context, HDESK& desktop) {
    const std::string type = request.get("type").string_or("");
    desktop = OpenInputDesktop(0, FALSE, kDesktopAccess | (type == "input" ? DESKTOP_JOURNALPLAYBACK : 0));
    if (!desktop) {
        return make_failure_response("Windows 관리자 승인 또는 잠금 상태를 확인할 수 없습니다.", "desktop_open_failed",
                                     GetLastError());
    }
    Failure failure{"worker_failed", 0};
    const std::wstring name = desktop_name(desktop, &failure);
    if (name.empty()) return failure_reply("Windows 입력 화면 이름을 확인할 수 없습니다.", failure);
    const DesktopKind kind = classify_desktop(name, context, &failure);
    if (kind == DesktopKind::blocked) return failure_reply("잠금·로그인 화면은 원격으로 제어하지 않습니다.", failure);
    if (!SetThreadDesktop(desktop)) {
        return make_failure_response("Windows 입력 화면에 연결할 수 없습니다.", "desktop_bind_failed", GetLastError());
    }
    const char* desktop_text = kind == DesktopKind::uac ? "uac" : "normal";
    try {
        if (!input_desktop_unchanged(name, context, &failure)) throw failure;
        // Keys held on another desktop are forgotten, not released here.
        if (!state.desktop.empty() && state.desktop != name) {
            state.key_down.fill(false);
            state.key_extended.fill(false);
            state.button_down.fill(false);
        }
        state.desktop = name;
        if (type == "secure.attention230") return prepare_secure_attention(request, kind, name, context);
        if (type == "capture") return capture(request, kind, desktop_text, name, context);
        return run_input_request(request, state, context, name, desktop_text);
    } catch (const Failure& thrown) {
        return failure_reply("Windows 입력 화면 상태를 다시 확인해 주세요.", thrown);
    } catch (const std::exception& error) {
        return make_failure_response(error.what(), type == "capture" ? "capture_failed" : "worker_failed", 0);
    }
}

Json run_desktop_request(const Json& request, WorkerState& state, const DesktopContext& context) {
    RequestThread record{request, state, context};
    // Only this thread is bound to the input desktop; it is joined before
    // the next frame is read.
    std::thread thread(desktop_request_thread, std::ref(record));
    thread.join();
    if (record.desktop) CloseDesktop(record.desktop);
    return std::move(record.reply);
}

bool consent_prompt_in_current_session(DesktopProbe& probe) {
    DWORD session = 0;
    return ProcessIdToSessionId(GetCurrentProcessId(), &session) && session != 0 &&
           probe.consent_prompt_running(session);
}

std::uint32_t run_worker(std::wstring_view worker_pipe_name, BrokerSeams& seams) {
    DWORD session = 0;
    if (!is_expected_host_image(seams.trust) || !is_local_system_process(GetCurrentProcess(), seams.trust) ||
        !ProcessIdToSessionId(GetCurrentProcessId(), &session) || session == 0) {
        return ERROR_ACCESS_DENIED;
    }
    if (!worker_pipe_name_ok(worker_pipe_name)) return ERROR_ACCESS_DENIED;
    enable_dpi_awareness();
    std::uint32_t error = 0;
    const UniqueKernelHandle pipe = open_pipe_client(worker_pipe_name, &error);
    if (!pipe) return error;
    const UniqueKernelHandle server = verified_broker(pipe.get(), seams);
    if (!server) return ERROR_ACCESS_DENIED;

    WorkerState state;
    const DesktopContext context{session, seams};
    for (;;) {
        std::string text;
        if (!read_frame(pipe.get(), kMaxRequestBytes, nullptr, server.get(), INFINITE, kFrameTimeoutMs, text, nullptr)) {
            break;
        }
        double id = 0;
        Json result;
        try {
            const Json envelope = Json::parse(text);
            const Json& id_value = envelope.get("id");
            id = id_value.is_number() ? static_cast<double>(id_value.int_or(0)) : 0;
            const Json& request = envelope.get("request");
            result = id > 0 && validate_request(request)
                         ? run_desktop_request(request, state, context)
                         : make_failure_response("지원하지 않는 관리자 요청입니다.", "invalid_request", kErrorInvalidData);
        } catch (const std::exception& failure) {
            result = make_failure_response(failure.what(), "invalid_request", kErrorInvalidData);
        }
        if (!write_frame(pipe.get(), envelope_answer_text(id, std::move(result)), nullptr, server.get(),
                         kFrameTimeoutMs, nullptr)) {
            break;
        }
    }
    // The last release is guarded like every request: a request thread that
    // cannot be started here leaves the keys to the desktop and the worker
    // still ends as it should, instead of an exception leaving its main.
    try {
        run_desktop_request(Json::parse(kKeysRelease), state, context);
    } catch (const std::exception&) {
    }
    return 0;
}

}  // namespace qor::uac
