// The session token a direct peer and a recovery are made for: the direct
// session id, 1..128 characters of A-Z a-z 0-9 + / _ -.
#pragma once

#include <string_view>

namespace qor::direct {

bool is_session_token(std::string_view token) noexcept;

}  // namespace qor::direct
