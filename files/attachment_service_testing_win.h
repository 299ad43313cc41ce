// Scripted attachment services for tests: Wine has no attachment service,
// so the save's logic is reached through these.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "files/attachment_service_win.h"

namespace qor::direct::files {

struct AttachmentScript {
    enum class Save {
        pass,          // Save succeeds and leaves the file alone
        block,         // Save deletes the file and answers 0x800C000E
        change_bytes,  // Save rewrites the file's first byte in place
        replace,       // Save puts another file of the same size in its place
        slow           // Save waits until released
    };
    Save save = Save::pass;
    // The step (1-4) whose call fails with `fail_hr`; 0 for none.
    std::uint32_t fail_stage = 0;
    HRESULT fail_hr = E_FAIL;
    HRESULT create_hr = S_OK;
    HRESULT policy_hr = S_OK;

    // What the service saw, in call order.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::wstring> calls;
    std::wstring local_path;
    bool save_entered = false;
    bool released = false;

    void release();
    bool wait_for_save_entered();
    AttachmentServiceFactory factory();
};

}  // namespace qor::direct::files
