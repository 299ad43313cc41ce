// The planners' encoders over WIC: perf208's fast JPEG and region PNG, and
// clarity210's frame JPEG, tile PNG and Fant scaling. COM must be
// initialised on the calling thread (the screen sender's).
#pragma once

#include <memory>

#include "screen/clarity210_planner.h"
#include "screen/perf208_planner.h"

namespace qor {

std::unique_ptr<Perf208Encoder> make_wic_perf208_encoder();
std::unique_ptr<Clarity210Encoder> make_wic_clarity210_encoder();
// The process's H.264 encoder (Media Foundation from System32).
std::unique_ptr<Clarity210Video> make_clarity210_video();

}  // namespace qor
