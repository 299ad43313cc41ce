// Who this launcher process is: an elevated administrator or not, and the
// random identifiers that name a run and the launcher's pipes.
#pragma once

#include <string>

// The token is elevated, in BUILTIN\Administrators and at high integrity or
// above. Never throws; any failed call answers false.
bool is_elevated_admin() noexcept;

// 16 random bytes as 32 lower-case hex characters. Failure (31) when the
// system generator refuses.
std::wstring random_token();
