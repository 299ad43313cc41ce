// The three checks every name that file transfer takes from the peer, saves
// under or reports goes through. All take UTF-8 bytes and never throw.
#pragma once

#include <string>
#include <string_view>

namespace qor::direct::files {

// A single file name that Windows stores unchanged: 1..240 bytes, not "." or
// "..", no trailing dot or space, no control byte, none of " * / : < > ? \ |,
// and no device name (CON, PRN, AUX, NUL, CLOCK$, CONIN$, CONOUT$, COM0-9,
// LPT0-9, COM/LPT with a superscript 1-3) before its first dot. Bytes of 0x80
// and above are not looked at.
bool safe_file_name(std::string_view name) noexcept;

// Stricter, for folder names and the components of a folder's paths: also
// well-formed UTF-8 that survives UTF-16 and back unchanged, without the
// bidirectional embedding, override and isolate marks.
bool safe_path_name(std::string_view name) noexcept;

// A safe file name of strict UTF-8 whose every character may be shown to a
// person: no C0 or C1 control, DEL, bidirectional mark or surrogate.
bool is_displayable_name(std::string_view name) noexcept;

// The name when it may be shown, else "파일명 표시 제한".
std::string status_display_name(std::string_view name);

}  // namespace qor::direct::files
