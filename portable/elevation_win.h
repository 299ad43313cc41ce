// The user-level launcher's restart of itself through the Windows
// administrator prompt, and its wait for the elevated copy: window messages
// keep flowing, the ready pipe is read so that an owed update confirmation
// happens once the host's window is up, and the current update status is
// passed on to the copy through the observation pipe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "portable/run_folder_win.h"

// An empty run id is the portable run ("--portable-elevated"), a run id the
// clean-up of that run ("--cleanup-elevated"). Returns the copy's exit code;
// Failure when it cannot be started or its end not seen (a refused prompt:
// 1223).
std::uint32_t elevate(const std::filesystem::path& own_path, const std::wstring& run_id, bool awaiting_ready,
                      SourceImagePin& pin);
