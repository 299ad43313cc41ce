#include "update/strict_json.h"

#include "update/update_failure.h"
#include "update/update_text.h"

namespace vlupdate::core220 {

bool strict_json_event(StrictKeyStack& keys, int depth, nlohmann::json::parse_event_t event,
                       const nlohmann::json& value) {
    using Event = nlohmann::json::parse_event_t;
    require(depth <= kStrictJsonDepth, 13);
    switch (event) {
    case Event::object_start:
        keys.emplace_back();
        break;
    case Event::key:
        require(!keys.empty() && keys.back().insert(value.get<std::string>()).second, 13);
        break;
    case Event::object_end:
        if (!keys.empty()) keys.pop_back();
        break;
    default:
        break;
    }
    return true;
}

nlohmann::json strict220(std::string_view text, std::size_t limit) {
    require(!text.empty() && text.size() <= limit && text.find('\0') == std::string_view::npos, 13);
    from_utf8(text);  // only the check: invalid sequences are refused
    StrictKeyStack keys;
    return nlohmann::json::parse(
        text.begin(), text.end(),
        [&keys](int depth, nlohmann::json::parse_event_t event, nlohmann::json& value) {
            return strict_json_event(keys, depth, event, value);
        },
        /*allow_exceptions=*/true, /*ignore_comments=*/false);
}

std::uint64_t read_unsigned(const nlohmann::json& member) {
    require_text(member.is_number_unsigned(), kValidationFailed);
    return member.get<std::uint64_t>();
}

}  // namespace vlupdate::core220
