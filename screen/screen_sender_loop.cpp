#include "screen/screen_sender_loop.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "foundation/json_checks.h"
#include "foundation/screen_codecs.h"
#include "screen/classic_frame.h"
#include "screen/screen_profile.h"

namespace qor {

namespace {

constexpr std::int64_t kNsPerMs = 1000000;
constexpr std::int64_t kAnnounceRepeatNs = 3000 * kNsPerMs;   // the same state is re-announced after this
constexpr std::int64_t kInputCheckNs = 1000 * kNsPerMs;
constexpr std::int64_t kHelperRetryNs = 3000 * kNsPerMs;      // helper reconnects at most this often
constexpr std::int64_t kClassicResendNs = 2000 * kNsPerMs;    // unchanged classic pictures go again after this
constexpr std::uint64_t kMaxWorkMs = 60000;
constexpr std::size_t kMaxHelperPictureBytes = 5242880;

enum class Next { round, leave };

enum class PicturePath { clarity, fast, classic };

struct RoundPicture {
    PicturePath path = PicturePath::classic;
    CapturedFrame raw;
    EncodedImage summary;
    bool from_helper = false;
    bool secure_desktop = false;
};

ScreenGeometry geometry_of(const EncodedImage& image) noexcept {
    const ScreenRect& r = image.monitor_rect;
    constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
    if (r.width() < 0 || r.width() > kMax || r.height() < 0 || r.height() > kMax) return ScreenGeometry{};
    return {image.monitor_index, r.left, r.top, static_cast<int>(r.width()), static_cast<int>(r.height())};
}

EncodedImage summary_of(const CapturedFrame& frame) {
    EncodedImage s;
    s.original_width = frame.original_width;
    s.original_height = frame.original_height;
    s.frame_width = frame.width;
    s.frame_height = frame.height;
    s.monitor_index = frame.monitor_index;
    s.monitor_rect = frame.monitor_rect;
    return s;
}

class SenderLoop {
public:
    explicit SenderLoop(ScreenSenderHost& host)
        : h_(host), clarity_(host.make_video()), media_runtime_(host.media_runtime_available()) {
        const std::int64_t now = h_.steady_ns();
        last_announce_ns_ = now - 10000 * kNsPerMs;
        last_input_check_ns_ = now - 2000 * kNsPerMs;
        last_helper_attempt_ns_ = now - 5000 * kNsPerMs;
    }

    void run() {
        while (h_.should_run()) {
            if (round() == Next::leave) return;
        }
    }

private:
    struct RoundGuard {
        ScreenSenderHost& host;
        ~RoundGuard() { host.end_round(); }
    };

    Next round();
    Next guarded_part(int route);
    Next clarity_path(const RoundPicture& picture, const ScreenGeometry& g);
    Next perf208_path(const RoundPicture& picture, const ScreenGeometry& g);
    Next classic_path(const RoundPicture& picture, const ScreenGeometry& g, int route);
    Next failed_round(const std::exception& error);
    RoundPicture capture_round();
    EncodedImage helper_capture(bool& secure_desktop);
    bool announce(std::string_view state, std::string_view message, std::uint64_t epoch, bool force,
                  std::optional<std::uint32_t> static_frame_id);
    void clear_announced_capture_locked();
    Next end_guarded(Next next) {
        record_work();
        return next;
    }
    void record_work() {
        if (!timer_running_) return;
        timer_running_ = false;
        const std::uint64_t now = h_.tick_ms();
        last_work_ms_ = now >= round_tick_ ? std::min(now - round_tick_, kMaxWorkMs) : 0;
    }
    bool pace() {
        const std::int64_t elapsed_ms = (h_.steady_ns() - pace_start_ns_) / kNsPerMs;
        const std::int64_t remaining = static_cast<std::int64_t>(interval_ms_) - elapsed_ms;
        if (remaining <= 0) return true;
        return h_.wait_ns(remaining * kNsPerMs);
    }

    ScreenSenderHost& h_;
    std::uint32_t counter_ = 0;

