// The model behind the main window's operator picker: the operators the
// server reported online, checked and kept in a stable order from one refresh
// to the next, filtered by the customer's search text, ordered by grade, cut
// into pages of ten, and the customer's selection. UI thread only; no window
// is touched here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/json.h"

// Operator id to grade 1..10; an id without an entry has grade 0.
using GradeMap = std::unordered_map<std::string, int>;

// The operator the customer picked, as the support request carries it.
struct OperatorSelection {
    std::string id;
    std::string name;
    std::string username;
    bool available = false;

    friend bool operator==(const OperatorSelection&, const OperatorSelection&) = default;
};

class OperatorList {
public:
    static constexpr std::uint64_t page_size = 10;
    static constexpr std::size_t max_search_bytes = 512;
    static constexpr std::size_t max_cards = 10;

    OperatorList();

    // Checks and takes a "host.operators" payload. A payload that breaks a
    // list rule empties the list (clear) and gives false; single bad entries
    // are only skipped.
    bool load(const qor::Json& payload);
    // Always false, so a failed load can return it.
    bool clear();
    void rebuild_view();
    // False (nothing changes) for a text over 512 bytes.
    bool set_search(std::string text);
    bool set_page(std::uint64_t page);
    // Only an available operator on the current page can be selected.
    bool select(std::size_t slot);
    // The slot holding the selected operator while it is available, else null.
    const qor::Json* selected_entry() const;
    bool is_selected(std::size_t slot) const;
    // False when the map equals the held one.
    bool apply_grades(GradeMap grades);
    int grade_of(std::string_view id) const;
    int slot_count() const;
    std::size_t size() const { return operators_.size(); }

    // The selection as the request reads it: empty unless an available
    // operator is selected.
    OperatorSelection selection() const;

    std::int32_t max_sessions() const { return max_sessions_; }
    std::int32_t max_operators() const { return max_operators_; }
    const std::vector<qor::Json>& operators() const { return operators_; }
    // Exactly slot_count() elements: an entry copy or null.
    const std::vector<qor::Json>& slots() const { return slots_; }
    // The entry of a slot, or null when the slot is empty or out of range.
    const qor::Json* slot(std::size_t index) const;
    const GradeMap& grades() const { return grades_; }
    const std::string& selected_id() const { return selected_id_; }
    const std::string& search() const { return search_; }
    std::uint64_t page() const { return page_; }
    std::uint64_t matched() const { return matched_; }
    // max(1, ceil(matched / 10)).
    std::uint64_t page_count() const;
    // Accepted operators whose state is "available", whatever the search.
    std::size_t available_count() const;

private:
    std::int32_t max_sessions_ = 5;
    std::int32_t max_operators_ = 5;
    std::vector<qor::Json> operators_;
    std::vector<qor::Json> slots_;
    GradeMap grades_;
    std::string selected_id_;
    std::string search_;
    std::uint64_t page_ = 0;
    std::uint64_t matched_ = 0;
};

// One entry of the "operators" array that the model accepts.
bool is_valid_operator_entry(const qor::Json& entry);

// "available", "busy" or "away"; anything else (also "offline") is refused.
bool is_operator_state(std::string_view state);

// The selection made from a slot entry (available exactly for "available");
// the empty selection for null.
OperatorSelection operator_selection_of(const qor::Json* entry);

// The grades answer {"grades":[{"id","grade"}, ...]} checked against the ids
// that were asked for; no map for any violation.
std::optional<GradeMap> parse_grades_result(const qor::Json& result, const std::vector<std::string>& requested);
