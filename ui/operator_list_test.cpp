#include "ui/operator_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using qor::Json;

Json entry(std::string id, std::string name, std::string username = "", std::string state = "available") {
    return Json{{"id", Json(std::move(id))},
                {"name", Json(std::move(name))},
                {"username", Json(std::move(username))},
                {"state", Json(std::move(state))}};
}

Json payload(std::vector<Json> operators) {
    return Json{{"type", Json("host.operators")}, {"operators", Json(Json::Elements(std::move(operators)))}};
}

std::vector<std::string> base_ids(const OperatorList& list) {
    std::vector<std::string> ids;
    for (const Json& e : list.operators()) ids.push_back(e.get("id").string_or("?"));
    return ids;
}

std::vector<std::string> slot_ids(const OperatorList& list) {
    std::vector<std::string> ids;
    for (const Json& e : list.slots()) ids.push_back(e.is_null() ? "-" : e.get("id").string_or("?"));
    return ids;
}

// Many operators, available, with ids o00, o01, ... and names "Name NN".
std::vector<Json> many(int n, int first = 0) {
    std::vector<Json> out;
    for (int i = first; i < first + n; ++i) {
        const std::string number = (i < 10 ? "0" : "") + std::to_string(i);
        out.push_back(entry("o" + number, "Name " + number, "user" + number));
    }
    return out;
}

TEST(OperatorList, StartsEmptyWithFiveAndFive) {
    OperatorList list;
    EXPECT_EQ(list.max_sessions(), 5);
    EXPECT_EQ(list.max_operators(), 5);
    EXPECT_EQ(list.slot_count(), 5);
    EXPECT_EQ(list.size(), 0u);
    EXPECT_TRUE(list.slots().empty());
    EXPECT_EQ(list.slot(0), nullptr);
    EXPECT_EQ(list.page(), 0u);
    EXPECT_EQ(list.page_count(), 1u);
    EXPECT_EQ(list.selection(), OperatorSelection{});
}

TEST(OperatorList, ChecksTheLimitsOfAPayload) {
    struct Case {
        const char* name;
        Json limits;  // members merged into a payload of 3 valid entries
        bool loads;
        int sessions;
        int operators;
    };
    const double inf = 1e308 * 10;
    const Case cases[] = {
            {"defaults", Json{}, true, 5, 5},
            {"sessions 20", Json{{"maxSessions", Json(20)}}, true, 20, 20},
            {"sessions 1", Json{{"maxSessions", Json(1)}}, true, 1, 1},
            {"sessions 20.5", Json{{"maxSessions", Json(20.5)}}, false, 5, 5},
            {"sessions 0", Json{{"maxSessions", Json(0)}}, false, 5, 5},
            {"sessions 21", Json{{"maxSessions", Json(21)}}, false, 5, 5},
            {"sessions text", Json{{"maxSessions", Json("5")}}, false, 5, 5},
            {"sessions infinite", Json{{"maxSessions", Json(inf)}}, false, 5, 5},
            {"sessions null", Json{{"maxSessions", Json()}}, false, 5, 5},
            {"operators 100", Json{{"maxOperators", Json(100)}}, true, 5, 100},
            {"operators 101", Json{{"maxOperators", Json(101)}}, false, 5, 5},
            {"operators 0", Json{{"maxOperators", Json(0)}}, false, 5, 5},
            {"operators 2.5", Json{{"maxOperators", Json(2.5)}}, false, 5, 5},
            {"both", Json{{"maxSessions", Json(7)}, {"maxOperators", Json(12)}}, true, 7, 12},
    };
    for (const Case& c : cases) {
        Json p = payload({entry("a", "A"), entry("b", "B"), entry("c", "C")});
        for (const auto& [key, value] : c.limits.as_object()) p[key] = value;
        OperatorList list;
        EXPECT_EQ(list.load(p), c.loads) << c.name;
        EXPECT_EQ(list.max_sessions(), c.sessions) << c.name;
        EXPECT_EQ(list.max_operators(), c.operators) << c.name;
        EXPECT_EQ(list.size(), c.loads ? std::min<std::size_t>(3, c.operators) : 0u) << c.name;
        EXPECT_EQ(list.slots().size(), static_cast<std::size_t>(list.slot_count())) << c.name;
    }
}

