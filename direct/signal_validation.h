// The checks every "p2p.signal" passes in either direction before the direct
// peer uses it: the payload's shape, a whitelist of the SDP lines a
// data-channel-only session needs, and the ICE candidate check. Pure; never
// throws.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/json.h"

namespace qor::direct {

// The text split at runs of space, tab, CR, LF, VT and FF; no empty words.
std::vector<std::string> split_words(std::string_view text);

// The SDP whitelist: offer set for an offer, clear for an answer.
bool validate_sdp(std::string_view sdp, bool offer) noexcept;

// An "offer", "answer" or "candidate" payload of exactly its members.
bool validate_p2p_signal(const Json& payload) noexcept;

}  // namespace qor::direct
