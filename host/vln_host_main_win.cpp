// Entry point of VLN-Host.
#include <windows.h>

#include "host/host_entry.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    return static_cast<int>(run_host_entry(instance));
}
