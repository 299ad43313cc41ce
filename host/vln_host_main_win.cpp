// Entry point of VLN-Host.
#include <windows.h>

#include "host/host_entry.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    try {
        return static_cast<int>(run_host_entry(instance));
    } catch (...) {
        // Roles other than the customer's host have no window to report in;
        // the exit code says that the run failed.
        return ERROR_INTERNAL_ERROR;
    }
}
