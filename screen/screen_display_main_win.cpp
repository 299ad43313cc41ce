// Capture checks against a prepared X display, run by display_checks.sh.
// The script puts a known picture on the X root window, reads the root back
// with xwd (the X server's own framebuffer) into a raw BGRA reference, moves
// the pointer with xdotool and names both here through the environment:
//   VLN_SCREEN_REF      raw BGRA of the whole root window
//   VLN_SCREEN_ROOT     "WxH" of the root window
//   VLN_SCREEN_POINTER  "x,y" of the pointer in root coordinates
//   VLN_SCREEN_OUT      folder for the JPEG files the script decodes with djpeg
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "screen/capture_rules.h"
#include "screen/capture_outcome_testing.h"
#include "screen/capture_win.h"
#include "screen/monitors_win.h"
#include "screen/still_image_win.h"
#include "screen/thumbnail_win.h"

namespace qor {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    // An unset variable becomes an empty string, since building a std::string from null is not
    // allowed. The parsers below then simply match nothing.
    return v ? v : "";
}

// Unix paths reach Wine programs unchanged; Wine's Z: drive is the Unix root.
std::string windows_path(const std::string& unix_path) {
    // Only absolute Unix paths are rewritten: /tmp/a.raw becomes Z:\tmp\a.raw. Empty and relative
    // names pass through unchanged.
    if (unix_path.empty() || unix_path[0] != '/') return unix_path;
    std::string p = "Z:" + unix_path;
    for (char& c : p) {
        if (c == '/') c = '\\';
    }
    return p;
}

// The X root window as the script read it back, rows from the top without padding. A width of 0
// means the size could not be read.
struct Root {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // BGRA
};

const Root& reference_root() {
    // Parsed and loaded once, on first use, and shared by the tests after that. Missing variables
    // or an unreadable file leave zero sides or an empty buffer, which DisplayTest::SetUp turns
    // into a failure before a test relies on them.
    static const Root root = [] {
        Root r;
        std::sscanf(env("VLN_SCREEN_ROOT").c_str(), "%dx%d", &r.width, &r.height);
        std::ifstream in(windows_path(env("VLN_SCREEN_REF")), std::ios::binary);
        r.pixels.assign(std::istreambuf_iterator<char>(in), {});
        // first_difference compares alpha too, so the reference gets the opaque alpha that the
        // captures are expected to carry.
        for (std::size_t i = 3; i < r.pixels.size(); i += 4) r.pixels[i] = 255;
        return r;
    }();
    return root;
}

POINT pointer_in_root() {
    // The position stays at -1,-1 when the variable is missing, which is no point of the root. The
    // %ld fits because the members of POINT are LONG.
    POINT p{-1, -1};
    std::sscanf(env("VLN_SCREEN_POINTER").c_str(), "%ld,%ld", &p.x, &p.y);
    return p;
}

// Virtual-desktop coordinates to root-window coordinates: Wine puts the
// primary monitor at (0,0) and the root's top-left at the virtual screen's.
POINT root_origin() { return POINT{GetSystemMetrics(SM_XVIRTUALSCREEN), GetSystemMetrics(SM_YVIRTUALSCREEN)}; }

// Cuts one monitor's picture out of the root reference. Monitor rectangles may have negative
// corners, so the virtual origin is subtracted first: with the origin at -800, the monitor at -800
// starts at root column 0 and the primary at column 800. The rectangle must lie inside the root,
// because the row copy does not clip.
BgraImage reference_of(const ScreenRect& monitor) {
    const Root& root = reference_root();
    const POINT origin = root_origin();
    BgraImage out;
    out.width = static_cast<int>(monitor.width());
    out.height = static_cast<int>(monitor.height());
    for (int y = 0; y < out.height; ++y) {
        const std::size_t at = (static_cast<std::size_t>(monitor.top - origin.y + y) * root.width +
                                static_cast<std::size_t>(monitor.left - origin.x)) * 4;
        out.pixels.insert(out.pixels.end(), root.pixels.begin() + at, root.pixels.begin() + at + out.width * 4);
    }
    return out;
}

