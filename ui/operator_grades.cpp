#include "ui/operator_grades.h"

#include <algorithm>
#include <unordered_set>

#include "foundation/json_checks.h"

namespace {

constexpr std::size_t kMaxLookupIds = 100;

constexpr std::array<std::string_view, 11> kGradeLabels = {
        "등급 미지정",  "베이직 멤버", "제너럴 멤버",   "플러스 멤버",   "프라임 멤버",  "엘리트 멤버",
        "마스터 멤버", "스페셜 멤버", "도르미엘 총판", "서포트 마스터", "액티브 마스터",
};

}  // namespace

std::vector<std::string> grade_lookup_ids(const qor::Json& payload) {
    const qor::Json::Elements& entries = payload.get("operators").as_array();
    std::vector<std::string> ids;
    if (entries.size() > kMaxLookupIds) return ids;
    for (const qor::Json& entry : entries) {
        const std::string* id = entry.get("id").string_ptr();
        if (id != nullptr && qor::is_lower_uuid(*id)) ids.push_back(*id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

bool grade_lookup_due(const GradeLookupTimes& times, const std::vector<std::string>& ids, std::int64_t now) {
    if (now >= times.next_forced) return true;
    if (ids == times.requested) return false;
    return now >= times.earliest_changed;
}

void note_grade_lookup_started(GradeLookupTimes& times, std::vector<std::string> ids, std::int64_t now) {
    times.requested = std::move(ids);
    times.next_forced = now + grade_lookup_repeat_ns;
    times.earliest_changed = now + grade_lookup_change_ns;
}

std::string_view grade_labels(int grade) {
    if (grade < 0 || grade > 10) grade = 0;
    return kGradeLabels[static_cast<std::size_t>(grade)];
}

std::optional<GradeMap> parse_grades_result(const qor::Json& result, const std::vector<std::string>& requested) {
    if (!qor::has_exactly_keys(result, {"grades"}) || !result.get("grades").is_array()) return std::nullopt;
    const qor::Json::Elements& entries = result.get("grades").as_array();
    if (entries.size() > requested.size()) return std::nullopt;
    const std::unordered_set<std::string_view> asked(requested.begin(), requested.end());
    GradeMap grades;
    for (const qor::Json& entry : entries) {
        if (!qor::has_exactly_keys(entry, {"id", "grade"}) || !qor::is_int_between(entry.get("grade"), 1, 10)) {
            return std::nullopt;
        }
        const std::string* id = entry.get("id").string_ptr();
        if (id == nullptr || asked.count(*id) == 0) return std::nullopt;
        if (!grades.emplace(*id, entry.get("grade").int_or(0)).second) return std::nullopt;
    }
    return grades;
}
