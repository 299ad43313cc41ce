// The customer's desk as the end-to-end road needs it, a console program run
// under Wine beside the host:
//
//   vln-e2e-desk find TITLE [CHILD_TEXT]
//       prints "x y width height" (screen pixels) of the visible top-level
//       window whose title contains TITLE, or of its first descendant whose
//       text contains CHILD_TEXT (is exactly it, after a leading "=");
//       exit 0, or 2 when there is none.
//   vln-e2e-desk target REPORT X Y WIDTH HEIGHT CLIPBOARD_TEXT
//       shows the window the operator works in: its upper half takes clicks,
//       its lower half is an edit box. Puts CLIPBOARD_TEXT into the clipboard,
//       then rewrites REPORT (UTF-8) after every change:
//           ready <hwnd>
//           click <screen x> <screen y>      (one line per click)
//           text <edit box contents>
//       A click moves the keyboard focus into the edit box, so the operator's
//       keys land there. Ends on WM_CLOSE or after 10 minutes.
//   vln-e2e-desk windows TITLE
//       one line per top-level window (visible or not) whose title contains
//       TITLE and per child of it, UTF-8, line breaks in texts as " | ":
//           top <visible 0|1> <iconic 0|1> <class> <title>
//           child <visible 0|1> <enabled 0|1> <text>
//       exit 0 when there was at least one such window, 2 when none.
//   vln-e2e-desk restore CLASS | minimize CLASS | close CLASS
//       restores the first top-level window of that class (a minimised main
//       window, for a drop onto it) and brings it to the front, minimises it,
//       or sends it WM_CLOSE; exit 0, or 2 when there is none.
//   vln-e2e-desk answer CLASS TIMEOUT_MS
//       sends WM_NULL to every top-level window of the window class CLASS
//       and prints "answered <ms>" (the slowest) when each answered within
//       TIMEOUT_MS; exit 0, 3 when one did not answer in time, 2 when there
//       is no such window.
//   vln-e2e-desk animate X Y WIDTH HEIGHT
//       a window whose whole area changes about 30 times a second (moving
//       colour bands with text), for the screen benchmark.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string to_utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// --- find ---

struct Search {
    std::wstring needle;
    HWND found = nullptr;
};

// WM_GETTEXT itself: GetWindowText gives only captions of another
// process's windows, never the text of an edit control.
std::wstring window_text(HWND hwnd) {
    DWORD_PTR length = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 2000, &length) || length == 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    DWORD_PTR copied = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG,
                             2000, &copied)) {
        return {};
    }
    text.resize(static_cast<std::size_t>(copied));
    return text;
}

BOOL CALLBACK match_window(HWND hwnd, LPARAM lp) {
    auto* s = reinterpret_cast<Search*>(lp);
    if (!IsWindowVisible(hwnd)) return TRUE;
    const std::wstring text = window_text(hwnd);
    const bool exact = !s->needle.empty() && s->needle[0] == L'=';
    if (exact ? text == s->needle.substr(1) : text.find(s->needle) != std::wstring::npos) {
        s->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

struct TopSearch {
    std::wstring title;
    std::wstring child;
    HWND found = nullptr;
};

// Every visible top-level window with the title is tried in turn: the main
// window and its dialogs share the start of their titles.
BOOL CALLBACK match_top(HWND hwnd, LPARAM lp) {
    auto* s = reinterpret_cast<TopSearch*>(lp);
    if (!IsWindowVisible(hwnd) || IsIconic(hwnd) || window_text(hwnd).find(s->title) == std::wstring::npos) return TRUE;
    if (s->child.empty()) {
        s->found = hwnd;
        return FALSE;
    }
    Search inner{s->child};
    EnumChildWindows(hwnd, match_window, reinterpret_cast<LPARAM>(&inner));
    if (!inner.found) return TRUE;
    s->found = inner.found;
    return FALSE;
}

int find(const std::wstring& title, const std::wstring& child) {
    TopSearch search{title, child};
    EnumWindows(match_top, reinterpret_cast<LPARAM>(&search));
    if (!search.found) return 2;
    RECT r{};
    if (!GetWindowRect(search.found, &r)) return 2;
    std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
    return 0;
}

// --- windows ---

struct Listing {
    std::wstring title;
    int found = 0;
};

// One line per window: line breaks in a text become " | ".
std::string one_line(const std::wstring& text) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') continue;
        if (text[i] == L'\r' || text[i] == L'\n') out += L" | ";
        else out += text[i];
    }
    return to_utf8(out);
}

