// The download cap: one budget of bytes a second that every transfer of the
// process draws from, so parallel transfers share it.
#pragma once

#include <cstdint>

#include "base/context.h"
#include "base/error.h"

namespace hm::fetch {

// Waits until n more bytes fit in the cap (at once without one); ends early
// with ctx's error.
Error Throttle(const Context& ctx, int64_t n);

// The low-speed limit of a transfer: Timings' own, lowered under a cap so
// that a transfer that waits for its share of the cap is never taken for a
// stalled one.
int64_t LowSpeedBytes();

}  // namespace hm::fetch
