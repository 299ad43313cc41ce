// What the window self-tests share: the test registration, the sample
// operator list, the snapshot writer and a few facts about the host.
#include <windows.h>

#include <filesystem>
#include <mutex>

#include "host/host_app.h"
#include "screen/gdi_surface_win.h"
#include "selftest/snapshot_bitmap.h"
#include "selftest/window_self_tests.h"
#include "ui/operator_list_win.h"

namespace selftest {
namespace {

constexpr const char* kSampleNames[] = {"김민준", "이서연", "박도윤", "최지우", "정하준", "강서윤", "조시우", "윤지민"};

// A sentence far wider than a card: the card must cut it, not grow.
constexpr const char kLongSampleName[] = "이름이 아주 긴 상담원도 버튼 밖으로 넘치지 않습니다";

struct ChildPrint {
    HWND parent;
    HDC target;
};

// Copies each visible direct child into the snapshot at its place, as the
// child paints itself for WM_PRINT on a white ground.
BOOL CALLBACK print_child_into_bitmap(HWND child, LPARAM param) {
    const auto& print = *reinterpret_cast<const ChildPrint*>(param);
    if (GetParent(child) != print.parent || !(GetWindowLongPtrW(child, GWL_STYLE) & WS_VISIBLE)) return TRUE;
    RECT r{};
    if (!GetWindowRect(child, &r)) return TRUE;
    MapWindowPoints(nullptr, print.parent, reinterpret_cast<POINT*>(&r), 2);
    const int w = r.right - r.left;
    const int h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return TRUE;
    HDC memory = CreateCompatibleDC(print.target);
    if (!memory) return TRUE;
    HBITMAP bitmap = CreateCompatibleBitmap(print.target, w, h);
    if (bitmap) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        RECT all{0, 0, w, h};
        FillRect(memory, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        SendMessageW(child, WM_PRINT, reinterpret_cast<WPARAM>(memory),
                     PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND | PRF_CHILDREN);
        BitBlt(print.target, r.left, r.top, w, h, memory, 0, 0, SRCCOPY);
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    return TRUE;
}

bool write_all(HANDLE file, const void* data, DWORD size) {
    DWORD written = 0;
    return WriteFile(file, data, size, &written, nullptr) && written == size;
}

bool is_absolute_bmp_path(const std::filesystem::path& path) {
    std::wstring extension = path.extension().wstring();
    return path.is_absolute() && extension == L".bmp";
}

}  // namespace

const char* sample_name(std::size_t i) { return kSampleNames[i % 8]; }

qor::Json fixture_operator(std::string id, std::string name, std::string username, std::string state) {
    return qor::Json{{"id", std::move(id)}, {"name", std::move(name)}, {"username", std::move(username)},
                     {"state", std::move(state)}};
}

qor::Json fixture_operator_list(qor::Json::Elements operators, int max_operators) {
    qor::Json list{{"maxSessions", 20}, {"operators", qor::Json(std::move(operators))}};
    if (max_operators > 0) list["maxOperators"] = max_operators;
    return list;
}

std::uint64_t accept_registration_for_test(HostApp& app) {
    if (!app.self_test) return 0;
    const std::uint64_t generation = app.connection_gate.begin_generation();
    {
        std::lock_guard lock(app.binding_mutex);
        if (!app.connection_gate.reset_registration_and_binding(generation, app.binding) ||
            !app.connection_gate.record_register_sent(generation, true) ||
            !app.connection_gate.mark_registered(generation)) {
            return 0;
        }
        std::lock_guard registration(app.registration_mutex);
        app.registration_generation = generation;
    }
    app.registered = true;
    return generation;
}

void load_operator_fixture(HostApp& app) {
    qor::Json::Elements operators;
    for (int i = 0; i < 16; ++i) {
        const char* state = i % 7 == 3 ? "busy" : i % 9 == 4 ? "away" : "available";
        qor::Json entry = fixture_operator("synthetic-" + std::to_string(i + 1), i == 5 ? kLongSampleName : sample_name(i),
                                           "fixture" + std::to_string(i + 1), state);
        entry["waiting"] = 0;
        operators.push_back(std::move(entry));
    }
    app.clear_support_binding();
    app.registered = true;
    app.apply_operator_list(fixture_operator_list(std::move(operators)));
    app.operator_list.select(0);
    app.refresh_status_texts();
    set_window_text(app.pc_number_label, L"123-456");
    set_window_text(app.status_label, L"온라인 · 지원 가능한 상담원을 클릭한 뒤 확인해 주세요.");
}

DirectPathSessionFixture::DirectPathSessionFixture(HostApp& app, const char* session, std::uint64_t generation)
    : app_(app) {
    // The host matches a direct-path event's "boundSession" against the
    // session its file and direct paths were started for.
    app_.direct_session_id = session;
    app_.file_session_id = session;
    app_.direct_generation = generation;
    app_.session_live = true;
}

void DirectPathSessionFixture::end() {
    app_.session_live = false;
    app_.direct_session_id.clear();
    app_.file_session_id.clear();
    app_.route = qor::direct::Path::relay;
}

bool save_window_bitmap(HostApp& app, std::wstring_view path_text) {
    const std::filesystem::path path(path_text);
    if (!app.self_test || !is_absolute_bmp_path(path)) return false;
    // A failed query other than "not found" throws "exists".
    if (std::filesystem::exists(path)) return false;
    RECT client{};
    if (!app.main_window || !GetClientRect(app.main_window, &client)) return false;
    const auto header = snapshot_bitmap_header(client.right - client.left, client.bottom - client.top);
    if (!header) return false;
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;

    qor::DibSurface surface;
    {
        const qor::WindowDc screen(nullptr);
        if (!surface.create(screen.get(), width, height) || !surface.select()) return false;
    }
    app.paint_main_window(surface.dc());
    ChildPrint print{app.main_window, surface.dc()};
    EnumChildWindows(app.main_window, &print_child_into_bitmap, reinterpret_cast<LPARAM>(&print));
    GdiFlush();
    bool ok = false;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        const DWORD pixel_bytes = static_cast<DWORD>(width) * static_cast<DWORD>(height) * 4;
        ok = write_all(file, header->data(), snapshot_header_bytes) && write_all(file, surface.bits(), pixel_bytes) &&
             FlushFileBuffers(file);
        CloseHandle(file);
    }
    return ok;
}

bool operator_pending(HostApp& app) {
    std::lock_guard lock(app.binding_mutex);
    return !app.binding.operatorId.empty();
}

bool screen_worker_running(HostApp& app) { return app.screen_thread.joinable(); }

bool no_network_machinery(HostApp& app) {
    return !app.server_connection() && !app.current_peer() && !app.file_transfer && !app.network_thread.joinable() &&
           !screen_worker_running(app) && !app.keepalive_thread.joinable() && !app.watchdog_thread.joinable();
}

RECT client_rect_of(HostApp& app, HWND child) {
    RECT r{};
    if (child && GetWindowRect(child, &r)) MapWindowPoints(nullptr, app.main_window, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

bool shown_in_parent(HWND window) { return window && (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0; }

void click_card(HostApp& app, int index) {
    SendMessageW(app.main_window, WM_COMMAND, MAKEWPARAM(command_id::first_card + index, BN_CLICKED),
                 reinterpret_cast<LPARAM>(app.card_windows[static_cast<std::size_t>(index)]));
}

}  // namespace selftest
