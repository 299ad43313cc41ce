#include "ui/operator_grades.h"

#include <gtest/gtest.h>

namespace {

using qor::Json;

constexpr std::int64_t kSecond = 1'000'000'000;

Json list_of(std::vector<Json> ids) {
    Json::Elements operators;
    for (Json& id : ids) operators.push_back(Json{{"id", std::move(id)}, {"name", Json("x")}});
    return Json{{"operators", Json(std::move(operators))}};
}

TEST(OperatorGrades, CollectsOnlyLowerCaseUuids) {
    const std::string a = "3f2b8c1e-6a4d-4e2b-9c7a-1d5e8f0a2b31";
    const std::string b = "0a2b8c1e-6a4d-4e2b-9c7a-1d5e8f0a2b31";
    struct Case {
        const char* name;
        Json payload;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
            {"sorted and unique", list_of({Json(a), Json(b), Json(a)}), {b, a}},
            {"upper case", list_of({Json("3F2B8C1E-6A4D-4E2B-9C7A-1D5E8F0A2B31")}), {}},
            {"not uuids", list_of({Json("op-1"), Json(5), Json()}), {}},
            {"dash misplaced", list_of({Json("3f2b8c1e6-a4d-4e2b-9c7a-1d5e8f0a2b31")}), {}},
            {"g is no hex digit", list_of({Json("3f2b8c1e-6a4d-4e2b-9c7a-1d5e8f0a2b3g")}), {}},
            {"35 characters", list_of({Json("3f2b8c1e-6a4d-4e2b-9c7a-1d5e8f0a2b3")}), {}},
            {"no operators", Json{{"maxSessions", Json(5)}}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(grade_lookup_ids(c.payload), c.ids) << c.name;

    std::vector<Json> hundred(100, Json(a));
    EXPECT_EQ(grade_lookup_ids(list_of(hundred)).size(), 1u);
    hundred.push_back(Json(b));
    EXPECT_TRUE(grade_lookup_ids(list_of(hundred)).empty());
}

TEST(OperatorGrades, LimitsHowOftenALookupStarts) {
    const std::vector<std::string> same = {"a"};
    const std::vector<std::string> changed = {"a", "b"};
    struct Step {
        std::int64_t at;  // ns after the first lookup
        const std::vector<std::string>* ids;
        bool starts;
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
            {"the same ids within 20 s start one lookup",
             {{0, &same, true}, {5 * kSecond, &same, false}, {19 * kSecond, &same, false}}},
            {"the same ids after 20 s start another", {{0, &same, true}, {20 * kSecond, &same, true}}},
            {"a changed set 2 s after waits", {{0, &same, true}, {2 * kSecond, &changed, false}}},
            {"a changed set 4 s after starts", {{0, &same, true}, {4 * kSecond, &changed, true}}},
            {"a changed set exactly 3 s after starts", {{0, &same, true}, {3 * kSecond, &changed, true}}},
            {"a refused change is not retried later by itself",
             {{0, &same, true}, {1 * kSecond, &changed, false}, {5 * kSecond, &same, false}}},
    };
    const std::int64_t origin = 1000 * kSecond;
    for (const auto& c : cases) {
        GradeLookupTimes times;
        for (const Step& step : c.steps) {
            const std::int64_t now = origin + step.at;
            const bool due = grade_lookup_due(times, *step.ids, now);
            EXPECT_EQ(due, step.starts) << c.name << " at " << step.at;
            if (due) note_grade_lookup_started(times, *step.ids, now);
        }
    }
}

TEST(OperatorGrades, LabelsEveryGrade) {
    EXPECT_EQ(grade_labels(0), "등급 미지정");
    EXPECT_EQ(grade_labels(1), "베이직 멤버");
    EXPECT_EQ(grade_labels(8), "도르미엘 총판");
    EXPECT_EQ(grade_labels(10), "액티브 마스터");
    EXPECT_EQ(grade_labels(11), "등급 미지정");
    EXPECT_EQ(grade_labels(-1), "등급 미지정");
}

}  // namespace