// Average of each factor x factor block: what an area-averaging scaler of
// an exact integer factor produces.
BgraImage box_shrink(const BgraImage& img, int factor) {
    BgraImage out;
    // The division drops columns and rows left over when a side is not a multiple of the factor,
    // so the sums below never read past the source.
    out.width = img.width / factor;
    out.height = img.height / factor;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            for (int c = 0; c < 4; ++c) {
                int sum = 0;
                for (int dy = 0; dy < factor; ++dy) {
                    for (int dx = 0; dx < factor; ++dx) {
                        sum += img.pixels[((static_cast<std::size_t>(y) * factor + dy) * img.width + x * factor + dx) * 4 + c];
                    }
                }
                // Adding half the block's area before dividing rounds to the nearest value. For a
                // factor of 2 that is (sum + 2) / 4, so a sum of 6 gives 2 rather than 1.
                out.pixels[(static_cast<std::size_t>(y) * out.width + x) * 4 + c] =
                    static_cast<std::uint8_t>((sum + factor * factor / 2) / (factor * factor));
            }
        }
    }
    return out;
}

// Measures how close two pictures are, in decibels, over blue, green and red only. Buffers of
// different or zero size give 0, which fails any floor the tests set. Identical pictures give 99,
// since the formula would divide by zero. An error of 1 in each byte gives about 48 dB, and a root
// mean square error of 8 about 30 dB.
double psnr(const PixelView& a, const PixelView& b) {
    if (a.size != b.size || a.size == 0) return 0;
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size; i += 4) {
        for (int c = 0; c < 3; ++c, ++n) {
            const double d = double(a.pixels[i + c]) - double(b.pixels[i + c]);
            sum += d * d;
        }
    }
    return sum == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// Where two equally sized images first differ, for a readable failure.
std::string first_difference(const PixelView& a, const PixelView& b) {
    // Sizes are compared first, so the byte loop can use one index for both buffers. An empty
    // result means the pictures are identical, alpha included.
    if (a.width != b.width || a.height != b.height || a.size != b.size) {
        return "size " + std::to_string(a.width) + "x" + std::to_string(a.height) + " vs " + std::to_string(b.width) +
               "x" + std::to_string(b.height);
    }
    for (std::size_t i = 0; i < a.size; ++i) {
        if (a.pixels[i] != b.pixels[i]) {
            // Turns the byte offset back into a position: in a picture 200 wide, byte 809 is pixel
            // 202, which is column 2 of row 1, channel 1.
            const std::size_t px = i / 4;
            return "pixel " + std::to_string(px % a.width) + "," + std::to_string(px / a.width) + " channel " +
                   std::to_string(i % 4) + ": " + std::to_string(a.pixels[i]) + " vs " + std::to_string(b.pixels[i]);
        }
    }
    return "";
}

// Decodes an encoded picture into plain pixels for comparison. A failure returns an empty image,
// so the caller sees it as a size difference instead of a crash. The pixels are copied out before
// the bitmap handle is released at the end of the function, since bmBits belongs to the bitmap.
BgraImage decoded(const std::vector<std::uint8_t>& bytes) {
    BgraImage out;
    int w = 0, h = 0;
    UniqueBitmap bitmap = decode_image_bitmap(bytes.data(), bytes.size(), w, h);
    DIBSECTION section{};
    // GetObjectW fills a whole DIBSECTION only for a DIB section. For other bitmaps it returns a
    // smaller size, and there would be no bits pointer to read.
    if (!bitmap || GetObjectW(bitmap.get(), sizeof(section), &section) != sizeof(section)) return out;
    out.width = w;
    out.height = h;
    const auto* bits = static_cast<const std::uint8_t*>(section.dsBm.bmBits);
    out.pixels.assign(bits, bits + static_cast<std::size_t>(w) * h * 4);
    return out;
}