TEST(OperatorList, CutsALongArrayOnlyWithoutAnExplicitLimit) {
    OperatorList list;
    Json p = payload(many(7));
    p["maxSessions"] = Json(3);
    ASSERT_TRUE(list.load(p));
    EXPECT_EQ(base_ids(list), (std::vector<std::string>{"o00", "o01", "o02"}));
    EXPECT_EQ(list.slot_count(), 3);

    // Two allowed, three sent: refused even though one of them is invalid.
    Json over = payload({entry("a", "A"), entry("b", "B"), entry("c", "")});
    over["maxOperators"] = Json(2);
    EXPECT_FALSE(list.load(over));
    EXPECT_EQ(list.size(), 0u);
    // The previous limits stay and decide the empty slots.
    EXPECT_EQ(list.max_operators(), 3);
    EXPECT_EQ(slot_ids(list), (std::vector<std::string>{"-", "-", "-"}));
}

TEST(OperatorList, SkipsInvalidEntries) {
    struct Case {
        const char* name;
        Json element;
        bool kept;
    };
    const std::string name513(513, 'n');
    const std::string user257(257, 'u');
    const std::string id129(129, 'i');
    const Case cases[] = {
            {"valid", entry("x", "X", "xu", "available"), true},
            {"busy", entry("x", "X", "xu", "busy"), true},
            {"away", entry("x", "X", "xu", "away"), true},
            {"empty username", entry("x", "X", ""), true},
            {"hangul", entry("x", "김민지", "민지"), true},
            {"name of 512", entry("x", std::string(512, 'n')), true},
            {"offline", entry("x", "X", "xu", "offline"), false},
            {"other state", entry("x", "X", "xu", "Available"), false},
            {"name of 513", entry("x", name513), false},
            {"username of 257", entry("x", "X", user257), false},
            {"id of 129", entry(id129, "X"), false},
            {"id with tab", entry("a\tb", "X"), false},
            {"name with DEL", entry("x", "X\x7F"), false},
            {"username with LF", entry("x", "X", "a\nb"), false},
            {"empty name", entry("x", ""), false},
            {"empty id", entry("", "X"), false},
            {"id a number", Json{{"id", Json(5)}, {"name", Json("X")}, {"username", Json("")}, {"state", Json("available")}},
             false},
            {"no username", Json{{"id", Json("x")}, {"name", Json("X")}, {"state", Json("available")}}, false},
            {"not an object", Json("x"), false},
            {"extra members kept",
             Json{{"id", Json("x")}, {"name", Json("X")}, {"username", Json("")}, {"state", Json("busy")}, {"team", Json(3)}},
             true},
    };
    for (const Case& c : cases) {
        OperatorList list;
        ASSERT_TRUE(list.load(payload({c.element, entry("z", "Z")}))) << c.name;
        EXPECT_EQ(list.size(), c.kept ? 2u : 1u) << c.name;
        if (c.kept) {
            EXPECT_EQ(list.operators()[0], c.element) << c.name;
        }
    }
}

TEST(OperatorList, RefusesARepeatedIdAndShapesOfTheArray) {
    OperatorList list;
    ASSERT_TRUE(list.load(payload({entry("a", "A")})));
    EXPECT_FALSE(list.load(payload({entry("a", "A"), entry("b", "B"), entry("a", "A2")})));
    EXPECT_EQ(list.size(), 0u);

    // A skipped entry does not count as the first holder of an id.
    EXPECT_TRUE(list.load(payload({entry("a", "", "", "available"), entry("a", "A")})));
    EXPECT_EQ(list.size(), 1u);

    // The walk stops at the limit, so a repeat past it is never seen.
    Json cut = payload({entry("a", "A"), entry("b", "B"), entry("a", "A")});
    cut["maxSessions"] = Json(2);
    EXPECT_TRUE(list.load(cut));

    Json not_array{{"operators", Json("a")}};
    EXPECT_FALSE(list.load(not_array));
    EXPECT_TRUE(list.load(Json{{"maxSessions", Json(4)}}));  // no "operators": an empty list
    EXPECT_EQ(list.size(), 0u);
    EXPECT_EQ(list.slot_count(), 4);
}

TEST(OperatorList, KeepsOperatorsWhoStayInTheirPlaces) {
    OperatorList list;
    ASSERT_TRUE(list.load(payload({entry("A", "a"), entry("B", "b")})));
    ASSERT_TRUE(list.load(payload({entry("B", "b"), entry("C", "c"), entry("A", "a")})));
    EXPECT_EQ(base_ids(list), (std::vector<std::string>{"A", "B", "C"}));
    ASSERT_TRUE(list.load(payload({entry("D", "d"), entry("C", "c"), entry("A", "a")})));
    EXPECT_EQ(base_ids(list), (std::vector<std::string>{"A", "C", "D"}));
    // A failed load forgets the order.
    EXPECT_FALSE(list.load(Json{{"operators", Json(1)}}));
    ASSERT_TRUE(list.load(payload({entry("C", "c"), entry("A", "a")})));
    EXPECT_EQ(base_ids(list), (std::vector<std::string>{"C", "A"}));
}

