// The operator grades: which ids a list asks for, when a lookup may start,
// what an answer must look like, and the label each grade shows. The lookup
// thread itself is Windows code (operator_grades_win.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"
#include "ui/operator_list.h"

// The ids of the whole received "operators" array (also entries the model
// skipped) that are lower-case UUIDs, sorted and unique; empty for an array
// of more than 100 elements.
std::vector<std::string> grade_lookup_ids(const qor::Json& payload);

// The rate limit of the lookups. Times are steady-clock nanoseconds; 0 means
// no lookup yet.
struct GradeLookupTimes {
    std::vector<std::string> requested;
    std::int64_t next_forced = 0;
    std::int64_t earliest_changed = 0;
};

// A repeat of the same ids waits 20 s; a changed set may start 3 s after the
// previous lookup. Lists in between are simply not looked up: the next list
// that arrives tries again.
inline constexpr std::int64_t grade_lookup_repeat_ns = 20'000'000'000;
inline constexpr std::int64_t grade_lookup_change_ns = 3'000'000'000;

// Whether a list with these (non-empty) ids starts a lookup at `now`.
bool grade_lookup_due(const GradeLookupTimes& times, const std::vector<std::string>& ids, std::int64_t now);
// Records a lookup that starts at `now` with these ids.
void note_grade_lookup_started(GradeLookupTimes& times, std::vector<std::string> ids, std::int64_t now);

// Labels by grade 0..10 (0: none known), UTF-8; out-of-range grades read as 0.
std::string_view grade_labels(int grade);
