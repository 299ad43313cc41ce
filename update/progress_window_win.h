// The update's progress window: a small window that cannot be closed by the
// user, on a thread of its own so the update may block on the network, pipes
// and processes while the window stays responsive. The update talks to it
// only through post() and set_target_version().
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "update/progress_view.h"

namespace vlupdate::core220 {

inline constexpr UINT kProgressRefreshMessage = WM_APP + 78;
inline constexpr UINT kProgressDestroyMessage = WM_APP + 79;
inline constexpr wchar_t kProgressWindowClass[] = L"VelnorRemoteSupportUpdate220";
inline constexpr wchar_t kProgressWindowTitle[] = L"벨노르 · 자동 업데이트";

class ProgressWindow {
public:
    // Starts the window thread and returns once the window exists (it is
    // shown right after) or the thread gave up (then posts are kept and shown
    // nowhere).
    static std::unique_ptr<ProgressWindow> open(const std::wstring& current_version, const std::wstring& title);
    // Destroys the window and joins its thread (from the window thread itself:
    // the standard resource-deadlock error).
    static void close(std::unique_ptr<ProgressWindow>& window);
    ~ProgressWindow();

    void post(std::uint32_t stage, std::wstring detail, std::uint64_t received, std::uint64_t total);
    void set_target_version(const std::wstring& version);

    // The top-level window (null when none exists), for tests that read it.
    HWND window() const;

    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

private:
    ProgressWindow(std::wstring current_version, std::wstring title);
    void run() noexcept;
    void create_window();
    void refresh();
    void release_resources() noexcept;
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

    mutable std::mutex mutex_;
    std::condition_variable ready_changed_;
    ProgressState state_;
    bool ready_ = false;
    bool close_requested_ = false;
    HWND window_ = nullptr;
    std::atomic<bool> refresh_pending_{false};

    const std::wstring current_version_;
    const std::wstring title_;
    // Used by the window thread only.
    HWND versions_line_ = nullptr;
    HWND stage_line_ = nullptr;
    HWND bar_ = nullptr;
    HWND detail_line_ = nullptr;
    HFONT title_font_ = nullptr;
    HFONT normal_font_ = nullptr;
    HBRUSH brush_ = nullptr;
    int dpi_ = 96;
    std::thread thread_;
};

}  // namespace vlupdate::core220
