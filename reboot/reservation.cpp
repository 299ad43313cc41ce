#include "reboot/reservation.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "reboot/reboot_records.h"

namespace qor::host::reboot {
namespace {

std::string string_member(const qor::Json& message, std::string_view key) {
    const std::string* value = message.get(key).string_ptr();
    return value ? *value : std::string();
}

bool integral(double value) { return std::isfinite(value) && std::floor(value) == value; }

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

}  // namespace

RebootIds reboot_ids_of(const qor::Json& message) {
    return {string_member(message, "rebootId"), string_member(message, "sessionId"),
            string_member(message, "operatorId"), string_member(message, "supportId")};
}

bool well_formed_identifier(std::string_view text) { return record_text::printable_identifier(text); }
bool well_formed_support_id(std::string_view text) { return record_text::support_id(text); }
bool well_formed_reboot_id(std::string_view text) { return record_text::lower_hex(text, 32); }

bool Snapshot::eligible() const {
    return registrationGeneration != 0 && bound && portable && resumeReady && desktopReady && !closing;
}

bool Snapshot::valid_for(const RebootIds& ids) const {
    return eligible() && sessionSerial != 0 && well_formed_identifier(sessionId) &&
           well_formed_identifier(requestId) && well_formed_identifier(operatorId) &&
           well_formed_support_id(supportId) && well_formed_reboot_id(ids.rebootId) && ids.sessionId == sessionId &&
           ids.operatorId == operatorId && ids.supportId == supportId;
}

bool Snapshot::same_session(const Snapshot& fresh) const {
    return registrationGeneration == fresh.registrationGeneration && sessionSerial == fresh.sessionSerial &&
           sessionId == fresh.sessionId && requestId == fresh.requestId && operatorId == fresh.operatorId &&
           supportId == fresh.supportId && fresh.eligible();
}

bool ConsentRecord::same_snapshot(const Snapshot& other) const {
    return snapshot.registrationGeneration != 0 && snapshot.sessionSerial != 0 &&
           snapshot.registrationGeneration == other.registrationGeneration &&
           snapshot.sessionSerial == other.sessionSerial && snapshot.sessionId == other.sessionId &&
           snapshot.requestId == other.requestId && snapshot.operatorId == other.operatorId &&
           snapshot.supportId == other.supportId;
}

bool Reservation::in_progress() const {
    return state >= ReservationState::requested && state <= ReservationState::request_registered;
}

bool Reservation::arm(const Snapshot& armed_for, const RebootIds& request, std::uint64_t now) {
    if (in_progress() || !armed_for.valid_for(request) || now > kMax - (kRequestWindowSeconds + 1)) return false;
    snapshot = armed_for;
    ids = request;
    windowStart = now;
    consentTime = 0;
    windowEnd = now + kRequestWindowSeconds;
    state = ReservationState::requested;
    return true;
}

bool Reservation::accept_grant(const RebootIds& grant, std::uint64_t notBefore, std::uint64_t notAfter,
                               std::uint64_t now) {
    if (in_progress() || !well_formed_reboot_id(grant.rebootId) || !well_formed_identifier(grant.sessionId) ||
        !well_formed_identifier(grant.operatorId) || !well_formed_support_id(grant.supportId)) {
        return false;
    }
    if (!(notBefore <= now && now < notAfter) || notAfter - notBefore > kMaxReturnWindowSeconds) return false;
    snapshot = Snapshot{};
    ids = grant;
    windowStart = notBefore;
    consentTime = 0;
    windowEnd = notAfter;
    state = ReservationState::committed;
    return true;
}

bool Reservation::confirm_registration(const RebootIds& registered, std::uint64_t now) {
    if (state != ReservationState::committed || registered != ids || !inside_window(now)) return false;
    state = ReservationState::request_registered;
    return true;
}

bool Reservation::confirm_request(const RebootIds& started) {
    if (state != ReservationState::request_registered || started.rebootId != ids.rebootId ||
        started.sessionId != ids.sessionId || started.operatorId != ids.operatorId) {
        return false;
    }
    state = ReservationState::request_confirmed;
    return true;
}

WindowResult parse_remaining_window(const qor::Json& prepared, ConsentTimes consent, std::uint64_t nowUnix,
                                    std::uint64_t nowTickMs) {
    if (!prepared.is_object()) return {0, 1};
    const qor::Json& remaining_value = prepared.get("remainingSeconds");
    if (!remaining_value.is_number()) return {0, 2};
    const double remaining_number = remaining_value.number_or(0);
    if (!integral(remaining_number) || remaining_number < 1 || remaining_number > 900) return {0, 2};
    if (prepared.contains("expiresAt")) {
        const qor::Json& expires = prepared.get("expiresAt");
        const double value = expires.number_or(0);
        if (!expires.is_number() || !integral(value) || value <= remaining_number || value > 9007199254740991.0) {
            return {0, 3};
        }
    }
    const auto remaining = static_cast<std::uint64_t>(remaining_number);
    if (consent.consentUnixSeconds == 0) return {0, 4};
    if (nowUnix == 0 || nowTickMs < consent.consentTickMs) return {0, 5};
    const std::uint64_t elapsed = nowTickMs - consent.consentTickMs;
    if (elapsed >= 60000) return {0, 6};
    if (consent.consentUnixSeconds > kMax - remaining) return {0, 8};
    if (elapsed >= remaining * 1000) return {0, 7};
    const std::uint64_t left = (remaining * 1000 - elapsed) / 1000;
    if (left == 0) return {0, 7};
    if (nowUnix > kMax - left) return {0, 8};
    const std::uint64_t end = std::min(nowUnix + left, consent.consentUnixSeconds + remaining);
    if (end <= nowUnix) return {0, 7};
    return {end, 0};
}

}  // namespace qor::host::reboot
