#include "foundation/diagnostics_report.h"

#include <cmath>

#include "foundation/service_hosts.h"

namespace qor::diagnostics {

namespace {

constexpr std::string_view kCodeTexts[] = {
    "connect_failed", "receive_failed", "send_failed",    "capture_failed", "decode_failed",
    "udp_failed",     "request_failed", "startup_failed", "worker_failed",
};

constexpr std::string_view kHostVersion = "2.3.9";
constexpr std::string_view kViewerVersion = "2.3.6";

int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string_view version_for(std::string_view role) noexcept {
    if (role == "host") return kHostVersion;
    if (role == "viewer") return kViewerVersion;
    return {};
}

}  // namespace

std::string report_endpoint_url() {
    std::string url = "https://";
    url += qor::built_in_report_host;
    url += ":443/api/remote-support/diagnostics/reports";
    return url;
}

std::string_view code_text(FailureCode code) noexcept {
    const auto index = static_cast<std::uint32_t>(code);
    return index < std::size(kCodeTexts) ? kCodeTexts[index] : kCodeTexts[8];
}

std::string_view stage_text(FailureCode code, int detail) noexcept {
    if (code == FailureCode::connect_failed) {
        switch (detail) {
            case 2: return "dns";
            case 3: return "tcp";
            case 4: return "tls";
            default: return "connection";
        }
    }
    const std::string_view text = code_text(code);
    return text.substr(0, text.find('_'));
}

std::string format_report_id(std::string_view drawn) {
    if (!is_lower_hex(drawn, 32)) return {};
    std::string hex(drawn);
    hex[12] = '4';
    hex[16] = "89ab"[hex_value(hex[16]) & 3];
    std::string id;
    id.reserve(36);
    for (std::size_t i = 0; i < hex.size(); ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) id.push_back('-');
        id.push_back(hex[i]);
    }
    return id;
}

qor::Json build_report(std::string_view role, std::string_view code, std::string_view stage,
                       std::uint32_t native_error, std::string_view report_id) {
    return qor::Json{
        {"schemaVersion", 1},
        {"reportId", report_id},
        {"role", role},
        {"version", version_for(role)},
        {"platform", "windows-x64"},
        {"stage", stage},
        {"code", code},
        {"nativeError", native_error},
    };
}

bool is_integral_between(const qor::Json& value, double min, double max) noexcept {
    if (!value.is_number()) return false;
    const double v = value.number_or(0);
    return std::isfinite(v) && min <= v && v <= max && v == std::floor(v);
}

bool is_lower_hex(std::string_view text, std::size_t length) noexcept {
    if (text.size() != length) return false;
    for (char c : text) {
        if (hex_value(c) < 0) return false;
    }
    return true;
}

bool is_report_id(std::string_view text) noexcept {
    if (text.size() != 36) return false;
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
    if (text[14] != '4') return false;
    if (std::string_view("89ab").find(text[19]) == std::string_view::npos) return false;
    std::string hex;
    for (char c : text) {
        if (c != '-') hex.push_back(c);
    }
    return is_lower_hex(hex, 32);
}

bool code_matches_stage(std::string_view code, std::string_view stage) noexcept {
    if (code == kCodeTexts[0]) {
        return stage == "connection" || stage == "dns" || stage == "tcp" || stage == "tls";
    }
    for (std::size_t i = 1; i < std::size(kCodeTexts); ++i) {
        if (code == kCodeTexts[i]) return stage == kCodeTexts[i].substr(0, kCodeTexts[i].find('_'));
    }
    return false;
}

bool is_valid_report(const qor::Json& report) noexcept {
    if (!report.is_object() || report.as_object().size() != 8) return false;
    if (!is_integral_between(report.get("schemaVersion"), 1, 1)) return false;
    if (!is_integral_between(report.get("nativeError"), 0, 4294967295.0)) return false;
    const std::string* fields[6];
    const char* const keys[6] = {"reportId", "role", "version", "platform", "stage", "code"};
    for (int i = 0; i < 6; ++i) {
        fields[i] = report.get(keys[i]).string_ptr();
        if (fields[i] == nullptr) return false;
    }
    const std::string& id = *fields[0];
    const std::string& role = *fields[1];
    const std::string& version = *fields[2];
    if (!((role == "host" && version == kHostVersion) || (role == "viewer" && version == kViewerVersion))) {
        return false;
    }
    return is_report_id(id) && *fields[3] == "windows-x64" && code_matches_stage(*fields[5], *fields[4]);
}

}  // namespace qor::diagnostics
