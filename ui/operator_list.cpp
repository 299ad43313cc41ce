#include "ui/operator_list.h"

#include <algorithm>
#include <unordered_set>

#include "foundation/json_checks.h"

namespace {

constexpr std::int32_t kDefaultLimit = 5;
constexpr std::int32_t kMaxSessionsLimit = 20;
constexpr std::int32_t kMaxOperatorsLimit = 100;

// Texts shown on cards and sent back to the server: no control bytes, so a
// name can neither break a caption nor smuggle terminal escapes into logs.
bool is_card_text(const qor::Json& value, std::size_t min, std::size_t max) {
    const std::string* text = value.string_ptr();
    if (text == nullptr || text->size() < min || text->size() > max) return false;
    return std::none_of(text->begin(), text->end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

const std::string& id_of(const qor::Json& entry) {
    static const std::string empty;
    const std::string* id = entry.get("id").string_ptr();
    return id ? *id : empty;
}

const std::string& state_of(const qor::Json& entry) {
    static const std::string empty;
    const std::string* state = entry.get("state").string_ptr();
    return state ? *state : empty;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool contains_lowered(const qor::Json& value, const std::string& needle) {
    const std::string* text = value.string_ptr();
    return text != nullptr && ascii_lower(*text).find(needle) != std::string::npos;
}

}  // namespace

bool is_operator_state(std::string_view state) {
    return state == "available" || state == "busy" || state == "away";
}

bool is_valid_operator_entry(const qor::Json& entry) {
    if (!entry.is_object()) return false;
    const std::string* state = entry.get("state").string_ptr();
    return is_card_text(entry.get("id"), 1, 128) && is_card_text(entry.get("name"), 1, 512) &&
           is_card_text(entry.get("username"), 0, 256) && state != nullptr && is_operator_state(*state);
}

OperatorSelection operator_selection_of(const qor::Json* entry) {
    if (entry == nullptr || !entry->is_object()) return {};
    OperatorSelection selection;
    selection.id = id_of(*entry);
    selection.name = entry->get("name").string_or("");
    selection.username = entry->get("username").string_or("");
    selection.available = state_of(*entry) == "available";
    return selection;
}

OperatorList::OperatorList() = default;

bool OperatorList::load(const qor::Json& payload) {
    std::int32_t sessions = kDefaultLimit;
    if (payload.contains("maxSessions")) {
        if (!qor::is_int_between(payload.get("maxSessions"), 1, kMaxSessionsLimit)) return clear();
        sessions = payload.get("maxSessions").int_or(kDefaultLimit);
    }
    std::int32_t limit = sessions;
    const bool limit_given = payload.contains("maxOperators");
    if (limit_given) {
        if (!qor::is_int_between(payload.get("maxOperators"), 1, kMaxOperatorsLimit)) return clear();
        limit = payload.get("maxOperators").int_or(sessions);
    }
    static const qor::Json::Elements no_entries;
    const qor::Json::Elements* entries = &no_entries;
    if (payload.contains("operators")) {
        if (!payload.get("operators").is_array()) return clear();
        entries = &payload.get("operators").as_array();
    }
    // An explicit limit is a promise about the whole array, invalid entries
    // included; without one the server's list is simply cut.
    if (limit_given && entries->size() > static_cast<std::size_t>(limit)) return clear();

    std::vector<qor::Json> accepted;
    std::unordered_set<std::string> ids;
    for (const qor::Json& entry : *entries) {
        if (accepted.size() >= static_cast<std::size_t>(limit)) break;
        if (!is_valid_operator_entry(entry)) continue;
        if (!ids.insert(id_of(entry)).second) return clear();
        accepted.push_back(entry);
    }

    // Operators who stay online keep their places; newcomers follow.
    std::vector<qor::Json> ordered;
    ordered.reserve(accepted.size());
    std::vector<bool> placed(accepted.size(), false);
    std::unordered_map<std::string, std::size_t> index_of;
    for (std::size_t i = 0; i < accepted.size(); ++i) index_of.emplace(id_of(accepted[i]), i);
    for (const qor::Json& previous : operators_) {
        const auto found = index_of.find(id_of(previous));
        if (found == index_of.end() || placed[found->second]) continue;
        placed[found->second] = true;
        ordered.push_back(std::move(accepted[found->second]));
    }
    for (std::size_t i = 0; i < accepted.size(); ++i) {
        if (!placed[i]) ordered.push_back(std::move(accepted[i]));
    }

    max_sessions_ = sessions;
    max_operators_ = limit;
    operators_ = std::move(ordered);
    rebuild_view();
    return true;
}

bool OperatorList::clear() {
    operators_.clear();
    slots_.assign(static_cast<std::size_t>(slot_count()), qor::Json());
    selected_id_.clear();
    page_ = 0;
    matched_ = 0;
    return false;
}

std::uint64_t OperatorList::page_count() const {
    return std::max<std::uint64_t>(1, (matched_ + page_size - 1) / page_size);
}

void OperatorList::rebuild_view() {
    const std::string needle = ascii_lower(search_);
    std::vector<const qor::Json*> passing;
    passing.reserve(operators_.size());
    for (const qor::Json& entry : operators_) {
        if (needle.empty() || contains_lowered(entry.get("name"), needle) ||
            contains_lowered(entry.get("username"), needle)) {
            passing.push_back(&entry);
        }
    }
    if (!grades_.empty()) {
        std::stable_sort(passing.begin(), passing.end(), [this](const qor::Json* a, const qor::Json* b) {
            return grade_of(id_of(*a)) > grade_of(id_of(*b));
        });
    }
    matched_ = passing.size();
    page_ = std::min(page_, page_count() - 1);

    const auto count = static_cast<std::uint64_t>(slot_count());
    slots_.assign(count, qor::Json());
    for (std::uint64_t i = 0; i < count && page_ * page_size + i < matched_; ++i) {
        slots_[i] = *passing[page_ * page_size + i];
    }
    if (selected_entry() == nullptr) selected_id_.clear();
}

bool OperatorList::set_search(std::string text) {
    if (text.size() > max_search_bytes) return false;
    if (text == search_) return true;
    search_ = std::move(text);
    page_ = 0;
    rebuild_view();
    return true;
}

bool OperatorList::set_page(std::uint64_t page) {
    if (page >= page_count()) return false;
    page_ = page;
    rebuild_view();
    return true;
}

const qor::Json* OperatorList::slot(std::size_t index) const {
    if (index >= slots_.size() || !slots_[index].is_object()) return nullptr;
    return &slots_[index];
}

bool OperatorList::select(std::size_t index) {
    if (index >= static_cast<std::size_t>(slot_count())) return false;
    const qor::Json* entry = slot(index);
    if (entry == nullptr || state_of(*entry) != "available") return false;
    selected_id_ = id_of(*entry);
    return true;
}

const qor::Json* OperatorList::selected_entry() const {
    if (selected_id_.empty()) return nullptr;
    for (const qor::Json& entry : slots_) {
        if (entry.is_object() && id_of(entry) == selected_id_ && state_of(entry) == "available") return &entry;
    }
    return nullptr;
}

bool OperatorList::is_selected(std::size_t index) const {
    if (selected_id_.empty() || index >= static_cast<std::size_t>(slot_count())) return false;
    const qor::Json* entry = slot(index);
    return entry != nullptr && id_of(*entry) == selected_id_;
}

bool OperatorList::apply_grades(GradeMap grades) {
    if (grades == grades_) return false;
    grades_ = std::move(grades);
    rebuild_view();
    return true;
}

int OperatorList::grade_of(std::string_view id) const {
    const auto found = grades_.find(std::string(id));
    return found == grades_.end() ? 0 : found->second;
}

int OperatorList::slot_count() const {
    return static_cast<int>(std::min<std::int32_t>(max_operators_, static_cast<std::int32_t>(max_cards)));
}

OperatorSelection OperatorList::selection() const { return operator_selection_of(selected_entry()); }

std::size_t OperatorList::available_count() const {
    return static_cast<std::size_t>(std::count_if(operators_.begin(), operators_.end(),
                                                  [](const qor::Json& entry) { return state_of(entry) == "available"; }));
}