void write_file(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    // Binary mode matters: in text mode Windows would write each 0x0A byte of the image as two
    // bytes and corrupt the file.
    std::ofstream out(windows_path(env("VLN_SCREEN_OUT") + "/" + name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs this thread's message loop for at least the given time, because the test windows live on
// this thread and can only paint or set a cursor while messages are dispatched. The short sleep
// keeps the wait from spinning. GdiFlush then pushes batched drawing out, so a capture made next
// does not miss it.
void pump_for(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(10);
    }
    GdiFlush();
}

// A borderless window that paints itself with a given BGRA picture (or a
// solid colour) and shows a given class cursor; no window manager runs, so
// it sits exactly where it is put.
class TestWindow {
public:
    TestWindow(const RECT& where, std::function<void(HDC, int, int)> paint, LPCWSTR cursor = IDC_ARROW)
        : paint_(std::move(paint)) {
        // The static makes registration happen once per process, as registering the same class
        // name a second time would fail. The class has no cursor of its own, which leaves the
        // choice to WM_SETCURSOR.
        static const ATOM cls = [] {
            WNDCLASSW wc{};
            wc.lpfnWndProc = &TestWindow::proc;
            wc.hInstance = GetModuleHandleW(nullptr);
            wc.lpszClassName = L"VlnScreenTestWindow";
            return RegisterClassW(&wc);
        }();
        (void)cls;
        // Must come before CreateWindowExW, which sends messages to proc during the call; from
        // WM_NCCREATE on, proc may already use cursor_ and paint_.
        cursor_ = LoadCursorW(nullptr, cursor);
        hwnd_ = CreateWindowExW(WS_EX_TOPMOST, L"VlnScreenTestWindow", L"", WS_POPUP | WS_VISIBLE, where.left,
                                where.top, where.right - where.left, where.bottom - where.top, nullptr, nullptr,
                                GetModuleHandleW(nullptr), this);
        UpdateWindow(hwnd_);
        // Gives the window time to reach the screen before the test captures it.
        pump_for(300);
    }
    // Pumps after destroying the window so that whatever lay beneath can be repainted before the
    // next capture. It has to run on the thread that created the window, as DestroyWindow
    // requires.
    ~TestWindow() {
        DestroyWindow(hwnd_);
        pump_for(200);
    }
    HWND hwnd() const { return hwnd_; }

private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        // Takes the object pointer handed to CreateWindowExW and stores it with the window, so
        // later messages find their TestWindow. Messages that arrive earlier see null and get
        // default handling. This message also goes on to DefWindowProcW, whose result lets the
        // creation continue.
        if (msg == WM_NCCREATE) {
            SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
        }
        auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && msg == WM_PAINT) {
            PAINTSTRUCT ps;
            // BeginPaint marks the area as painted. Without the pair, Windows would keep sending
            // WM_PAINT and the inner loop of pump_for might never run dry.
            HDC dc = BeginPaint(hwnd, &ps);
            RECT rc;
            GetClientRect(hwnd, &rc);
            self->paint_(dc, rc.right, rc.bottom);
            EndPaint(hwnd, &ps);
            return 0;
        }
        if (self && msg == WM_SETCURSOR) {
            SetCursor(self->cursor_);
            // TRUE stops further processing, so default handling does not replace the cursor just
            // set.
            return TRUE;
        }
        // Claims the background is already erased, so no other colour appears between erasing and
        // painting.
        if (msg == WM_ERASEBKGND) return 1;
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    std::function<void(HDC, int, int)> paint_;
    HCURSOR cursor_ = nullptr;
    HWND hwnd_ = nullptr;
};

void paint_solid(HDC dc, int w, int h, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    RECT rc{0, 0, w, h};
    FillRect(dc, &rc, brush);
    // The brush can be deleted here because FillRect does not keep it selected in the device
    // context.
    DeleteObject(brush);
}

// Fills the area with random opaque pixels, which compress very badly. The fixed seed gives the
// same picture on each repaint, so a second WM_PAINT does not change what is on the screen.
void paint_noise(HDC dc, int w, int h) {
    std::vector<std::uint32_t> px(static_cast<std::size_t>(w) * h);
    std::mt19937 rng(42);
    for (auto& p : px) p = rng() | 0xFF000000u;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    // A negative height marks the rows as running from the top down, matching the order of px.
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    SetDIBitsToDevice(dc, 0, 0, w, h, 0, 0, 0, h, px.data(), &bi, DIB_RGB_COLORS);
}

using capture_testing::Outcome;
using capture_testing::outcome_of;

// Sets up COM and refuses to run without a usable reference picture. Layout, Single and Dual are
// further names for this same fixture, which lets the tests be grouped, and picked by filter,
// according to the display they need.
class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ASSERT_GT(reference_root().width, 0) << "VLN_SCREEN_ROOT not set";
        // The length must match the stated size exactly, because reference_of indexes the buffer
        // without checks.
        ASSERT_EQ(reference_root().pixels.size(), std::size_t(reference_root().width) * reference_root().height * 4)
            << "reference " << env("VLN_SCREEN_REF");
    }
    void TearDown() override { CoUninitialize(); }
};