BOOL CALLBACK list_child(HWND hwnd, LPARAM) {
    std::printf("child %d %d %s\n", IsWindowVisible(hwnd) ? 1 : 0, IsWindowEnabled(hwnd) ? 1 : 0,
                one_line(window_text(hwnd)).c_str());
    return TRUE;
}

BOOL CALLBACK list_top(HWND hwnd, LPARAM lp) {
    auto* l = reinterpret_cast<Listing*>(lp);
    const std::wstring title = window_text(hwnd);
    if (title.find(l->title) == std::wstring::npos) return TRUE;
    ++l->found;
    wchar_t class_name[256] = {};
    GetClassNameW(hwnd, class_name, 256);
    std::printf("top %d %d %s %s\n", IsWindowVisible(hwnd) ? 1 : 0, IsIconic(hwnd) ? 1 : 0, to_utf8(class_name).c_str(),
                one_line(title).c_str());
    EnumChildWindows(hwnd, list_child, 0);
    return TRUE;
}

int windows(const std::wstring& title) {
    Listing listing{title};
    EnumWindows(list_top, reinterpret_cast<LPARAM>(&listing));
    std::fflush(stdout);
    return listing.found > 0 ? 0 : 2;
}

// --- target ---

constexpr int kEditId = 100;

struct Desk {
    std::wstring report_path;
    HWND window = nullptr;
    HWND edit = nullptr;
    std::vector<POINT> clicks;
} desk;

void write_report() {
    std::string body = "ready " + std::to_string(reinterpret_cast<std::uintptr_t>(desk.window)) + "\n";
    for (const POINT& p : desk.clicks) body += "click " + std::to_string(p.x) + " " + std::to_string(p.y) + "\n";
    std::wstring text;
    if (desk.edit) {
        const int n = GetWindowTextLengthW(desk.edit);
        text.resize(static_cast<std::size_t>(n) + 1);
        GetWindowTextW(desk.edit, text.data(), n + 1);
        text.resize(static_cast<std::size_t>(n));
    }
    body += "text " + to_utf8(text) + "\n";
    // Written beside and renamed, so the reader never sees half a report.
    const std::wstring temp = desk.report_path + L".tmp";
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, body.data(), static_cast<DWORD>(body.size()), &written, nullptr);
    CloseHandle(file);
    MoveFileExW(temp.c_str(), desk.report_path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

bool put_clipboard(HWND owner, const std::wstring& text) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(wchar_t));
    if (!block) return false;
    void* p = GlobalLock(block);
    std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    GlobalUnlock(block);
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (OpenClipboard(owner)) {
            EmptyClipboard();
            const bool ok = SetClipboardData(CF_UNICODETEXT, block) != nullptr;
            CloseClipboard();
            if (!ok) GlobalFree(block);
            return ok;
        }
        Sleep(50);
    }
    GlobalFree(block);
    return false;
}

LRESULT CALLBACK desk_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_LBUTTONDOWN: {
            POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
            ClientToScreen(hwnd, &p);
            desk.clicks.push_back(p);
            SetFocus(desk.edit);
            write_report();
            return 0;
        }
        case WM_COMMAND:
            if (LOWORD(wp) == kEditId && HIWORD(wp) == EN_CHANGE) write_report();
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT r;
            GetClientRect(hwnd, &r);
            r.bottom /= 2;
            HBRUSH brush = CreateSolidBrush(RGB(30, 120, 200));
            FillRect(dc, &r, brush);
            DeleteObject(brush);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(255, 255, 255));
            DrawTextW(dc, L"click, then type", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_TIMER:
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

int target(int argc, wchar_t** argv) {
    if (argc < 8) return 87;
    desk.report_path = argv[2];
    const int x = _wtoi(argv[3]), y = _wtoi(argv[4]), w = _wtoi(argv[5]), h = _wtoi(argv[6]);
    const std::wstring clipboard_text = argv[7];

    WNDCLASSW wc{};
    wc.lpfnWndProc = desk_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = L"vlnE2eDesk";
    if (!RegisterClassW(&wc)) return static_cast<int>(GetLastError());
    desk.window = CreateWindowExW(0, wc.lpszClassName, L"VLN 확인 창", WS_POPUP | WS_BORDER | WS_VISIBLE, x, y, w, h,
                                  nullptr, nullptr, wc.hInstance, nullptr);
    if (!desk.window) return static_cast<int>(GetLastError());
    desk.edit = CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 8, h / 2 + 8,
                                w - 16, h / 2 - 16, desk.window, reinterpret_cast<HMENU>(kEditId), wc.hInstance, nullptr);
    if (!put_clipboard(desk.window, clipboard_text)) return 1;
    SetTimer(desk.window, 1, 10 * 60 * 1000, nullptr);
    write_report();
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}

