#include "update/restart_environment.h"

namespace vlupdate::native220 {

// The host never arms a ready hand-shake (the update worker starts only the
// launcher with a restart token), so there is nothing to complete here.
bool confirm_ready(std::string_view, std::string_view, std::uint64_t) { return false; }

}  // namespace vlupdate::native220
