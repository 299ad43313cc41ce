// The environment block the worker gives to the program it restarts: the
// user's own block without any earlier restart variable, plus the restart
// token and the recovery hash when given, sorted as Windows keeps blocks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vlupdate::core220 {

// user_block: entries "NAME=value", each ended by a zero, then one more zero.
// Failure(13) for a null block, an entry of 1048576 units or more, a block of
// more than 1048575 units, or a recovery hash that is not 64 lower-case hex.
std::vector<wchar_t> build_restart_environment(const wchar_t* user_block, std::wstring_view restart_token,
                                               std::string_view recovery_hash);

}  // namespace vlupdate::core220
