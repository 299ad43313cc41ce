// The Windows side of the transfer engine: its window, the file dialog, the
// drop, and the opening of files to send.
#include <windows.h>
#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <vector>

#include "files/attachment_job_win.h"
#include "files/close_button_win.h"
#include "files/drop_list.h"
#include "files/file_services.h"
#include "files/folder_path_compare_win.h"
#include "files/folder_tree_win.h"
#include "files/folder_walk_win.h"
#include "files/incoming_file_win.h"
#include "files/outgoing_file_win.h"
#include "files/receive_dialogs_win.h"
#include "files/save_names_win.h"
#include "files/transfer_engine.h"
#include "foundation/unique_handle.h"
#include "foundation/utilities.h"

namespace qor::direct::files {
namespace {

constexpr wchar_t kWindowClass[] = L"VLNDirectFileTransfer";
constexpr UINT_PTR kDropSubclassId = 2211;
constexpr int kCancelId = 1;
constexpr int kSpeedId = 2;
constexpr int kOpenFolderId = 3;
constexpr int kOfficialId = 4;
constexpr std::uint64_t kRefreshSpacingMs = 200;

std::wstring decimal(std::uint64_t value) { return std::to_wstring(value); }

// "P%  ·  D / T KiB"
std::wstring format_progress(std::uint64_t done, std::uint64_t total) {
    const std::uint64_t percent = total == 0 ? 0 : done * 100 / total;
    return decimal(percent) + L"%  ·  " + decimal(done / 1024) + L" / " + decimal(total / 1024) + L" KiB";
}

std::wstring shorten_display_name(std::wstring name) {
    if (name.size() <= 28) return name;
    name.resize(28);
    if (name.back() >= 0xD800 && name.back() <= 0xDBFF) name.pop_back();
    return name + L"\u2026";
}

}  // namespace

class Transfer::Impl {
public:
    Impl(Send send, QueuedBytes queued_bytes, RouteAvailable route_available, ReceivePolicy policy,
         AttachmentServiceFactory attachment, ReceiveDialogCalls dialog_calls)
        : policy_(policy),
          dialogs_([this] { return owner_; },
                   dialog_calls.message_box ? std::move(dialog_calls) : system_receive_dialog_calls()),
          engine_(EngineCallbacks{std::move(send), std::move(queued_bytes), std::move(route_available),
                                  [] { return GetTickCount64(); }, [this](bool force) { refresh_window(force); },
                                  [this] { create_window(owner_); }}) {
        engine_.set_receive_ports(ReceivePorts{
            policy == ReceivePolicy::save_to_downloads
                ? decltype(ReceivePorts::open_incoming)(open_incoming_file)
                : ask_receive_port(engine_, dialogs_, open_chosen_target),
            [] { return make_sha256_state(); },
            [this, attachment = std::move(attachment)](std::unique_ptr<IncomingFile> file, std::uint64_t size,
                                                 const std::string& sha256) -> std::unique_ptr<SaveJob> {
                return AttachmentJob::start(std::move(file), size, sha256, attachment, official_);
            },
            policy == ReceivePolicy::save_to_downloads});
        engine_.set_folder_ports(FolderPorts{policy == ReceivePolicy::save_to_downloads,
                                             compare_paths_ordinal_ignore_case,
                                             [] { return qor::random_string(32, "0123456789abcdef"); }, walk_folder,
                                             create_folder, open_folder_entry});
    }

    ~Impl() {
        engine_.cancel_all(false);
        if (window_) DestroyWindow(window_);
    }

    TransferEngine& engine() { return engine_; }
    ReceivePolicy policy() const { return policy_; }
    void set_official_checks(official229::OfficialChecks checks) { official_ = std::move(checks); }
    void set_owner(HWND owner) {
        if (owner) owner_ = owner;
    }

    int create_window(HWND owner) {
        set_owner(owner);
        if (!window_ && !make_window()) return 0;
        refresh_window(true);
        return ShowWindow(window_, SW_SHOWNORMAL);
    }

    // Held, not expired, and transfers possible.
    bool official_download_open() {
        const auto& official = engine_.official_download();
        return official && official_.unix_now && official_.unix_now() < official->expires_at && engine_.can_transfer();
    }

