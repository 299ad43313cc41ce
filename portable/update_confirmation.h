// The readiness answer of a program that an update worker has just started
// and that runs its host in this process: it asks the update engine to
// confirm the update until the engine has accepted once, and from then on
// answers whether its own program file is pinned for good.
#pragma once

#include <functional>

using UpdateConfirmation = std::function<bool()>;

// `confirm` is asked on every call until it returns true once; a call on
// which it returns false answers false. After that only `repin` answers.
UpdateConfirmation confirm_until_accepted(std::function<bool()> confirm, std::function<bool()> repin);
