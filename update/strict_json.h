// The one strict reader of every JSON text the update library takes from a
// file or a pipe: bounded, NUL-free, valid UTF-8, nested at most 24 deep and
// without a repeated key in any object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vlupdate::core220 {

// Deepest event depth allowed (the outermost value is at depth 0).
inline constexpr int kStrictJsonDepth = 24;

// The key sets of the objects the parser is inside, innermost last.
using StrictKeyStack = std::vector<std::set<std::string>>;

// The parser callback of strict220, for the JSON library's callback parser:
// Failure(13) for an event deeper than 24 or a key repeated in its object;
// every event keeps its value.
bool strict_json_event(StrictKeyStack& keys, int depth, nlohmann::json::parse_event_t event,
                       const nlohmann::json& value);

// Parses text of at most `limit` bytes. An empty, oversized, NUL-holding or
// invalid UTF-8 text and every refusal of strict_json_event are Failure(13);
// a syntax error (comments included) is the JSON library's parse error.
nlohmann::json strict220(std::string_view text, std::size_t limit);

// The member as an unsigned 64-bit number when it is a JSON integer without
// sign, fraction or exponent; any other value is the runtime error
// "update_validation_failed".
std::uint64_t read_unsigned(const nlohmann::json& member);

}  // namespace vlupdate::core220
