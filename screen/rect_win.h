// ScreenRect is laid out like RECT; these convert at the Windows boundary.
#pragma once

#include <windows.h>

#include "screen/image_types.h"

namespace qor {

inline RECT to_rect(const ScreenRect& r) noexcept { return RECT{r.left, r.top, r.right, r.bottom}; }
inline ScreenRect to_screen_rect(const RECT& r) noexcept {
    return ScreenRect{static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right),
                      static_cast<int>(r.bottom)};
}

}  // namespace qor