// The layout Wine reports, for the log.
// Whatever the X server's layout, the monitors Windows lists tile the root
// window exactly, and one of them is the primary at the origin.
using Layout = DisplayTest;

TEST_F(Layout, MonitorsCoverTheRootWithOnePrimaryAtTheOrigin) {
    const auto monitors = list_monitors();
    ASSERT_FALSE(monitors.empty());
    std::string listed;
    ScreenRect bounds = monitors[0].rect;
    int primaries = 0;
    long long area = 0;
    for (const MonitorEntry& m : monitors) {
        listed += std::to_string(m.rect.left) + "," + std::to_string(m.rect.top) + ".." + std::to_string(m.rect.right) +
                  "," + std::to_string(m.rect.bottom) + (m.primary ? " primary" : "") + "; ";
        // Grows to the box around the monitors seen so far. With 1024x768 at the origin and
        // 800x600 to its left it ends at 1824x768, which must equal the root's size.
        bounds = {std::min(bounds.left, m.rect.left), std::min(bounds.top, m.rect.top),
                  std::max(bounds.right, m.rect.right), std::max(bounds.bottom, m.rect.bottom)};
        area += static_cast<long long>(m.rect.right - m.rect.left) * (m.rect.bottom - m.rect.top);
        if (m.primary) {
            ++primaries;
            EXPECT_EQ(m.rect.left, 0) << listed;
            EXPECT_EQ(m.rect.top, 0) << listed;
        }
    }
    EXPECT_EQ(primaries, 1) << listed;
    EXPECT_EQ(bounds.right - bounds.left, reference_root().width) << listed;
    EXPECT_EQ(bounds.bottom - bounds.top, reference_root().height) << listed;
    // No overlap: the areas add up to no more than the root's.
    EXPECT_LE(area, static_cast<long long>(reference_root().width) * reference_root().height) << listed;
}

// ---- one monitor (Xvfb) ----------------------------------------------------

using Single = DisplayTest;

TEST_F(Single, GdiFramesMatchTheXFramebufferExactly) {
    const auto monitors = list_monitors();
    ASSERT_EQ(monitors.size(), 1u);
    const BgraImage expected = reference_of(monitors[0].rect);

    // The limits are far above the display's size, so the picture is not scaled and can be
    // compared byte for byte.
    const CapturedFrame plain = capture_frame(0, 8192, 8192, 0);
    EXPECT_EQ(first_difference(plain, expected), "");
    EXPECT_EQ(plain.original_width, expected.width);
    EXPECT_FALSE(plain.from_duplication);

    // Duplication is tried first, finds no DXGI duplication in Wine and falls
    // back to GDI.
    const CapturedFrame tried = capture_frame(0, 8192, 8192, 1);
    // The loaded library is the trace that duplication was really attempted. Without this check, a
    // capture that went straight to GDI would pass the test as well.
    EXPECT_NE(GetModuleHandleW(L"d3d11.dll"), nullptr);
    EXPECT_FALSE(tried.from_duplication);
    EXPECT_FALSE(tried.duplication_verified);
    EXPECT_EQ(first_difference(tried, expected), "");

    // The monitor must fit within 1920x1080 here, otherwise this path would have to shrink the
    // picture and the exact comparison would fail.
    const CapturedFrame fast = capture_fast_frame(0, 1920, 1080);
    EXPECT_EQ(first_difference(fast, expected), "");
    EXPECT_EQ(fast.monitor_index, 0);
    EXPECT_EQ(fast.monitor_rect, monitors[0].rect);

    // The PNG still decodes back to the same pixels (no cursor shape is set
    // on a desktop without windows, so no arrow is drawn).
    const EncodedImage png = capture_monitor_png(0, 3840, 2160, false);
    EXPECT_EQ(png.frame_width, expected.width);
    EXPECT_EQ(first_difference(decoded(png.bytes), expected), "");
    write_file("still.png", png.bytes);
}

