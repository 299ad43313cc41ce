// The screen sender against the development server's simulated operator,
// run by screen_sender_operator.sh under Wine and an X display: real GDI
// capture and WIC encoding of a picture this program paints, every frame
// and announcement fed to the operator (tools/devserver/operator/screen.mjs)
// over a TLS line, its acknowledgements taken back through the same
// acceptance the host uses, and the operator's canvas compared with the X
// server's framebuffer (xwd). The session road itself is not used: the loop
// runs with a test host that carries HostApp's part.
//   VLN_SCREEN_DEVSERVER_PORT  the server's line port
//   VLN_SCREEN_DEVSERVER_CA    its test CA (PEM), as a Unix path
#include <windows.h>
#include <objbase.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "foundation/connection.h"
#include "foundation/utilities.h"
#include "screen/capture_win.h"
#include "screen/desktop_win.h"
#include "screen/duplication_win.h"
#include "screen/frame_ack.h"
#include "screen/screen_sender_codecs_win.h"
#include "screen/screen_sender_loop.h"
#include "screen/screen_sender_testing.h"

namespace qor {
namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::wstring windows_path(const std::string& unix_path) {
    std::wstring p = L"Z:" + utf8_to_utf16(unix_path);
    for (wchar_t& c : p) {
        if (c == L'/') c = L'\\';
    }
    return p;
}

// The test's line to the development server.
class DevLine {
public:
    DevLine() {
        ServerEndpoint endpoint;
        endpoint.host = "127.0.0.1";
        endpoint.tls_name = "localhost";
        endpoint.port = static_cast<std::uint16_t>(std::atoi(env("VLN_SCREEN_DEVSERVER_PORT").c_str()));
        endpoint.ca_file = windows_path(env("VLN_SCREEN_DEVSERVER_CA"));
        std::string error;
        connected_ = connection_.connect(endpoint, error);
        error_ = error;
    }
    bool connected() const { return connected_; }
    const std::string& error() const { return error_; }

    Json command(const Json& message) {
        if (!connection_.send(message)) throw std::runtime_error("send to the development server failed");
        for (;;) {
            Json answer;
            std::string error;
            if (!connection_.receive(answer, error)) throw std::runtime_error("no answer: " + error);
            const std::string type = answer.get("type").string_or("");
            if (type == "dev.screen.done") return answer;
            if (type == "dev.screen.failed") throw std::runtime_error(answer.get("reason").string_or("failed"));
        }
    }

private:
    NetworkRuntime runtime_;
    Connection connection_;
    bool connected_ = false;
    std::string error_;
};

// A borderless topmost window over the primary monitor that shows a
// picture this program owns, so the test knows what the screen shows.
class PictureWindow {
public:
    PictureWindow() {
        width_ = GetSystemMetrics(SM_CXSCREEN);
        height_ = GetSystemMetrics(SM_CYSCREEN);
        picture_.width = width_;
        picture_.height = height_;
        picture_.pixels.resize(static_cast<std::size_t>(width_) * height_ * 4);
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                std::uint8_t* p = &picture_.pixels[(static_cast<std::size_t>(y) * width_ + x) * 4];
                // Smooth areas, sharp edges and fine detail, like a desktop.
                const bool panel = (x / 160 + y / 100) % 2 == 0;
                p[0] = static_cast<std::uint8_t>(panel ? 40 + x * 200 / width_ : 230);
                p[1] = static_cast<std::uint8_t>(panel ? 60 + y * 150 / height_ : 225 - (x % 7) * 3);
                p[2] = static_cast<std::uint8_t>(((x * 7) ^ (y * 3)) % 64 == 0 ? 20 : (panel ? 90 : 210));
                p[3] = 255;
            }
        }
        WNDCLASSW wc{};
        wc.lpfnWndProc = &PictureWindow::proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"vlnScreenSenderPicture";
        RegisterClassW(&wc);
        window_ = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"", WS_POPUP, 0, 0, width_, height_, nullptr,
                                  nullptr, wc.hInstance, nullptr);
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        ShowWindow(window_, SW_SHOW);
        UpdateWindow(window_);
        // The pointer in the far corner, out of the compared pictures.
        SetCursorPos(width_ - 1, height_ - 1);
        settle(400);
    }
    ~PictureWindow() { DestroyWindow(window_); }

    void paint_rect(int x, int y, int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
        for (int row = y; row < y + h; ++row) {
            for (int col = x; col < x + w; ++col) {
                std::uint8_t* p = &picture_.pixels[(static_cast<std::size_t>(row) * width_ + col) * 4];
                p[0] = b;
                p[1] = g;
                p[2] = r;
            }
        }
        draw();
    }

    // Serves the window's messages for ms.
    void settle(int ms) {
        const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(ms);
        do {
            pump();
            Sleep(10);
        } while (GetTickCount64() < end);
    }
    void pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    int width() const { return width_; }
    int height() const { return height_; }

