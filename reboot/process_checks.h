// Identity helpers for peer processes, shared with the reboot-resume checks.
#pragma once

#include <windows.h>

#include <string>

// The process token's user SID equals this process's user SID.
bool process_runs_as_current_user(HANDLE process);

// QueryFullProcessImageNameW with a 32768-character buffer; empty on failure.
std::wstring process_image_path(HANDLE process);