TEST_F(Single, ScaledFramesFollowTheSource) {
    const auto monitors = list_monitors();
    // Half the size is an exact factor, so a plain 2x2 average can serve as the reference. The
    // checks against w * 2 further down also need the monitor's width to be even.
    const BgraImage expected = box_shrink(reference_of(monitors[0].rect), 2);
    const int w = expected.width, h = expected.height;

    // Wine 8 samples the nearest pixel for both HALFTONE StretchBlt and the
    // Fant scaler (both measured 34.5 dB on this picture); Windows averages,
    // which would come closer. The floor holds for either.
    const CapturedFrame halftone = capture_frame(0, w, h, 1);  // StretchBlt, never duplication
    EXPECT_EQ(halftone.width, w);
    EXPECT_EQ(halftone.height, h);
    EXPECT_EQ(halftone.original_width, w * 2);
    EXPECT_FALSE(halftone.from_duplication);
    const double halftone_psnr = psnr(halftone, expected);
    std::printf("HALFTONE StretchBlt 1/2: PSNR %.2f dB against a 2x2 box average\n", halftone_psnr);
    // A floor of 30 dB allows a root mean square error of about 8 per channel: loose enough for
    // either sampling method, while a shifted or wrong picture would normally fall below it.
    EXPECT_GT(halftone_psnr, 30.0);

    const CapturedFrame fant = capture_fast_frame(0, w, h);  // WIC Fant scaler
    EXPECT_EQ(fant.width, w);
    const double fant_psnr = psnr(fant, expected);
    std::printf("WIC Fant 1/2: PSNR %.2f dB against a 2x2 box average\n", fant_psnr);
    EXPECT_GT(fant_psnr, 30.0);

    const EncodedImage small = capture_monitor_jpeg(0, w, h, 0.86f, false);
    EXPECT_EQ(small.frame_width, w);
    EXPECT_EQ(small.frame_height, h);
    EXPECT_EQ(small.original_width, w * 2);
    write_file("still-half.jpg", small.bytes);
}

// Writes the output of three encoding paths at four qualities for the script to decode. The test
// itself asserts only that the still is not empty; how good the pictures are is judged outside the
// program.
TEST_F(Single, JpegFilesForTheReferenceDecoder) {
    for (const auto& [quality, name] : {std::pair{0.1f, "q10"}, std::pair{0.5f, "q50"}, std::pair{0.86f, "q86"},
                                        std::pair{1.0f, "q100"}}) {
        const EncodedImage still = capture_monitor_jpeg(0, 3840, 2160, quality, false);
        ASSERT_FALSE(still.bytes.empty());
        write_file(std::string("still-") + name + ".jpg", still.bytes);
        const CapturedFrame frame = capture_frame(0, 8192, 8192, 0);
        write_file(std::string("frame-") + name + ".jpg", encode_frame_jpeg(frame, quality));
        const CapturedFrame fast = capture_fast_frame(0, 1920, 1080);
        write_file(std::string("fast-") + name + ".jpg", encode_fast_jpeg(fast, quality));
    }
}

TEST_F(Single, PointerPositionSampledWhereXdotoolPutIt) {
    const POINT root_pointer = pointer_in_root();
    const POINT origin = root_origin();
    const CapturedFrame frame = capture_frame(0, 8192, 8192, 0);
    const CursorShape& c = frame.cursor;
    // No window has set a cursor shape, so the showing pointer is the
    // synthetic crosshair.
    ASSERT_TRUE(c.visible);
    // Adding the origin turns root coordinates into virtual desktop ones, and subtracting the
    // monitor's corner makes them relative to the monitor.
    EXPECT_EQ(c.x, root_pointer.x + origin.x - frame.monitor_rect.left);
    EXPECT_EQ(c.y, root_pointer.y + origin.y - frame.monitor_rect.top);
    EXPECT_EQ(c.width, kSyntheticPointerSide);
    EXPECT_EQ(c.hotspot_x, kSyntheticPointerHotspot);
    EXPECT_TRUE(c.valid_for(frame.original_width, frame.original_height));
    const CapturedFrame fast = capture_fast_frame(0, 640, 400);
    EXPECT_EQ(fast.cursor.x, c.x);  // monitor pixels, not scaled
    EXPECT_EQ(fast.cursor.y, c.y);
}