private:
    static LRESULT CALLBACK proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* self = reinterpret_cast<PictureWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_ERASEBKGND) return 1;
        if (message == WM_PAINT && self) {
            PAINTSTRUCT ps;
            BeginPaint(window, &ps);
            self->draw();
            EndPaint(window, &ps);
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    void draw() {
        HDC dc = GetDC(window_);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width_;
        info.bmiHeader.biHeight = -height_;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        SetDIBitsToDevice(dc, 0, 0, width_, height_, 0, 0, 0, height_, picture_.pixels.data(), &info, DIB_RGB_COLORS);
        GdiFlush();
        ReleaseDC(window_, dc);
    }

    HWND window_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    BgraImage picture_;
};

// The loop's host for this program: the fake's shared state and record, with
// real time, capture, desktop checks and encoders, and the operator's line
// in place of HostApp's outgoing paths.
class OperatorHost : public testing::FakeScreenHost {
public:
    OperatorHost(DevLine& line, PictureWindow& window, std::string stream)
        : line_(line), window_(window), stream_(std::move(stream)),
          perf208_codec_(make_wic_perf208_encoder()), clarity210_codec_(make_wic_clarity210_encoder()) {
        line_.command(Json{{"type", "dev.screen.feed"}, {"stream", stream_}, {"channel", "control"},
                           {"payload", Json{{"kind", "none"}}}});
        line_.command(Json{{"type", "dev.screen.reset"}, {"stream", stream_}});
        monitor = ScreenRect{0, 0, window.width(), window.height()};
    }

    std::function<bool()> done;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    std::function<void(OperatorHost&, const Json&)> after_frame;
    std::vector<Json> fed_frames;

    Json operator_state() { return line_.command(Json{{"type", "dev.screen.state"}, {"stream", stream_}}); }
    Json compare() { return line_.command(Json{{"type", "dev.screen.compare"}, {"stream", stream_}}); }

