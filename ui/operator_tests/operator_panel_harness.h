// A main window of the tests' own with the operator picker's controls laid
// out as the host's window has them, a HostApp and its OperatorPanel, and a
// server link registered at the development support server that hands
// "host.operators" to the window as the network worker would. A second
// connection scripts the server (dev.* messages).
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/connection.h"
#include "foundation/json.h"
#include "foundation/unique_handle.h"
#include "host/host_app.h"
#include "ui/operator_list_win.h"

namespace operator_tests {

qor::ServerEndpoint dev_server_endpoint();

// The control connection to the development server: one request, one reply.
class DevControl {
public:
    DevControl();
    // Sends `message` and returns the first reply of `reply_type`.
    qor::Json call(const qor::Json& message, const std::string& reply_type = "dev.operators.done");
    qor::Json set_roster(const qor::Json& roster) {
        qor::Json m = roster;
        m["type"] = qor::Json("dev.operators.set");
        return call(m);
    }
    void grades_mode(const std::string& mode, int delay_ms = 0);
    // The host.request messages the server received from one device.
    std::vector<qor::Json> host_requests(const std::string& device_id);
    int grade_calls();

private:
    std::shared_ptr<qor::Connection> connection_;
};

class Harness {
public:
    Harness();
    ~Harness();

    // Connects, registers with a fresh device id, applies the registration's
    // limits and asks for the list, as the host does after "host.registered".
    void register_host();
    // Serves the message loop until `done` or the time-out; true when done.
    bool pump_until(const std::function<bool()>& done, int timeout_ms = 5000);
    void pump_for(int ms);

    std::wstring text_of(HWND window) const;
    HWND card(int i) const { return app->card_windows[static_cast<std::size_t>(i)]; }
    std::string card_operator_name(int i) const;
    // The operators of the base order, by id.
    std::vector<std::string> base_ids() const;
    // Writes the window's pixels as a 24-bit BMP; false on failure.
    bool save_screenshot(const std::wstring& path) const;

    std::unique_ptr<HostApp> app;
    std::unique_ptr<OperatorPanel> panel;
    HWND window = nullptr;
    std::string device_id;
    std::uint64_t generation = 0;

private:
    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void on_event(std::unique_ptr<UiEvent> event);
    void create_controls();
    void read_server(std::shared_ptr<qor::Connection> connection, std::uint64_t generation);

    std::vector<qor::UniqueFont> fonts_;
    std::shared_ptr<qor::Connection> connection_;
    std::thread reader_;
};

// Finds the message box that the UI thread shows (class "#32770"), waiting up
// to timeout_ms; null when none appears.
HWND wait_for_message_box(DWORD ui_thread, int timeout_ms);
// The texts of a window's children.
std::vector<std::wstring> child_texts(HWND window);

// Loads the NanumSquare fonts (VLN_TEST_FONTS) for this process.
void load_test_fonts();

std::string env(const char* name);

}  // namespace operator_tests