    // Capture-state announcer.
    std::string last_state_;
    std::int64_t last_announce_ns_ = 0;
    std::string token_;
    std::uint32_t first_sequence_ = 0;

    ClassicFrameState classic_;
    bool force_full_ = false;
    int failures_ = 0;
    std::int64_t last_sent_ns_ = 0;
    bool helper_reconnecting_ = false;
    bool last_restricted_ = false;
    std::int64_t last_input_check_ns_ = 0;
    std::int64_t last_helper_attempt_ns_ = 0;

    CongestionLatch latch_;
    DegradeState degrade_;
    std::uint64_t last_work_ms_ = 0;

    Perf208Planner perf208_;
    std::uint64_t perf208_epoch_ = 0;
    Clarity210Planner clarity_;
    std::uint64_t clarity_epoch_ = 0;
    std::string clarity_token_;
    DuplicationStability stability_;
    bool media_runtime_ = false;

    // This round.
    ScreenProfile profile_;
    DegradedValues degraded_;
    int quality_mode_ = 1;
    bool clarity_taken_ = false;
    std::uint64_t interval_ms_ = 100;
    std::int64_t pace_start_ns_ = 0;
    std::int64_t round_ns_ = 0;
    std::uint64_t round_tick_ = 0;
    bool timer_running_ = false;
    std::uint64_t epoch_ = 0;
    int selected_ = 0;
    bool rdp_pointer_ = false;
};

Next SenderLoop::round() {
    try {
        h_.flush_control_queue();
    } catch (...) {
        // The held payload stays for the next round; the frame must not wait.
    }
    h_.begin_round();
    RoundGuard guard{h_};
    const int route = h_.route();
    const std::uint64_t now = h_.tick_ms();
    const bool direct = route == kRouteDirect;
    const bool peer = h_.peer_present();
    latch_.update(direct, peer && h_.peer_screen_busy(), now);
    quality_mode_ = h_.quality_mode();
    const int rate = h_.frame_rate();
    profile_ = make_screen_profile(quality_mode_, rate, latch_.congested);

    clarity_taken_ = h_.clarity210_enabled() && h_.input_desktop_is_normal();
    if (!clarity_taken_) {
        h_.drop_thread_duplicator();
        stability_ = DuplicationStability{};
        clarity_.set_hardware_preferred(false);
    }

    DegradeInputs in;
    in.now_ms = now;
    in.route_direct = direct;
    in.busy_now = direct && peer && h_.peer_screen_busy();
    in.rtt_ms = recent_rtt_ms(clarity_.last_rtt_ms().has_value(), clarity_.last_rtt_ms().value_or(0),
                              clarity_.last_rtt_at_ms(), now);
    in.work_ms = last_work_ms_;
    in.frame_rate = rate;
    update_degrade(degrade_, in);
    degraded_ = degraded_values(degrade_, quality_mode_, rate);
    interval_ms_ = round_interval_ms(clarity_taken_, failures_, degraded_.frame_rate, profile_);
    pace_start_ns_ = h_.steady_ns();

    if (h_.take_monitor_list_pending()) h_.send_monitor_list();

    const bool skip = route == kRouteNegotiating || h_.local_confirmation() ||
                      (direct && (!peer || !h_.peer_screen_ready()));
    if (!skip) {
        h_.build_monitor_list_previews();
        if (guarded_part(route) == Next::leave) return Next::leave;
    }
    return pace() ? Next::round : Next::leave;
}

Next SenderLoop::guarded_part(int route) {
    round_tick_ = h_.tick_ms();
    round_ns_ = h_.steady_ns();
    timer_running_ = true;
    helper_reconnecting_ = false;
    {
        std::lock_guard lock(h_.screen_state_mutex());
        epoch_ = h_.capture().capture_state.epoch;
    }
    try {
        if (h_.uac_helper_connected() && !h_.helper_is_connected()) {
            helper_reconnecting_ = true;
            bool attempt = false;
            {
                std::lock_guard lock(h_.screen_state_mutex());
                const std::int64_t now = h_.steady_ns();
                if (now - last_helper_attempt_ns_ >= kHelperRetryNs && h_.should_run()) {
                    last_helper_attempt_ns_ = now;
                    attempt = true;
                    h_.reset_screen_capture_locked();
                }
                epoch_ = h_.capture().capture_state.epoch;
            }
            // The connect waits on the broker's pipe; the screen-state mutex
            // is also taken by the window and the network worker, so it is
            // not held here. The result is published under it.
            const bool connected = attempt && h_.helper_connect();
            if (connected) {
                std::lock_guard lock(h_.screen_state_mutex());
                epoch_ = h_.capture().capture_state.epoch;
                last_state_.clear();
                token_.clear();
            }
            if (!h_.should_run()) {
                record_work();
                pace();
                return Next::leave;
            }
            // While the helper is away the host's own capture carries on;
            // the helper is tried again at most every kHelperRetryNs.
            if (connected) {
                classic_.forget();
                force_full_ = true;
                helper_reconnecting_ = false;
                h_.post_status(L"보조서비스 연결 복구 · 새 화면을 확인하고 있습니다.");
            }
        }

        const std::int64_t now = h_.steady_ns();
        if (now - last_input_check_ns_ >= kInputCheckNs) {
            const bool helper = h_.uac_helper_connected();
            const bool restricted = helper ? !h_.helper_is_connected() : h_.foreground_is_elevated();
            if (restricted != last_restricted_) {
                last_restricted_ = restricted;
                h_.send_control(Json{{"kind", "screen.input.state"},
                                     {"restricted", restricted},
                                     {"message", helper ? "관리자 화면 보조서비스 연결 확인 필요"
                                                        : "관리자 창 입력 제한 · 고객 PC에서 권한 확인"}});
            }
            last_input_check_ns_ = now;
        }

        {
            std::lock_guard lock(h_.screen_state_mutex());
            epoch_ = h_.capture().capture_state.epoch;
            selected_ = h_.selected_monitor_locked();
            rdp_pointer_ = h_.rdp_pointer_locked();
        }

        const RoundPicture picture = capture_round();

        const ScreenGeometry g = geometry_of(picture.summary);
        if (!is_valid_geometry(g)) throw std::runtime_error("캡처한 모니터 좌표를 확인해 주세요.");
        {
            std::lock_guard lock(h_.screen_state_mutex());
            if (h_.capture().capture_state.epoch != epoch_) {
                classic_.forget();
                return end_guarded(Next::round);
            }
            if (!h_.capture().capture_state.matches(g)) classic_.forget();
        }

        if (picture.path == PicturePath::clarity) return end_guarded(clarity_path(picture, g));
        h_.drop_thread_duplicator();
        clarity_.reset();
        clarity_epoch_ = 0;
        clarity_token_.clear();
        stability_ = DuplicationStability{};
        if (picture.path == PicturePath::fast) return end_guarded(perf208_path(picture, g));
        return end_guarded(classic_path(picture, g, route));
    } catch (const std::exception& error) {
        return failed_round(error);
    }
}

RoundPicture SenderLoop::capture_round() {
    RoundPicture p;
    try {
        if (clarity_taken_) {
            const int side_w = quality_mode_ == 0 ? 1280 : 8192;
            const int side_h = quality_mode_ == 0 ? 720 : 8192;
            p.raw = h_.capture_frame(selected_, side_w, side_h, epoch_);
            if (p.raw.width != p.raw.original_width || p.raw.height != p.raw.original_height) {
                h_.drop_thread_duplicator();
            }
            p.path = PicturePath::clarity;
            p.summary = summary_of(p.raw);
        } else if (h_.perf208_enabled() && h_.input_desktop_is_normal()) {
            p.raw = h_.capture_fast_frame(selected_, profile_.max_width, profile_.max_height);
            p.path = PicturePath::fast;
            p.summary = summary_of(p.raw);
        } else {
            p.summary = h_.capture_monitor_jpeg(selected_, profile_.max_width, profile_.max_height,
                                                profile_.jpeg_quality, rdp_pointer_);
            p.path = PicturePath::classic;
        }
    } catch (const DesktopCaptureError&) {
        h_.drop_thread_duplicator();
        if (!h_.uac_helper_connected()) throw;
        p = RoundPicture{};
        p.summary = helper_capture(p.secure_desktop);
        p.from_helper = true;
        p.path = PicturePath::classic;
    }
    return p;
}

EncodedImage SenderLoop::helper_capture(bool& secure_desktop) {
    const Json reply = h_.helper_request(Json{{"type", "capture"},
                                              {"monitorIndex", selected_},
                                              {"width", profile_.max_width},
                                              {"height", profile_.max_height},
                                              {"quality", static_cast<double>(profile_.jpeg_quality)},
                                              {"rdpPointer", rdp_pointer_}});
    if (!reply.get("ok").bool_or(false)) {
        if (reply.get("desktop").string_or("") == "blocked") {
            throw DesktopCaptureError("잠금 또는 지원하지 않는 보안 화면입니다.");
        }
        throw std::runtime_error("관리자 화면 보조서비스 연결을 확인해 주세요.");
    }
    const std::string desktop = reply.get("desktop").string_or("");
    if (desktop != "normal" && desktop != "uac") throw std::runtime_error("보조서비스 화면 응답이 올바르지 않습니다.");
    const std::string bytes = h_.decode_base64(reply.get("jpegBase64").string_or(""));
    EncodedImage image;
    image.bytes.assign(bytes.begin(), bytes.end());
    image.original_width = reply.get("originalWidth").int_or(0);
    image.original_height = reply.get("originalHeight").int_or(0);
    image.frame_width = reply.get("frameWidth").int_or(0);
    image.frame_height = reply.get("frameHeight").int_or(0);
    const Json& bounds = reply.get("bounds");
    if (!is_valid_rect(bounds) || !is_int_between(reply.get("monitorIndex"), 0, 15)) {
        throw std::runtime_error("보조서비스 캡처 좌표를 확인해 주세요.");
    }
    const int left = bounds.get("left").int_or(0), top = bounds.get("top").int_or(0);
    const int width = bounds.get("width").int_or(0), height = bounds.get("height").int_or(0);
    if (image.bytes.empty() || image.bytes.size() > kMaxHelperPictureBytes || image.frame_width <= 0 ||
        image.frame_width > 3840 || image.frame_height <= 0 || image.frame_height > 2160 ||
        width != image.original_width || height != image.original_height) {
        throw std::runtime_error("보조서비스 캡처 크기를 확인해 주세요.");
    }
    image.monitor_index = reply.get("monitorIndex").int_or(0);
    image.monitor_rect = ScreenRect{left, top, left + width, top + height};
    secure_desktop = desktop == "uac";
    return image;
}

void SenderLoop::clear_announced_capture_locked() {
    ScreenCaptureShared& cap = h_.capture();
    cap.capture_state.clear();
    cap.capture_desktop = kNoDeliveredFrame;
    cap.capture_token.clear();
}

Next SenderLoop::clarity_path(const RoundPicture& picture, const ScreenGeometry& g) {
    if (!h_.clarity210_enabled()) return Next::round;
    const CapturedFrame& frame = picture.raw;
    bool force = true;
    std::optional<std::uint32_t> static_id;
    {
        std::lock_guard lock(h_.screen_state_mutex());
        ScreenCaptureShared& cap = h_.capture();
        if (cap.capture_state.epoch != epoch_) return Next::round;
        if (last_state_ == "ready" && cap.capture_state.matches(g)) {
            force = false;
            if (clarity_epoch_ == epoch_ && clarity_token_ == token_) static_id = clarity_.static_frame_id(frame);
        } else {
            clear_announced_capture_locked();
        }
    }
    if (!announce("ready", "", epoch_, force, static_id)) return Next::round;
    if (force || clarity_epoch_ != epoch_ || clarity_token_ != token_) {
        clarity_.reset();
        degrade_ = DegradeState{};
        stability_ = DuplicationStability{};
        last_work_ms_ = 0;
        clarity_epoch_ = epoch_;
        clarity_token_ = token_;
    }
    if (std::optional<PendingFrameAck> ack = h_.take_pending_frame_ack()) {
        if (ack->epoch == epoch_ && ack->capture_token == token_) clarity_.apply_ack(ack->ack, h_.tick_ms());
    }
    clarity_.set_frame_rate(clamp_int(h_.frame_rate(), 5, 30), media_runtime_);
    const std::uint32_t sequence = counter_++;
    const std::uint64_t now = h_.tick_ms();
    const bool unscaled_verified = frame.duplication_verified && frame.width == frame.original_width &&
                                   frame.height == frame.original_height;
    clarity_.set_hardware_preferred(stability_.update(now, epoch_, h_.input_desktop_is_default(), unscaled_verified,
                                                      h_.remote_session(), media_runtime_));
    clarity_.set_rate_level(degrade_.level);
    const Clarity210Frame result =
        clarity_.plan(frame, frame.cursor, sequence, now, force_full_ || force, degraded_.quality, h_.clarity210_encoder());
    if (!result.send) return Next::round;
    const Json payload = build_clarity210_frame(frame, result, sequence, token_);
    {
        std::lock_guard lock(h_.screen_state_mutex());
        if (!h_.should_run()) return Next::leave;
        ScreenCaptureShared& cap = h_.capture();
        if (cap.capture_state.epoch != epoch_ || cap.capture_token != token_ || !h_.clarity210_enabled()) {
            return Next::round;
        }
        cap.clarity_frame_width = frame.width;
        cap.clarity_frame_height = frame.height;
    }
    if (!h_.send_screen(payload)) {
        clarity_.abandon(result);
        return Next::round;
    }
    {
        std::lock_guard lock(h_.screen_state_mutex());
        ScreenCaptureShared& cap = h_.capture();
        if (cap.capture_state.epoch == epoch_ && cap.capture_token == token_ && h_.clarity210_enabled() &&
            result.complete_picture && cap.capture_state.commit(epoch_, g)) {
            cap.capture_desktop = kNormalDesktopFrame;
        }
    }
    clarity_.commit(frame, frame.cursor, result, now);
    perf208_.reset();
    perf208_epoch_ = 0;
    force_full_ = false;
    last_sent_ns_ = round_ns_;
    classic_.forget();
    failures_ = 0;
    return Next::round;
}

Next SenderLoop::perf208_path(const RoundPicture& picture, const ScreenGeometry& g) {
    if (!h_.perf208_enabled()) return Next::round;
    const CapturedFrame& frame = picture.raw;
    bool force = false;
    {
        std::lock_guard lock(h_.screen_state_mutex());
        ScreenCaptureShared& cap = h_.capture();
        if (cap.capture_state.epoch != epoch_) return Next::round;
        if (last_state_ != "ready" || !cap.capture_state.matches(g)) {
            force = true;
            clear_announced_capture_locked();
            perf208_.reset();
            perf208_epoch_ = epoch_;
        } else if (perf208_epoch_ != epoch_) {
            perf208_.reset();
            perf208_epoch_ = epoch_;
        }
    }
    if (!announce("ready", "", epoch_, force, std::nullopt)) return Next::round;
    const std::uint32_t sequence = counter_++;
    const Perf208Frame result = perf208_.plan(frame, sequence, h_.tick_ms(), force_full_ || force,
                                              profile_.jpeg_quality, h_.perf208_encoder());
    if (!result.send) return Next::round;
    const Json payload = build_perf208_frame(frame, result, sequence, token_);
    {
        std::lock_guard lock(h_.screen_state_mutex());
        if (!h_.should_run()) return Next::leave;
        ScreenCaptureShared& cap = h_.capture();
        if (cap.capture_state.epoch != epoch_ || cap.capture_token != token_ || !h_.perf208_enabled()) {
            return Next::round;
        }
    }
    if (!h_.send_screen(payload)) {
        if (result.is_anchor) perf208_.forget_anchor_held();
        return Next::round;
    }
    {
        std::lock_guard lock(h_.screen_state_mutex());
        ScreenCaptureShared& cap = h_.capture();
        if (cap.capture_state.epoch == epoch_ && cap.capture_token == token_ && h_.perf208_enabled() &&
            result.has_image && cap.capture_state.commit(epoch_, g)) {
            cap.capture_desktop = kNormalDesktopFrame;
        }
    }
    perf208_.commit(frame, result);
    force_full_ = false;
    last_sent_ns_ = round_ns_;
    classic_.forget();
    failures_ = 0;
    return Next::round;
}

Next SenderLoop::classic_path(const RoundPicture& round_picture, const ScreenGeometry& g, int route) {
    perf208_.reset();
    perf208_epoch_ = 0;
    const bool from_helper = round_picture.from_helper;
    const bool secure = round_picture.secure_desktop;

    EncodedImage picture = round_picture.summary;
    bool png = false;
    const ClassicDecision decision =
        classify_classic_picture(classic_, picture.bytes, profile_.lossless_refresh, from_helper);
    if (decision.refresh) {
        EncodedImage refresh =
            h_.capture_monitor_png(selected_, profile_.max_width, profile_.max_height, rdp_pointer_);
        if (!(geometry_of(refresh) == g)) throw std::runtime_error("모니터 구성이 변경되어 화면을 다시 확인합니다.");
        if (classic_picture_fits(refresh.bytes)) {
            png = true;
        } else {
            refresh = h_.capture_monitor_jpeg(selected_, 1920, 1080, 0.97f, rdp_pointer_);
            if (!(geometry_of(refresh) == g)) {
                throw std::runtime_error("모니터 구성이 변경되어 화면을 다시 확인합니다.");
            }
        }
        picture = std::move(refresh);
        classic_.lossless_sent = true;
    }
    if (!classic_picture_fits(picture.bytes)) {
        if (from_helper) throw std::runtime_error("보안 화면의 전송 크기를 초과했습니다. 화질 설정을 낮춰 주세요.");
        picture = h_.capture_monitor_jpeg(selected_, 1920, 1080, 0.8f, rdp_pointer_);
        png = false;
        if (!(geometry_of(picture) == g) || !classic_picture_fits(picture.bytes)) {
            throw std::runtime_error("화면 전송 크기를 초과했습니다. 화질 설정을 낮춰 주세요.");
        }
    }

    const char* state = from_helper && secure ? "uac_remote" : "ready";
    bool force = false;
    {
        std::lock_guard lock(h_.screen_state_mutex());
        ScreenCaptureShared& cap = h_.capture();
        if (cap.capture_state.epoch != epoch_) {
            classic_.forget();
            return Next::round;
        }
        force = last_state_ != state || !cap.capture_state.matches(g);
        if (force) clear_announced_capture_locked();
    }
    if (!announce(state, "", epoch_, force, std::nullopt)) return Next::round;
    if (force) force_full_ = true;

    const bool skip = !force_full_ && round_ns_ - last_sent_ns_ < kClassicResendNs && !decision.send;
    if (!skip) {
        if (!h_.should_run()) return Next::leave;
        const std::uint32_t sequence = counter_++;
        bool sent_udp = false;
        if (route == kRouteRelay && !h_.perf208_enabled() && !force_full_ && !png && !secure) {
            sent_udp = h_.send_screen_udp(picture.bytes, sequence, picture.original_width, picture.original_height);
        }
        if (!sent_udp) {
            ClassicFrameFields fields;
            fields.sequence = sequence;
            fields.encoding = png ? "png" : classic_.lossless_sent ? "jpeg-hq" : "jpeg";
            fields.picture = &picture;
            fields.monitor_index = g.index;
            fields.secure_desktop = secure;
            fields.capture_token = token_;
            if (!h_.send_screen(build_classic_frame(fields))) return h_.should_run() ? Next::round : Next::leave;
        }
        {
            std::lock_guard lock(h_.screen_state_mutex());
            if (!h_.should_run()) return Next::leave;
            ScreenCaptureShared& cap = h_.capture();
            if (cap.capture_state.epoch != epoch_ || cap.capture_token != token_) {
                classic_.forget();
                return Next::round;
            }
            if (cap.capture_state.commit(epoch_, g)) cap.capture_desktop = secure ? kSecureDesktopFrame : kNormalDesktopFrame;
        }
        last_sent_ns_ = round_ns_;
        force_full_ = false;
    }
    if (!decision.unchanged) classic_.last_picture = picture.bytes;
    if (failures_ != 0) h_.post_status(L"화면 캡처가 복구되었습니다.");
    failures_ = 0;
    interval_ms_ = frame_interval_ms(profile_.frame_rate, false);
    return Next::round;
}

Next SenderLoop::failed_round(const std::exception& error) {
    h_.drop_thread_duplicator();
    stability_ = DuplicationStability{};
    clarity_.set_hardware_preferred(false);
    std::uint64_t epoch = 0;
    {
        std::lock_guard lock(h_.screen_state_mutex());
        if (h_.capture().capture_state.epoch != epoch_) {
            record_work();
            return Next::round;
        }
        h_.reset_screen_capture_locked();
        epoch = h_.capture().capture_state.epoch;
    }
    classic_.forget();
    force_full_ = true;
    h_.record_capture_failure();
    failures_ += 1;
    interval_ms_ = frame_interval_ms(profile_.frame_rate, true);
    const bool desktop = dynamic_cast<const DesktopCaptureError*>(&error) != nullptr;
    const char* state = "capture_error";
    if (desktop) {
        state = !h_.uac_helper_connected() && h_.consent_prompt_in_current_session() ? "uac_pending" : "desktop_blocked";
    }
    if (announce(state, desktop ? "" : error.what(), epoch, false, std::nullopt)) {
        h_.send_control(Json{{"kind", "screen.capture.error"}, {"attempt", failures_}, {"message", error.what()}});
        h_.post_status(helper_reconnecting_ ? L"보조서비스 연결 복구 중 · 계속되면 Host를 종료 후 다시 실행해 주세요."
                                            : L"화면을 가져오지 못했습니다. 잠시 후 다시 시도합니다.");
    }
    record_work();
    return Next::round;
}

bool SenderLoop::announce(std::string_view state, std::string_view message, std::uint64_t epoch, bool force,
                          std::optional<std::uint32_t> static_frame_id) {
    std::string token;
    std::uint32_t first = 0;
    {
        std::lock_guard lock(h_.screen_state_mutex());
        ScreenCaptureShared& cap = h_.capture();
        if (cap.capture_state.epoch != epoch) return false;
        const std::int64_t now = h_.steady_ns();
        const bool same = state == last_state_;
        if (!force && same && now - last_announce_ns_ < kAnnounceRepeatNs) return true;
        if (force || !same) {
            token_ = h_.new_capture_token();
            first_sequence_ = counter_;
            h_.reset_screen_stream_locked();
            cap.capture_token = token_;
        }
        last_state_ = std::string(state);
        last_announce_ns_ = now;
        token = token_;
        first = first_sequence_;
    }
    Json message_json{{"kind", "screen.capture.state"},
                      {"state", std::string(state)},
                      {"message", std::string(message)},
                      {"firstSequence", first},
                      {"captureToken", token}};
    if (state == "ready" && !force && static_frame_id) message_json["clarity210StaticFrameId"] = Json(*static_frame_id);
    h_.send_control(message_json);
    return true;
}

}  // namespace

bool run_screen_sender(ScreenSenderHost& host) {
    try {
        SenderLoop loop(host);
        loop.run();
        return true;
    } catch (...) {
        try {
            host.report_loop_failure();
        } catch (...) {
            // The report itself failed: the loop still ends as failed, which
            // its caller learns from the result.
        }
        return false;
    }
}

}  // namespace qor
