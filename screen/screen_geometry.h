// Where on the virtual screen an operator's picture coordinates land, and
// how the numbers of operator payloads are brought into range.
#pragma once

#include <vector>

#include "foundation/json.h"
#include "screen/image_types.h"
#include "screen/screen_sender_state.h"

namespace qor {

// A JSON number as an integer within [lo, hi]: the fraction is dropped
// toward zero and the value is clamped by its own sign, so a huge positive
// number lands on hi (Json::int_or would read it as INT32_MIN and clamp it
// to lo). Anything that is not a number reads as `fallback`, clamped too.
int clamped_int(const Json& value, int fallback, int lo, int hi) noexcept;

// The geometry of monitor `index` in a list in index order (primary first),
// the index clamped to the list; an empty list gives index -1 and a zero
// rectangle.
ScreenGeometry monitor_geometry_in(const std::vector<ScreenRect>& monitors, int index) noexcept;

}  // namespace qor