    bool should_run() override { return !(done && done()) && std::chrono::steady_clock::now() < deadline; }
    std::uint64_t tick_ms() override { return GetTickCount64(); }
    std::int64_t steady_ns() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    bool wait_ns(std::int64_t ns) override {
        const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(ns);
        while (std::chrono::steady_clock::now() < end) {
            window_.pump();
            Sleep(1);
        }
        return true;
    }
    // The operator's answers reach the host after the frame was published,
    // as they would over the network.
    void begin_round() override {
        window_.pump();
        for (const Json& ack : answers_) take_ack(ack);
        answers_.clear();
        FakeScreenHost::begin_round();
    }
    bool input_desktop_is_normal() override { return qor::input_desktop_is_normal(); }
    bool input_desktop_is_default() override {
        bool is_default = false;
        return probe_input_desktop(&is_default) && is_default;
    }
    CapturedFrame capture_frame(int m, int w, int h, std::uint64_t epoch) override {
        return qor::capture_frame(m, w, h, epoch);
    }
    CapturedFrame capture_fast_frame(int m, int w, int h) override { return qor::capture_fast_frame(m, w, h); }
    EncodedImage capture_monitor_jpeg(int m, int w, int h, float q, bool rdp) override {
        return qor::capture_monitor_jpeg(m, w, h, q, rdp);
    }
    EncodedImage capture_monitor_png(int m, int w, int h, bool rdp) override {
        return qor::capture_monitor_png(m, w, h, rdp);
    }
    void drop_thread_duplicator() noexcept override { qor::drop_thread_duplicator(); }
    void send_control(const Json& payload) override {
        FakeScreenHost::send_control(payload);
        line_.command(Json{{"type", "dev.screen.feed"}, {"stream", stream_}, {"channel", "control"}, {"payload", payload}});
    }
    bool send_screen(const Json& frame) override {
        frames.push_back(frame);
        const Json answer =
            line_.command(Json{{"type", "dev.screen.feed"}, {"stream", stream_}, {"channel", "screen"}, {"payload", frame}});
        for (const Json& ack : answer.get("acks").as_array()) answers_.push_back(ack);
        if (after_frame) after_frame(*this, frame);
        return true;
    }
    std::string new_capture_token() override { return random_string(64, "0123456789abcdef"); }
    Perf208Encoder& perf208_encoder() override { return *perf208_codec_; }
    Clarity210Encoder& clarity210_encoder() override { return *clarity210_codec_; }
    std::unique_ptr<Clarity210Video> make_video() override { return make_clarity210_video(); }

private:
    // What the control dispatcher does with an operator's acknowledgement.
    void take_ack(const Json& payload) {
        std::lock_guard lock(mutex);
        FrameAckContext context;
        context.clarity210_enabled = clarity;
        context.binding_current = true;
        context.session_live = true;
        context.input_desktop_default = input_desktop_is_default();
        context.capture_desktop = shared.capture_desktop.load();
        context.capture = &shared;
        context.selected = ScreenGeometry{0, 0, 0, window_.width(), window_.height()};
        if (std::optional<PendingFrameAck> ack = accept_clarity210_ack(payload, context)) {
            std::lock_guard slot(acks.frame_ack_mutex);
            acks.pending_frame_ack = std::move(ack);
            ++acks_taken;
        }
    }

public:
    int acks_taken = 0;

private:
    DevLine& line_;
    PictureWindow& window_;
    std::string stream_;
    std::vector<Json> answers_;
    std::unique_ptr<Perf208Encoder> perf208_codec_;
    std::unique_ptr<Clarity210Encoder> clarity210_codec_;
};

class ScreenSenderOperator : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        line_ = new DevLine();
        window_ = new PictureWindow();
    }
    static void TearDownTestSuite() {
        delete window_;
        delete line_;
        CoUninitialize();
    }
    void SetUp() override {
        if (env("VLN_SCREEN_DEVSERVER_PORT").empty()) GTEST_SKIP() << "needs the development server";
        ASSERT_TRUE(line_->connected()) << line_->error();
    }
    static int count(const Json& state, const char* encoding) { return state.get("counts").get(encoding).int_or(0); }

    static DevLine* line_;
    static PictureWindow* window_;
};
DevLine* ScreenSenderOperator::line_ = nullptr;
PictureWindow* ScreenSenderOperator::window_ = nullptr;

TEST_F(ScreenSenderOperator, ClassicCanvasMatchesTheFramebuffer) {
    OperatorHost host(*line_, *window_, "classic");
    double jpeg_psnr = 0;
    host.after_frame = [&](OperatorHost& h, const Json& frame) {
        if (frame.get("encoding").string_or("") == "jpeg" && jpeg_psnr == 0) {
            jpeg_psnr = h.compare().get("psnr").number_or(0);
        }
    };
    host.done = [&] { return !host.frames.empty() && host.frames.back().get("encoding").string_or("") == "png"; };
    ASSERT_TRUE(run_screen_sender(host));
    const Json state = host.operator_state();
    EXPECT_EQ(count(state, "png"), 1) << state.dump();
    EXPECT_GE(count(state, "jpeg"), 2);
    EXPECT_TRUE(state.get("violations").as_array().empty()) << state.get("violations").dump();
    const Json result = host.compare();
    EXPECT_TRUE(result.get("exact").bool_or(false)) << result.dump();
    // Wine's WIC JPEG is quality 75 with 4:2:0 chroma whatever is asked; the
    // picture's single-pixel dots and stripes measured 28 dB. A shifted or
    // miscoloured canvas is near 14 dB.
    EXPECT_GT(jpeg_psnr, 25.0);
}

