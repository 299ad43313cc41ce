// Server payloads through the operator list: whatever the server sends, the
// model keeps its own rules (at most max_operators entries of valid shape,
// unique ids, slot_count slots, the page within the pages, a selection only
// of an available operator on the page), and a grades answer never breaks
// them either.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

#include "ui/operator_card.h"
#include "ui/operator_grades.h"
#include "ui/operator_list.h"

namespace {

void check(const OperatorList& list) {
    if (list.size() > static_cast<std::size_t>(list.max_operators())) std::abort();
    std::unordered_set<std::string> ids;
    for (const qor::Json& e : list.operators()) {
        if (!is_valid_operator_entry(e) || !ids.insert(e.get("id").string_or("")).second) std::abort();
    }
    if (!list.slots().empty() && list.slots().size() != static_cast<std::size_t>(list.slot_count())) std::abort();
    if (list.page() >= list.page_count() || list.matched() > list.size()) std::abort();
    if (!list.selected_id().empty() && list.selected_entry() == nullptr) std::abort();
    (void)list_control_states(ListControlInputs{}, list);
    for (std::size_t i = 0; i < list.slots().size(); ++i) {
        (void)card_caption(list.slot(i), list.grade_of(list.slot(i) ? list.slot(i)->get("id").string_or("") : ""),
                           list.matched());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    // First bytes steer the operations; the rest is the payload text.
    const std::uint8_t page = data[0];
    const std::uint8_t slot = data[1];
    const std::uint8_t search_length = data[2];
    const std::string_view text(reinterpret_cast<const char*>(data) + 3, size - 3);
    qor::Json payload;
    try {
        payload = qor::Json::parse(text);
    } catch (const std::runtime_error&) {
        return 0;
    }
    OperatorList list;
    list.load(payload);
    check(list);
    list.select(slot % 10);
    list.set_page(page % 12);
    check(list);
    list.set_search(std::string(text.substr(0, std::min<std::size_t>(search_length, text.size()))));
    check(list);
    list.load(payload);  // the same list again: the stable order path
    check(list);

    const std::vector<std::string> ids = grade_lookup_ids(payload);
    // An answer made of the payload itself, as a hostile server might send.
    if (std::optional<GradeMap> grades = parse_grades_result(payload.get("answer"), ids)) {
        list.apply_grades(std::move(*grades));
        check(list);
    }
    return 0;
}