    void open_official_download() {
        const auto& official = engine_.official_download();
        if (!official || !official_.unix_now || official_.unix_now() >= official->expires_at) return;
        const auto result = reinterpret_cast<INT_PTR>(
            ShellExecuteW(window_, L"open", official->download_address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
        if (result <= 32) engine_.set_status(L"공식 다운로드를 열지 못했습니다. 벨노르 자료실에서 확인해 주세요.");
    }

    void close_window() {
        if (window_) SendMessageW(window_, WM_CLOSE, 0, 0);
    }

    void refresh_window(bool force) {
        if (!window_) return;
        if (cancel_button_) {
            // An open receive decision or file dialog alone is nothing to cancel.
            EnableWindow(cancel_button_, engine_.cancellable() ? TRUE : FALSE);
        }
        if (open_folder_button_) {
            EnableWindow(open_folder_button_, engine_.receive_folder().empty() ? FALSE : TRUE);
        }
        // The official download of a blocked own program, while it holds.
        if (official_button_) ShowWindow(official_button_, official_download_open() ? SW_SHOWNOACTIVATE : SW_HIDE);
        const std::uint64_t now = GetTickCount64();
        if (!force && now - last_refresh_ < kRefreshSpacingMs) return;
        last_refresh_ = now;
        std::wstring text;
        const bool possible = engine_.can_transfer();
        if (possible) {
            text += engine_.route_direct() ? L"직접 연결 · 앱 속도 제한 없음\r\n"
                                           : L"서버 중계 · 세션 양방향 합계 최대 256 KiB/s\r\n";
            if (engine_.route_direct() && engine_.relay_transfer_running()) {
                text += L"진행 중인 중계 전송은 완료까지 속도 제한을 유지합니다.\r\n";
            }
        } else {
            text += L"파일 전송 비활성 · 지원 연결/일반 화면 필요\r\n";
        }
        const auto shown_name = [&](std::wstring name) {
            return policy_ == ReceivePolicy::save_to_downloads ? shorten_display_name(std::move(name)) : name;
        };
        if (const FileState* out = engine_.outgoing()) {
            text += L"보내기: " + shown_name(qor::utf8_to_utf16(out->name)) + L"\r\n" +
                    format_progress(out->offset, out->size) + L"\r\n";
        }
        if (const FileState* in = engine_.incoming()) {
            text += L"받기: " + shown_name(qor::utf8_to_utf16(in->name)) + L"\r\n" +
                    format_progress(in->offset, in->size) + L"\r\n";
        }
        if (policy_ == ReceivePolicy::save_to_downloads) {
            text += L"수신: 다운로드\\VLN Remote Support · 확인 없이 안전 저장\r\n";
        }
        text += L"전송 대기 " + decimal(engine_.queued_files()) + L"개 · 파일 또는 폴더를 끌어 놓아 보내기\r\n";
        text += engine_.status_text();
        if (policy_ == ReceivePolicy::save_to_downloads && !engine_.recent_received().empty()) {
            text += L"\r\n최근 받은 파일:";
            for (const std::wstring& name : engine_.recent_received()) text += L"\r\n" + shorten_display_name(name);
        }
        if (text != shown_text_) {
            SetWindowTextW(status_, text.c_str());
            shown_text_ = std::move(text);
        }
    }

    void add_dropped(HWND owner, HDROP drop) {
        set_owner(owner);
        const auto refuse = [&](std::wstring_view text) {
            engine_.set_status(std::wstring(text));
            create_window(owner_);
        };
        if (!drop) return refuse(L"파일 목록을 읽지 못했습니다.");
        struct Finish {
            HDROP drop;
            ~Finish() { DragFinish(drop); }
        } finish{drop};
        try {
            const SIZE_T size = GlobalSize(drop);
            if (size < min_drop_block || size > max_drop_block) {
                return refuse(L"지원하는 파일 목록 크기를 초과했거나 형식이 올바르지 않습니다.");
            }
            const void* block = GlobalLock(drop);
            if (!block) return refuse(L"파일 목록을 읽지 못했습니다.");
            const DropList list = parse_drop_list({static_cast<const std::uint8_t*>(block), size});
            GlobalUnlock(drop);
            if (list.status == DropList::too_many) {
                return refuse(L"한 번에 최대 16개 파일 또는 폴더 한 개를 끌어 놓을 수 있습니다.");
            }
            if (list.status != DropList::read) {
                return refuse(L"탐색기의 실제 로컬 파일·폴더만 지원합니다. 가상 항목·긴 경로는 보낼 수 없습니다.");
            }
            std::vector<std::wstring> paths;
            for (const std::u16string& p : list.paths) paths.emplace_back(p.begin(), p.end());
            add_files(paths, true);
        } catch (...) {
            refuse(L"이번 파일 목록을 추가하지 못했습니다. 기존 전송은 유지됩니다.");
        }
    }

    void add_files(const std::vector<std::wstring>& paths, bool from_drop) {
        const AddFilesPorts ports{
            [](const std::wstring& path) {
                const DWORD attributes = GetFileAttributesW(path.c_str());
                return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            },
            [this](const std::wstring& path, std::wstring& error) {
                return open_outgoing_file(path, engine_.session(), engine_.route_epoch(), error);
            }};
        engine_.add_files(paths, from_drop, ports);
    }

    void pick_file(HWND owner) {
        set_owner(owner);
        try {
            if (!engine_.can_transfer()) {
                engine_.reset_queue();
                engine_.set_status(L"현재 지원 연결 또는 일반 화면에서 파일을 전송할 수 없습니다.");
                create_window(owner_);
                return;
            }
            if (engine_.sending() || engine_.prompt_open() || engine_.folder_active()) {
                create_window(owner_);
                return;
            }
            const std::string session = engine_.session();
            const std::uint64_t generation = engine_.begin_send_prompt();
            wchar_t buffer[260] = {};
            OPENFILENAMEW dialog{};
            dialog.lStructSize = sizeof(dialog);
            dialog.hwndOwner = owner_;
            dialog.lpstrFile = buffer;
            dialog.nMaxFile = static_cast<DWORD>(std::size(buffer));
            dialog.lpstrTitle = L"상대방에게 보낼 파일을 직접 선택하세요";
            dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
            const BOOL chosen = GetOpenFileNameW(&dialog);
            const bool counts = engine_.end_send_prompt(session, generation);
            if (chosen && counts) add_files({std::wstring(buffer)}, false);
        } catch (...) {
            engine_.set_status(L"이번 파일을 추가하지 못했습니다. 기존 전송은 유지됩니다.");
            create_window(owner_);
        }
    }

    static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (!self) return DefWindowProcW(window, message, wparam, lparam);
        if (message == WM_DROPFILES) {
            self->add_dropped(self->owner_, reinterpret_cast<HDROP>(wparam));
            return 0;
        }
        if (self->close_tracker_.handle(window, message, wparam, lparam)) return 0;
        switch (message) {
        case WM_CLOSE: ShowWindow(window, SW_HIDE); return 0;
        case WM_COMMAND:
            switch (LOWORD(wparam)) {
            case kCancelId:
                self->engine_.cancel_all(true);
                self->engine_.set_status(L"파일 전송을 취소했습니다. 미완료 임시 파일은 안전하게 정리합니다.");
                return 0;
            case kSpeedId: return 0;
            case kOpenFolderId:
                if (self->engine_.receive_folder().empty()) break;
                self->open_receive_folder();
                return 0;
            case kOfficialId:
                if (HIWORD(wparam) != BN_CLICKED || reinterpret_cast<HWND>(lparam) != self->official_button_ ||
                    !self->engine_.can_transfer()) {
                    break;
                }
                self->open_official_download();
                return 0;
            default: break;
            }
            break;
        case WM_DESTROY:
            self->window_ = nullptr;
            self->status_ = nullptr;
            self->cancel_button_ = nullptr;
            self->open_folder_button_ = nullptr;
            self->official_button_ = nullptr;
            return 0;
        default: break;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

private:
    // Opens the receive folder in the shell only while it still passes the
    // safe-folder check; the pins close after the call.
    void open_receive_folder() {
        PinList pins;
        const std::wstring& folder = engine_.receive_folder();
        if (!pin_parent_folders(folder + L"\\" + std::wstring(directory_probe_name), pins)) return;
        ShellExecuteW(window_, L"explore", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }

    static LRESULT CALLBACK drop_subclass_proc(HWND control, UINT message, WPARAM wparam, LPARAM lparam,
                                               UINT_PTR, DWORD_PTR data) {
        auto* self = reinterpret_cast<Impl*>(data);
        if (message == WM_DROPFILES && self) {
            self->add_dropped(self->window_, reinterpret_cast<HDROP>(wparam));
            return 0;
        }
        if (message == WM_NCDESTROY) RemoveWindowSubclass(control, drop_subclass_proc, kDropSubclassId);
        return DefSubclassProc(control, message, wparam, lparam);
    }

    bool make_window() {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = window_proc;
        wc.hInstance = instance;
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        wc.lpszClassName = kWindowClass;
        RegisterClassExW(&wc);  // already registered by an earlier engine: fine
        window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"벨노르 · 파일 전송",
                                  WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT, 560, 430,
                                  owner_, nullptr, instance, this);
        if (!window_) return false;
        DragAcceptFiles(window_, TRUE);
        font_.reset(CreateFontW(-16, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, HANGUL_CHARSET, OUT_DEFAULT_PRECIS,
                                CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, L"나눔스퀘어"));
        const auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int x, int y, int w, int h,
                               int id) {
            HWND control = CreateWindowExW(0, cls, text, WS_CHILD | style, x, y, w, h, window_,
                                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
            if (!control) return control;
            if (font_) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), TRUE);
            if (SetWindowSubclass(control, drop_subclass_proc, kDropSubclassId, reinterpret_cast<DWORD_PTR>(this))) {
                DragAcceptFiles(control, TRUE);
            }
            return control;
        };
        status_ = child(L"STATIC", L"", WS_VISIBLE, 20, 18, 510, 272, 0);
        child(L"STATIC", L"연결별 자동 속도", WS_VISIBLE, 20, 300, 150, 30, 0);
        HWND speed = child(L"COMBOBOX", L"", WS_VISIBLE | WS_VSCROLL | CBS_DROPDOWNLIST, 180, 296, 170, 260, kSpeedId);
        if (speed) {
            SendMessageW(speed, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"직접 무제한 / 중계 제한"));
            SendMessageW(speed, CB_SETCURSEL, 0, 0);
            EnableWindow(speed, FALSE);
        }
        cancel_button_ = child(L"BUTTON", L"전송 취소", WS_VISIBLE, 380, 296, 145, 34, kCancelId);
        if (policy_ == ReceivePolicy::save_to_downloads) {
            open_folder_button_ = child(L"BUTTON", L"받은 폴더 열기", WS_VISIBLE, 380, 340, 145, 34, kOpenFolderId);
            if (open_folder_button_) EnableWindow(open_folder_button_, engine_.receive_folder().empty() ? FALSE : TRUE);
        }
        official_button_ = child(L"BUTTON", L"공식 다운로드 열기", 0, 20, 340, 210, 34, kOfficialId);
        return true;
    }

