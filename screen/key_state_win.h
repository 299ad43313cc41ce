// The key sink of the customer's own desktop: one SendInput keyboard event.
#pragma once

#include "screen/key_state.h"

namespace qor {

KeySink& send_input_key_sink();

}  // namespace qor