TEST_F(Single, RealCursorTravelsAndTheStillShowsTheStandardArrow) {
    // Remembers where the script put the pointer, because this test moves it and the other pointer
    // tests expect it there.
    const POINT back = pointer_in_root();
    const RECT where{900, 500, 1100, 700};
    TestWindow window(where, [](HDC dc, int w, int h) { paint_solid(dc, w, h, RGB(40, 120, 200)); }, IDC_IBEAM);
    SetForegroundWindow(window.hwnd());
    SetCursorPos(1000, 600);
    SetCursor(LoadCursorW(nullptr, IDC_IBEAM));
    CURSORINFO info{};
    info.cbSize = sizeof(info);
    int waited = 0;
    // Waits for the cursor shape in steps of at least 20 ms, up to 100 of them, so about 2 s at
    // the least before giving up. The shape appears only once the window has handled its messages,
    // which is why each step pumps. The assertion after the loop catches a wait that ran out.
    for (; waited < 100; ++waited) {
        pump_for(20);
        if (GetCursorInfo(&info) && info.hCursor != nullptr) break;
    }
    std::printf("cursor shape set after %d pumps\n", waited);
    ASSERT_NE(info.hCursor, nullptr) << "no cursor shape was set over the window";

    const CapturedFrame frame = capture_frame(0, 8192, 8192, 0);
    const CursorShape& c = frame.cursor;
    ASSERT_TRUE(c.visible);
    EXPECT_EQ(c.x, 1000 - frame.monitor_rect.left);
    EXPECT_EQ(c.y, 600 - frame.monitor_rect.top);
    EXPECT_TRUE(c.valid_for(frame.original_width, frame.original_height));
    EXPECT_EQ(c.mask.size(), cursor_mask_bytes(c.width, c.height, c.color));
    // Makes sure the shape came from the window's cursor and is not the crosshair used when no
    // shape is set.
    EXPECT_FALSE(c.width == kSyntheticPointerSide && c.hotspot_x == kSyntheticPointerHotspot) << "synthetic pointer";
    std::printf("I-beam: %dx%d hot spot %d,%d %s\n", c.width, c.height, c.hotspot_x, c.hotspot_y,
                c.color ? "colour" : "monochrome");
    const CapturedFrame fast = capture_fast_frame(0, 1920, 1080);
    EXPECT_EQ(fast.cursor.width, c.width);
    EXPECT_EQ(fast.cursor.mask, c.mask);

    // The still has the standard arrow drawn in, and nothing else differs
    // from the raw frame.
    const BgraImage still = decoded(capture_monitor_png(0, 3840, 2160, false).bytes);
    ASSERT_EQ(still.pixels.size(), fast.pixels.size());
    int changed = 0;
    // Starts inverted so the first differing pixel sets all four sides. If nothing differs, the
    // right and bottom sides stay at -1.
    RECT box{100000, 100000, -1, -1};
    for (int y = 0; y < still.height; ++y) {
        for (int x = 0; x < still.width; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * still.width + x) * 4;
            // Compares three bytes, so a difference in alpha alone is not counted as part of the
            // arrow.
            if (std::memcmp(&still.pixels[i], &fast.pixels[i], 3) != 0) {
                ++changed;
                box = RECT{std::min<LONG>(box.left, x), std::min<LONG>(box.top, y), std::max<LONG>(box.right, x),
                           std::max<LONG>(box.bottom, y)};
            }
        }
    }
    std::printf("arrow drawn over %d pixels in %ld,%ld..%ld,%ld\n", changed, box.left, box.top, box.right, box.bottom);
    EXPECT_GT(changed, 20);
    // The arrow may reach 32 pixels from the pointer in each direction, so each changed pixel has
    // to lie within 968 to 1032 across and 568 to 632 down.
    EXPECT_GE(box.left, 1000 - 32);
    EXPECT_GE(box.top, 600 - 32);
    EXPECT_LE(box.right, 1000 + 32);
    EXPECT_LE(box.bottom, 600 + 32);
    // back is in root coordinates while SetCursorPos takes virtual desktop ones, so the origin is
    // added.
    SetCursorPos(back.x + root_origin().x, back.y + root_origin().y);
}

