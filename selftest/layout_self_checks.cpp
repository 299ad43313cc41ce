#include "selftest/layout_self_checks.h"

#include <initializer_list>
#include <string>
#include <utility>

#include "host/session_binding.h"
#include "ui/operator_list.h"
#include "ui/window_geometry.h"

namespace {

// Rounded with halves up, as the frame of a window at that DPI measures.
std::int32_t scaled_frame(std::int32_t v, std::int32_t dpi) { return (v * dpi + 48) / 96; }

qor::Json check_operator(const char* id, const char* state) {
    return qor::Json{{"id", id}, {"name", id}, {"username", id}, {"state", state}};
}


qor::Json list_with_sessions(int max_sessions, std::initializer_list<std::pair<const char*, const char*>> entries) {
    qor::Json::Elements operators;
    for (const auto& [id, state] : entries) operators.push_back(check_operator(id, state));
    return qor::Json{{"maxSessions", max_sessions}, {"operators", qor::Json(std::move(operators))}};
}

bool nothing_selected(const OperatorList& list) { return list.selected_entry() == nullptr; }

}  // namespace

bool window_scale_self_check() {
    constexpr std::pair<std::int32_t, std::int32_t> work_areas[] = {{1920, 1040}, {1366, 728}};
    for (const std::int32_t dpi : {96, 120, 144, 192}) {
        for (const auto& [work_width, work_height] : work_areas) {
            const std::int32_t fx = scaled_frame(16, dpi);
            const std::int32_t fy = scaled_frame(39, dpi);
            const WindowFit fit = fit_window_dpi(dpi, work_width, work_height, fx, fy);
            if (fit.dpi < 1 || fit.dpi > dpi || fit.width + 24 > work_width || fit.height + 24 > work_height ||
                fit.width <= fx || fit.height <= fy) {
                return false;
            }
        }
    }
    return true;
}

bool session_binding_self_check() {
    SessionBinding b;
    if (b.confirm_session("s", "r")) return false;
    if (!b.begin_request("a", false)) return false;
    if (b.bind_request("b", "r")) return false;
    if (!b.bind_request("a", "r")) return false;
    if (b.bind_session("b", "r", "s")) return false;
    if (b.bind_session("a", "wrong", "s")) return false;
    if (!b.bind_session("a", "r", "s")) return false;
    if (b.bind_session("a", "r", "s2") || b.sessionId != "s" || b.confirm_session("s2", "r")) return false;
    // The unconfirmed binding is discarded whole.
    if (!b.clear_if("r", "s")) return false;
    if (!b.operatorId.empty() || !b.requestId.empty() || !b.sessionId.empty() || b.bound || b.customer_request) {
        return false;
    }
    if (b.confirm_session("s", "r") || b.bind_session("a", "r", "s")) return false;
    if (!b.begin_request("a", false) || !b.bind_request("a", "next") || !b.bind_session("a", "next", "new-session")) {
        return false;
    }
    if (b.bound || !b.confirm_session("new-session", "next") || !b.bound) return false;
    if (!b.clear_if("next", "new-session")) return false;
    return b.operatorId.empty() && !b.bound;
}

bool operator_list_self_check() {
    OperatorList list;
    if (!list.load(list_with_sessions(20, {{"a", "available"}, {"b", "available"}, {"busy", "busy"}, {"away", "away"}}))) {
        return false;
    }
    if (list.slot_count() != 10 || !nothing_selected(list) || !list.select(1)) return false;
    if (list.select(2) || list.select(3) || list.select(999)) return false;

    // The selection follows its operator's id; the list keeps the order it
    // shows, so the id is what is checked.
    if (!list.load(list_with_sessions(20, {{"b", "available"}, {"a", "available"}}))) return false;
    if (!list.selected_entry() || list.selected_entry()->get("id").string_or("") != "b") return false;
    if (!list.load(list_with_sessions(20, {{"a", "available"}})) || !nothing_selected(list) || list.slot_count() != 10) {
        return false;
    }
    if (!list.select(0) || !list.load(list_with_sessions(20, {{"a", "busy"}, {"b", "available"}})) ||
        !nothing_selected(list)) {
        return false;
    }

    // The same list from here on, so that a rule that kept what the list
    // held before would show.
    if (!list.load(list_with_sessions(2, {{"a", "available"}, {"b", "available"}, {"c", "available"}})) ||
        list.slot_count() != 2 || list.slots().size() != 2 || !list.slot(1) ||
        list.slot(1)->get("id").string_or("") != "b") {
        return false;
    }

    const qor::Json bad_limits[] = {qor::Json(0), qor::Json(-1), qor::Json("20"), qor::Json(1.5), qor::Json(21),
                                    qor::Json(nullptr)};
    for (const qor::Json& limit : bad_limits) {
        if (!list.load(list_with_sessions(20, {{"a", "available"}})) || !list.select(0)) return false;
        qor::Json payload = list_with_sessions(20, {{"a", "available"}});
        payload["maxSessions"] = limit;
        if (list.load(payload) || list.size() != 0 || !nothing_selected(list)) return false;
    }

    // Without "maxSessions" the default of 5 holds, not the 20 of the list
    // before.
    if (!list.load(list_with_sessions(20, {{"a", "available"}})) || list.slot_count() != 10) return false;
    qor::Json no_limit{{"operators", qor::Json(qor::Json::Elements{check_operator("a", "available"),
                                                                    check_operator("b", "unknown")})}};
    if (!list.load(no_limit) || list.slot_count() != 5 || list.size() != 1 || !nothing_selected(list)) return false;
    return true;
}