TEST(OperatorList, SearchesNamesAndUsernamesIgnoringAsciiCase) {
    const std::vector<Json> entries = {
            entry("1", "Kim Minji", "mj"), entry("2", "Lee", "kimchi"), entry("3", "Park", "AKIMBO"),
            entry("4", "kIm", ""),         entry("5", "Ki m", "k-i-m"), entry("6", "김민지", "minji"),
            entry("7", "KİM", "x"),
    };
    struct Case {
        std::string needle;
        std::vector<std::string> found;
    };
    const Case cases[] = {
            {"", {"1", "2", "3", "4", "5", "6", "7"}},
            {"KIM", {"1", "2", "3", "4"}},
            {"kim", {"1", "2", "3", "4"}},
            {"mIn", {"1", "6"}},
            {"김민", {"6"}},
            {"김민지 ", {}},
            {"nobody", {}},
    };
    for (const Case& c : cases) {
        OperatorList list;
        Json p = payload(entries);
        p["maxOperators"] = Json(10);
        ASSERT_TRUE(list.load(p));
        ASSERT_TRUE(list.set_search(c.needle));
        std::vector<std::string> found;
        for (const Json& e : list.slots()) {
            if (!e.is_null()) found.push_back(e.get("id").string_or(""));
        }
        EXPECT_EQ(found, c.found) << c.needle;
        EXPECT_EQ(list.matched(), c.found.size()) << c.needle;
    }
}

TEST(OperatorList, RefusesASearchOverTheLimitAndResetsThePage) {
    OperatorList list;
    Json p = payload(many(23));
    p["maxOperators"] = Json(30);
    ASSERT_TRUE(list.load(p));
    ASSERT_TRUE(list.set_page(2));
    EXPECT_TRUE(list.set_search(""));  // the same text: nothing changes
    EXPECT_EQ(list.page(), 2u);
    EXPECT_FALSE(list.set_search(std::string(513, 'a')));
    EXPECT_EQ(list.search(), "");
    EXPECT_EQ(list.page(), 2u);
    EXPECT_TRUE(list.set_search(std::string(512, 'a')));
    EXPECT_EQ(list.matched(), 0u);
    EXPECT_EQ(list.page(), 0u);
}

TEST(OperatorList, PagesByTen) {
    OperatorList list;
    Json p = payload(many(23));
    p["maxOperators"] = Json(100);
    ASSERT_TRUE(list.load(p));
    EXPECT_EQ(list.slot_count(), 10);
    EXPECT_EQ(list.page_count(), 3u);
    EXPECT_EQ(slot_ids(list).front(), "o00");
    ASSERT_TRUE(list.set_page(2));
    EXPECT_EQ(slot_ids(list), (std::vector<std::string>{"o20", "o21", "o22", "-", "-", "-", "-", "-", "-", "-"}));
    EXPECT_FALSE(list.set_page(3));
    EXPECT_EQ(list.page(), 2u);

    // A search that leaves fewer matches puts the view on page 0.
    ASSERT_TRUE(list.set_search("Name 2"));
    EXPECT_EQ(list.matched(), 3u);
    EXPECT_EQ(list.page(), 0u);

    // A refresh with fewer operators clamps the page.
    ASSERT_TRUE(list.set_search(""));
    ASSERT_TRUE(list.set_page(2));
    Json fewer = payload(many(12));
    fewer["maxOperators"] = Json(100);
    ASSERT_TRUE(list.load(fewer));
    EXPECT_EQ(list.page(), 1u);
}

