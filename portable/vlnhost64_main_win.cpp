// Entry point of the portable launcher vlnhost64.
#include <windows.h>

#include "portable/launcher_entry.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return static_cast<int>(launcher_main()); }