// Covers the whole monitor with black and then with noise. On black, the frame capture fails with
// a desktop error, while the still and fast captures share another message and the thumbnail
// simply returns nothing. The inner blocks matter: the black window must be gone before the noise
// window is shown.
TEST_F(Single, BlackOrBusyScreensGiveNoPicture) {
    const ScreenRect m = list_monitors()[0].rect;
    {
        TestWindow black({m.left, m.top, m.right, m.bottom}, [](HDC dc, int w, int h) { paint_solid(dc, w, h, RGB(0, 0, 0)); });
        const Outcome frame = outcome_of([] { capture_frame(0, 8192, 8192, 1); });
        EXPECT_EQ(frame.text, "Windows가 화면 캡처를 허용하지 않았습니다.");
        EXPECT_TRUE(frame.desktop_error);
        const Outcome still = outcome_of([] { capture_monitor_jpeg(0, 1920, 1080, 0.5f, false); });
        EXPECT_EQ(still.text, "Windows가 고객 화면을 캡처하도록 허용하지 않았거나 검은 화면을 반환했습니다.");
        EXPECT_FALSE(still.desktop_error);
        const Outcome fast = outcome_of([] { capture_fast_frame(0, 1920, 1080); });
        EXPECT_EQ(fast.text, still.text);
        EXPECT_FALSE(monitor_thumbnail_jpeg(0));
    }
    {
        TestWindow noise({m.left, m.top, m.right, m.bottom}, paint_noise);
        EXPECT_FALSE(monitor_thumbnail_jpeg(0)) << "a noise thumbnail should exceed 6144 bytes";
        const auto size = thumbnail_size(m);
        ASSERT_TRUE(size);
        const CapturedFrame frame = capture_frame(0, size->width, size->height, 0);
        // Encodes the same noise at the thumbnail's size and shows that it really exceeds 6144
        // bytes, so the missing thumbnail above is explained by the size limit and not by some
        // other failure.
        EXPECT_GT(encode_region(frame, {0, 0, frame.width, frame.height}, false, 0.5f).size(), 6144u);
    }
}

TEST_F(Single, ThumbnailFitsItsLimitsAndHonoursItsChecks) {
    const ScreenRect m = list_monitors()[0].rect;
    const auto thumb = monitor_thumbnail_jpeg(0);
    ASSERT_TRUE(thumb);
    const auto size = thumbnail_size(m);
    EXPECT_EQ(thumb->frame_width, size->width);
    EXPECT_EQ(thumb->frame_height, size->height);
    EXPECT_EQ(thumb->original_width, m.width());
    EXPECT_EQ(thumb->monitor_index, 0);
    EXPECT_EQ(thumb->monitor_rect, m);
    EXPECT_LE(thumb->bytes.size(), 6144u);
    std::printf("thumbnail %dx%d, %zu bytes\n", thumb->frame_width, thumb->frame_height, thumb->bytes.size());
    write_file("thumb-0.jpg", thumb->bytes);
    // A single display has only index 0. The thumbnail path returns nothing for an index out of
    // range, unlike the still path, which clamps it.
    EXPECT_FALSE(monitor_thumbnail_jpeg(1));

    WindowDc screen(nullptr);
    for (int failing_call = 1; failing_call <= 3; ++failing_call) {
        int calls = 0;
        // The callback fails on its first, second or third call in turn. Each failure must end the
        // rendering without a picture, and the call count shows that no further check is made
        // after it.
        EXPECT_FALSE(render_thumbnail(screen.get(), m, m, 0, [&] { return ++calls != failing_call; }))
            << "check " << failing_call;
        EXPECT_EQ(calls, failing_call);
    }
    EXPECT_TRUE(render_thumbnail(screen.get(), m, m, 0, [] { return true; }));
    // Two pixels narrower than the real monitor. When the two rectangles disagree there must be no
    // thumbnail, even though each check passes.
    const ScreenRect other{m.left, m.top, m.right - 2, m.bottom};
    EXPECT_FALSE(render_thumbnail(screen.get(), m, other, 0, [] { return true; }));
}

