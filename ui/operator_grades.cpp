#include <algorithm>

#include "foundation/json_checks.h"
#include "ui/operator_list.h"

std::optional<GradeMap> parse_grades_result(const qor::Json& result, const std::vector<std::string>& known_ids) {
    if (!qor::has_exactly_keys(result, {"grades"}) || !result.get("grades").is_array()) return std::nullopt;
    GradeMap grades;
    for (const qor::Json& entry : result.get("grades").as_array()) {
        if (!qor::has_exactly_keys(entry, {"id", "grade"}) || !qor::is_int_between(entry.get("grade"), 1, 10)) {
            return std::nullopt;
        }
        const std::string* id = entry.get("id").string_ptr();
        if (!id || std::find(known_ids.begin(), known_ids.end(), *id) == known_ids.end()) return std::nullopt;
        grades[*id] = entry.get("grade").int_or(0);
    }
    return grades;
}
