// Start-up safety, the per-user single instance, and the checks that prove a
// peer process (launcher, viewer) is the one expected before the host trusts
// a pipe or a section from it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/unique_handle.h"

// Restricts DLL loading to System32. On failure the error (or 5 when there
// is none) is left as the last error; a start without arguments also shows
// the failure box. viewer_caption picks the viewer's caption (the host
// always passes false).
bool harden_dll_search(bool viewer_caption);

// "Global\VLN.Host." + the SID string of this process's user; one object for
// all Windows sessions of that user. Throws std::runtime_error.
std::wstring instance_mutex_name();

struct InstanceMutex {
    qor::UniqueKernelHandle handle;
    bool created = false;  // the mutex did not exist before
};
// Never owned: only its existence counts. Throws std::runtime_error.
InstanceMutex create_instance_mutex(const std::wstring& name);

// The first window that passes is_own_host_window; null when none.
HWND find_running_host_window();

// 0 when the parent is not found.
std::uint32_t parent_process_id();

// Empty on failure.
std::wstring current_user_sid_string();

// The creation FILETIME as one value, low part first; 0 on failure.
std::uint64_t process_creation_time(HANDLE process);

// The process behind `process` is alive, has id `pid`, was created at
// `creation_time` (0: any), runs in this process's non-zero session and
// runs `image_path` (ordinal, ignoring case). False leaves a Windows error.
bool is_expected_process(HANDLE process, std::uint32_t pid, std::uint64_t creation_time, std::wstring_view image_path);

// The process token's TokenElevation.
bool process_is_elevated();