TEST_F(ScreenSenderOperator, Perf208PatchesCoverOnlyTheChangedRegion) {
    OperatorHost host(*line_, *window_, "perf208");
    host.perf208 = true;
    bool painted = false;
    host.after_frame = [&](OperatorHost&, const Json& frame) {
        if (!painted && frame.get("encoding").string_or("") == "anchor208") {
            window_->paint_rect(300, 200, 100, 50, 0, 0, 255);
            painted = true;
        }
    };
    host.done = [&] { return !host.frames.empty() && host.frames.back().get("encoding").string_or("") == "patch208"; };
    ASSERT_TRUE(run_screen_sender(host));
    ASSERT_FALSE(host.frames.empty());
    const Json& patch = host.frames.back();
    ASSERT_EQ(patch.get("encoding").string_or(""), "patch208");
    const Json& rect = patch.get("patchRect");
    EXPECT_EQ(rect.get("x").int_or(-1), 256);
    EXPECT_EQ(rect.get("y").int_or(-1), 192);
    EXPECT_EQ(rect.get("width").int_or(-1), 192);
    EXPECT_EQ(rect.get("height").int_or(-1), 64);
    const Json state = host.operator_state();
    EXPECT_TRUE(state.get("violations").as_array().empty()) << state.get("violations").dump();
    const Json result = host.compare();
    EXPECT_TRUE(result.get("exact").bool_or(false)) << result.dump();
}

TEST_F(ScreenSenderOperator, Clarity210SettlesIntoLosslessTilesAndAStaticPicture) {
    OperatorHost host(*line_, *window_, "clarity210");
    host.clarity = true;
    host.fps = 10;
    host.media_runtime = true;
    host.done = [&] {
        for (const Json& c : host.control_of("screen.capture.state")) {
            if (c.contains("clarity210StaticFrameId")) return true;
        }
        return false;
    };
    ASSERT_TRUE(run_screen_sender(host));
    ASSERT_TRUE(host.done()) << "no static picture announced";
    const Json state = host.operator_state();
    EXPECT_EQ(count(state, "preview210"), 1) << state.dump();
    EXPECT_GE(count(state, "tile210"), 1);
    EXPECT_EQ(count(state, "video210"), 0);
    EXPECT_TRUE(state.get("violations").as_array().empty()) << state.get("violations").dump();
    EXPECT_GE(host.acks_taken, 2);
    const Json result = host.compare();
    EXPECT_TRUE(result.get("exact").bool_or(false)) << result.dump();

    // A change: a fresh preview of the new picture (no H.264 encoder under
    // Wine), then tiles again until it is static once more.
    OperatorHost again(*line_, *window_, "clarity210b");
    again.clarity = true;
    again.media_runtime = true;
    bool painted = false;
    int previews = 0;
    again.after_frame = [&](OperatorHost&, const Json& frame) {
        if (frame.get("encoding").string_or("") == "preview210") ++previews;
        if (!painted && frame.get("encoding").string_or("") == "tile210") {
            window_->paint_rect(600, 500, 300, 200, 10, 200, 10);
            painted = true;
        }
    };
    again.done = [&] {
        if (!painted) return false;
        const std::vector<Json> states = again.control_of("screen.capture.state");
        return states.size() > 1 && states.back().contains("clarity210StaticFrameId");
    };
    ASSERT_TRUE(run_screen_sender(again));
    EXPECT_EQ(previews, 2);
    const Json changed = again.compare();
    EXPECT_TRUE(changed.get("exact").bool_or(false)) << changed.dump();
    window_->paint_rect(600, 500, 300, 200, 230, 230, 230);
}

}  // namespace
}  // namespace qor