// ---- two monitors (dummy-driver X server with two outputs) -------------------

using Dual = DisplayTest;

TEST_F(Dual, ListOrderBoundsAndLabels) {
    const auto monitors = list_monitors();
    ASSERT_EQ(monitors.size(), 2u);
    EXPECT_EQ(monitors[0].rect, (ScreenRect{0, 0, 1024, 768}));
    EXPECT_TRUE(monitors[0].primary);
    EXPECT_EQ(monitors[0].label, L"모니터 1 \u00B7 1024\u00D7768 \u00B7 주 화면");
    // The second monitor lies to the left of the primary, so its coordinates are negative while it
    // still comes second in the list. The virtual origin is then -800,0, which puts both monitors
    // inside a root of 1824x768.
    EXPECT_EQ(monitors[1].rect, (ScreenRect{-800, 0, 0, 600}));
    EXPECT_FALSE(monitors[1].primary);
    EXPECT_EQ(monitors[1].label, L"모니터 2 \u00B7 800\u00D7600");
}

TEST_F(Dual, EachMonitorMatchesItsPartOfTheRoot) {
    const auto monitors = list_monitors();
    ASSERT_EQ(monitors.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const BgraImage expected = reference_of(monitors[i].rect);
        const CapturedFrame frame = capture_frame(i, 8192, 8192, 1);
        EXPECT_EQ(frame.monitor_index, i);
        EXPECT_EQ(first_difference(frame, expected), "") << "monitor " << i;
        const CapturedFrame fast = capture_fast_frame(i, 1920, 1080);
        EXPECT_EQ(first_difference(fast, expected), "") << "monitor " << i;
    }
    // The still path clamps the index; the clarity path does not.
    const EncodedImage last = capture_monitor_png(5, 3840, 2160, false);
    // Index 5 is clamped to the last monitor, and -3 below to the first. capture_frame instead
    // fails with a message for index 2, the first one past the end.
    EXPECT_EQ(last.monitor_index, 1);
    EXPECT_EQ(last.monitor_rect, monitors[1].rect);
    EXPECT_EQ(first_difference(decoded(last.bytes), reference_of(monitors[1].rect)), "");
    EXPECT_EQ(capture_monitor_jpeg(-3, 3840, 2160, 0.5f, false).monitor_index, 0);
    EXPECT_EQ(outcome_of([] { capture_frame(2, 8192, 8192, 0); }).text, "현재 모니터를 확인해 주세요.");
}

TEST_F(Dual, PointerOnTheLeftMonitor) {
    const POINT p = pointer_in_root();
    const POINT origin = root_origin();
    const auto monitors = list_monitors();
    const CapturedFrame left = capture_frame(1, 8192, 8192, 0);
    ASSERT_TRUE(left.cursor.visible);
    // With the origin and this monitor's left edge both at -800 the two terms cancel, so the
    // expected x equals the root x. The script must have put the pointer on this monitor.
    EXPECT_EQ(left.cursor.x, p.x + origin.x - monitors[1].rect.left);
    EXPECT_EQ(left.cursor.y, p.y + origin.y - monitors[1].rect.top);
    // The same pointer must not be reported on the other monitor, so a pointer is visible only in
    // frames of the monitor it is on.
    EXPECT_FALSE(capture_frame(0, 8192, 8192, 0).cursor.visible);
}

TEST_F(Dual, ThumbnailsOfBothMonitors) {
    for (int i = 0; i < 2; ++i) {
        const auto thumb = monitor_thumbnail_jpeg(i);
        ASSERT_TRUE(thumb) << i;
        // Both monitors have 4:3 sides, 1024x768 and 800x600, so both shrink to the same 120x90.
        EXPECT_EQ(thumb->frame_width, 120);
        EXPECT_EQ(thumb->frame_height, 90);
        EXPECT_EQ(thumb->monitor_index, i);
        write_file("thumb-dual-" + std::to_string(i) + ".jpg", thumb->bytes);
    }
    EXPECT_FALSE(monitor_thumbnail_jpeg(2));
}

}  // namespace
}  // namespace qor