    ReceivePolicy policy_;
    official229::OfficialChecks official_ = official229::deployed_official_checks();
    HWND owner_ = nullptr;
    HWND window_ = nullptr;
    HWND status_ = nullptr;
    HWND cancel_button_ = nullptr;
    HWND open_folder_button_ = nullptr;
    HWND official_button_ = nullptr;
    WindowsReceiveDialogs dialogs_;
    qor::UniqueFont font_;
    CloseButtonTracker close_tracker_;
    std::wstring shown_text_;
    std::uint64_t last_refresh_ = 0;
    TransferEngine engine_;  // last: its callbacks reach the members above
};

Transfer::Transfer(Send send, QueuedBytes queued_bytes, RouteAvailable route_available, ReceivePolicy policy,
                   AttachmentServiceFactory attachment, ReceiveDialogCalls dialog_calls)
    : impl_(std::make_unique<Impl>(std::move(send), std::move(queued_bytes), std::move(route_available), policy,
                                   std::move(attachment), std::move(dialog_calls))) {}

Transfer::Transfer(std::function<bool(const qor::Json&)> send, std::function<std::uint64_t()> queued_bytes,
                   RouteAvailable route_available, ReceivePolicy policy, AttachmentServiceFactory attachment)
    : Transfer(
          [send = std::move(send)](const qor::Json& message, bool) { return send ? send(message) : false; },
          [queued = std::move(queued_bytes)](bool) { return queued ? queued() : std::uint64_t{0}; },
          std::move(route_available), policy, std::move(attachment)) {}

Transfer::~Transfer() = default;

void Transfer::set_host_gate(std::function<bool()> gate) { impl_->engine().set_host_gate(std::move(gate)); }
void Transfer::bind_session(const std::string& session_id, bool direct) {
    impl_->engine().bind_session(session_id, direct);
}
void Transfer::set_route(const std::string& session_id, bool available, bool direct, bool force) {
    impl_->engine().set_route(session_id, available, direct, force);
}
void Transfer::set_folder_transfer(bool enabled) { impl_->engine().set_folder_transfer(enabled); }
void Transfer::set_official_checks(official229::OfficialChecks checks) { impl_->set_official_checks(std::move(checks)); }
void Transfer::handle_message(HWND owner, const qor::Json& message, bool direct, int) {
    impl_->set_owner(owner);
    impl_->engine().handle_message(message, direct);
}
void Transfer::pump() { impl_->engine().pump(); }
void Transfer::cancel_all(bool notify_peer) { impl_->engine().cancel_all(notify_peer); }
bool Transfer::can_transfer() const { return impl_->engine().can_transfer(); }
bool Transfer::busy() const { return impl_->engine().busy(); }
bool Transfer::sending() const { return impl_->engine().sending(); }
bool Transfer::saves_to_downloads() const { return impl_->policy() == ReceivePolicy::save_to_downloads; }
int Transfer::show_window(HWND owner) { return impl_->create_window(owner); }
void Transfer::close_window() { impl_->close_window(); }
void Transfer::pick_file(HWND owner) { impl_->pick_file(owner); }
void Transfer::add_dropped(HWND owner, HDROP drop) { impl_->add_dropped(owner, drop); }
std::wstring Transfer::status_text() const { return impl_->engine().status_text(); }
std::string Transfer::cancel_by_manager(const std::string& transfer_id) {
    return impl_->engine().cancel_by_manager(transfer_id);
}

qor::Json Transfer::status() {
    qor::Json::Elements entries;
    for (const status227::TransferStatus& entry : impl_->engine().status_entries()) {
        entries.push_back(status227::make_transfer_status(entry));
    }
    return qor::Json(std::move(entries));
}

}  // namespace qor::direct::files
