// The launcher's entry: start-up order, modes and exit codes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "portable/launcher_facts.h"
#include "portable/launcher_failure.h"

// The message, a line break, "오류 " and the code, then ": " and Windows'
// own text of that code when it has one.
std::wstring format_failure_text(const Failure& failure);

// The end-of-run clean-up of completed updates after a plain start that
// ended with 0; any exception gives 0.
using FinishUpdates = std::function<std::uint64_t(std::string_view role, std::string_view version)>;
std::uint64_t finish_run(bool plain_start, std::uint32_t result, const FinishUpdates& finish);

// The whole of wWinMain, asking Windows through `facts`.
std::uint32_t launcher_main(LauncherFacts& facts = system_launcher_facts());
