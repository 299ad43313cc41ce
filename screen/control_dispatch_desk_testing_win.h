// Helpers of the control dispatcher's desktop checks: the X side read back
// through /bin/sh from inside Wine, and message pumping.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

namespace qor::desk {

// VLN_DESK_WORK: a Unix folder the checks may write in.
std::string unix_work_folder();
std::wstring windows_path(const std::string& unix_path);

// Runs a shell script on the Unix side and returns what it printed.
std::string run_unix(const std::string& script);

// The X pointer as xdotool sees it; (-1, -1) when it could not be read.
std::pair<int, int> x_pointer();
// Puts text into the X clipboard selection (xclip keeps serving it).
void set_x_clipboard(const std::string& text);
std::string x_clipboard();

void pump(int ms);
// Pumps until `done` holds or about 3 s passed.
template <class Done>
bool pump_until(Done&& done, int rounds = 300) {
    for (int i = 0; i < rounds && !done(); ++i) pump(10);
    return done();
}

bool key_is_down(int vk);

}  // namespace qor::desk