LRESULT CALLBACK animate_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    static unsigned tick = 0;
    switch (msg) {
        case WM_TIMER:
            ++tick;
            InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            RECT r;
            GetClientRect(hwnd, &r);
            const int band = 24;
            for (int y = 0; y < r.bottom; y += band) {
                const unsigned v = tick * 7 + static_cast<unsigned>(y);
                HBRUSH brush = CreateSolidBrush(RGB((v * 3) & 255, (v * 5 + 80) & 255, (v * 11 + 160) & 255));
                RECT row{0, y, r.right, y + band};
                FillRect(dc, &row, brush);
                DeleteObject(brush);
                wchar_t text[64];
                std::swprintf(text, 64, L"frame %u  row %d", tick, y / band);
                SetBkMode(dc, TRANSPARENT);
                TextOutW(dc, static_cast<int>((tick * 13 + static_cast<unsigned>(y) * 3) % static_cast<unsigned>(r.right)), y + 4,
                         text, static_cast<int>(std::wcslen(text)));
            }
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, wp, lp);
    }
}

int animate(int argc, wchar_t** argv) {
    if (argc < 6) return 87;
    WNDCLASSW wc{};
    wc.lpfnWndProc = animate_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"vlnE2eAnimate";
    if (!RegisterClassW(&wc)) return static_cast<int>(GetLastError());
    HWND w = CreateWindowExW(WS_EX_NOACTIVATE, wc.lpszClassName, L"VLN 화면 변화", WS_POPUP | WS_VISIBLE, _wtoi(argv[2]),
                             _wtoi(argv[3]), _wtoi(argv[4]), _wtoi(argv[5]), nullptr, nullptr, wc.hInstance, nullptr);
    if (!w) return static_cast<int>(GetLastError());
    SetTimer(w, 1, 33, nullptr);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    return 0;
}

int show(const wchar_t* how, const wchar_t* class_name) {
    HWND window = FindWindowW(class_name, nullptr);
    if (!window) return 2;
    if (std::wcscmp(how, L"restore") == 0) {
        ShowWindow(window, SW_RESTORE);
        SetForegroundWindow(window);
    } else if (std::wcscmp(how, L"minimize") == 0) {
        ShowWindow(window, SW_MINIMIZE);
    } else {
        PostMessageW(window, WM_CLOSE, 0, 0);
    }
    return 0;
}

struct Answers {
    const wchar_t* class_name;
    UINT timeout_ms;
    int windows = 0;
    int silent = 0;
    ULONGLONG slowest_ms = 0;
};

BOOL CALLBACK ask_top(HWND window, LPARAM context) {
    auto& answers = *reinterpret_cast<Answers*>(context);
    wchar_t name[256] = {};
    if (!GetClassNameW(window, name, 256) || std::wcscmp(name, answers.class_name) != 0) return TRUE;
    ++answers.windows;
    const ULONGLONG started = GetTickCount64();
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, answers.timeout_ms, &result)) {
        ++answers.silent;
    }
    answers.slowest_ms = std::max(answers.slowest_ms, GetTickCount64() - started);
    return TRUE;
}

int answer(const wchar_t* class_name, const wchar_t* timeout) {
    Answers answers{class_name, static_cast<UINT>(std::wcstoul(timeout, nullptr, 10))};
    EnumWindows(ask_top, reinterpret_cast<LPARAM>(&answers));
    if (answers.windows == 0) return 2;
    std::printf("answered %llu\n", answers.slowest_ms);
    std::fflush(stdout);
    return answers.silent == 0 ? 0 : 3;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc >= 4 && std::wcscmp(argv[1], L"answer") == 0) return answer(argv[2], argv[3]);
    if (argc >= 3 && std::wcscmp(argv[1], L"find") == 0) return find(argv[2], argc >= 4 ? argv[3] : L"");
    if (argc >= 2 && std::wcscmp(argv[1], L"target") == 0) return target(argc, argv);
    if (argc >= 2 && std::wcscmp(argv[1], L"animate") == 0) return animate(argc, argv);
    if (argc >= 3 && std::wcscmp(argv[1], L"windows") == 0) return windows(argv[2]);
    if (argc >= 3 && (std::wcscmp(argv[1], L"restore") == 0 || std::wcscmp(argv[1], L"minimize") == 0 ||
                      std::wcscmp(argv[1], L"close") == 0)) {
        return show(argv[1], argv[2]);
    }
    std::fprintf(stderr, "usage: vln-e2e-desk find TITLE [CHILD_TEXT] | windows TITLE | restore|minimize|close CLASS | target REPORT X Y W H CLIPBOARD_TEXT | animate X Y W H\n");
    return 87;
}
