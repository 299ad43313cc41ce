#include <chrono>

#include "foundation/https_client.h"
#include "host/host_app.h"
#include "ui/operator_grades.h"
#include "ui/operator_list_win.h"

namespace {

std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

}  // namespace

void OperatorPanel::start_grades_lookup(const qor::Json& payload) {
    if (app_.self_test || !app_.registered.load() || app_.session_live.load() || app_.shutting_down.load()) return;
    std::vector<std::string> ids = grade_lookup_ids(payload);
    if (ids.empty()) return;
    const std::int64_t now = steady_now_ns();
    GradeLookupTimes times{app_.known_grade_ids, app_.grades_refresh_due, app_.grades_earliest};
    if (!grade_lookup_due(times, ids, now)) return;
    if (grades_running.exchange(true)) return;

    note_grade_lookup_started(times, ids, now);
    app_.known_grade_ids = std::move(times.requested);
    app_.grades_refresh_due = times.next_forced;
    app_.grades_earliest = times.earliest_changed;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(app_.registration_mutex);
        generation = app_.registration_generation;
    }
    const std::string lookup = std::to_string(++app_.grades_serial);
    // The previous thread has finished or is finishing: running was clear.
    app_.grades_thread.request_stop();
    if (app_.grades_thread.joinable()) app_.grades_thread.join();
    try {
        app_.grades_thread = qor::WorkerThread([this, ids = std::move(ids), generation, lookup](qor::StopToken stop) {
            grades_lookup_thread(app_, ids, generation, lookup, grades_running, stop);
        });
    } catch (...) {
        grades_running = false;
    }
}

void grades_lookup_thread(HostApp& app, std::vector<std::string> ids, std::uint64_t generation, std::string lookup,
                          std::atomic<bool>& running, qor::StopToken stop) {
    try {
        qor::Json answer = qor::vln::fetch_cafe_grades(ids, stop);
        if (!stop.stop_requested() && answer.is_object() && generation != 0) {
            app.post_json_event(UiEventKind::grades_result,
                                qor::Json{{"result", std::move(answer)}, {"lookup", qor::Json(std::move(lookup))}},
                                generation, 0);
        }
    } catch (...) {
        // A failed lookup leaves the grades as they are; nothing is shown.
    }
    running = false;
}
