// The operator list model as the host core holds it. The list window is not
// part of this build yet; the model keeps the grades it is given.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/json.h"

using GradeMap = std::map<std::string, int>;

class OperatorList {
public:
    // True when the stored map changed.
    bool apply_grades(GradeMap grades) {
        if (grades == grades_) return false;
        grades_ = std::move(grades);
        return true;
    }
    const GradeMap& grades() const { return grades_; }

    std::size_t max_sessions = 5;
    std::size_t max_operators = 5;

private:
    GradeMap grades_;
};

// {"grades":[{"id","grade"}]}, each grade 1..10 and each id a known one.
std::optional<GradeMap> parse_grades_result(const qor::Json& result, const std::vector<std::string>& known_ids);