TEST(OperatorList, OrdersByGradeStablyWhenGradesAreKnown) {
    OperatorList list;
    Json p = payload({entry("A", "a"), entry("B", "b"), entry("C", "c"), entry("D", "d")});
    p["maxOperators"] = Json(10);
    ASSERT_TRUE(list.load(p));
    struct Case {
        GradeMap grades;
        bool changed;
        std::vector<std::string> order;
    };
    const Case cases[] = {
            {{{"B", 3}}, true, {"B", "A", "C", "D"}},
            {{{"B", 3}}, false, {"B", "A", "C", "D"}},
            {{{"C", 2}, {"D", 2}, {"A", 1}}, true, {"C", "D", "A", "B"}},
            {{{"A", 10}, {"B", 10}, {"C", 10}, {"D", 10}}, true, {"A", "B", "C", "D"}},
            {{}, true, {"A", "B", "C", "D"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(list.apply_grades(c.grades), c.changed);
        std::vector<std::string> ids = slot_ids(list);
        ids.resize(4);
        EXPECT_EQ(ids, c.order);
    }
    EXPECT_EQ(list.grade_of("A"), 0);
    list.apply_grades({{"A", 7}});
    EXPECT_EQ(list.grade_of("A"), 7);
    EXPECT_EQ(list.grade_of("nobody"), 0);
}

TEST(OperatorList, SelectionLivesOnlyWhileTheOperatorIsShownAndAvailable) {
    OperatorList list;
    std::vector<Json> entries = many(12);
    entries[1] = entry("o01", "Busy", "", "busy");
    Json p = payload(entries);
    p["maxOperators"] = Json(20);
    ASSERT_TRUE(list.load(p));

    EXPECT_FALSE(list.select(1));  // busy
    EXPECT_FALSE(list.select(10));  // beyond the cards
    ASSERT_TRUE(list.select(0));
    EXPECT_TRUE(list.is_selected(0));
    EXPECT_FALSE(list.is_selected(1));
    EXPECT_EQ(list.selection(), (OperatorSelection{"o00", "Name 00", "user00", true}));

    ASSERT_TRUE(list.set_page(1));
    EXPECT_EQ(list.selected_id(), "");
    EXPECT_EQ(list.selection(), OperatorSelection{});
    EXPECT_FALSE(list.select(5));  // an empty slot

    // Becoming busy in a refresh drops the selection too.
    ASSERT_TRUE(list.set_page(0));
    ASSERT_TRUE(list.select(2));
    entries[2] = entry("o02", "Name 02", "user02", "busy");
    Json refreshed = payload(entries);
    refreshed["maxOperators"] = Json(20);
    ASSERT_TRUE(list.load(refreshed));
    EXPECT_EQ(list.selection(), OperatorSelection{});

    // A refresh that keeps the operator keeps the selection.
    ASSERT_TRUE(list.select(3));
    ASSERT_TRUE(list.load(refreshed));
    EXPECT_EQ(list.selection().id, "o03");
    list.clear();
    EXPECT_EQ(list.selected_id(), "");
}

TEST(OperatorList, ParsesOnlyAnExactGradesAnswer) {
    const std::vector<std::string> asked = {"a", "b", "c"};
    auto grade = [](const char* id, Json g) { return Json{{"id", Json(id)}, {"grade", std::move(g)}}; };
    auto answer = [](std::vector<Json> entries) { return Json{{"grades", Json(Json::Elements(std::move(entries)))}}; };
    struct Case {
        const char* name;
        Json result;
        bool parses;
        std::size_t count;
    };
    const Case cases[] = {
            {"two", answer({grade("a", Json(3)), grade("c", Json(10))}), true, 2},
            {"empty", answer({}), true, 0},
            {"grade 0", answer({grade("a", Json(0))}), false, 0},
            {"grade 11", answer({grade("a", Json(11))}), false, 0},
            {"grade 3.5", answer({grade("a", Json(3.5))}), false, 0},
            {"grade text", answer({grade("a", Json("3"))}), false, 0},
            {"not asked", answer({grade("a", Json(1)), grade("z", Json(1))}), false, 0},
            {"twice", answer({grade("a", Json(1)), grade("a", Json(2))}), false, 0},
            {"more than asked", answer({grade("a", Json(1)), grade("b", Json(1)), grade("c", Json(1)), grade("a", Json(1))}),
             false, 0},
            {"extra member", Json{{"grades", Json(Json::Elements{})}, {"x", Json(1)}}, false, 0},
            {"extra entry member", answer({Json{{"id", Json("a")}, {"grade", Json(1)}, {"x", Json(1)}}}), false, 0},
            {"not an array", Json{{"grades", Json(Json::Members{})}}, false, 0},
            {"not an object", Json(Json::Elements{}), false, 0},
    };
    for (const Case& c : cases) {
        const std::optional<GradeMap> map = parse_grades_result(c.result, asked);
        EXPECT_EQ(map.has_value(), c.parses) << c.name;
        if (map) {
            EXPECT_EQ(map->size(), c.count) << c.name;
        }
    }
}

}  // namespace
