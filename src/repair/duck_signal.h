#pragma once

// The value types of the kick-ducking repair: filters as second-order
// sections and frequency bands (signals are audio/signal.h's). No Qt here;
// safe to use on any thread (values only).

#include <array>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "audio/signal.h"

namespace stemdesk {

// One second-order section: b0, b1, b2, a0, a1, a2 with a0 == 1. A filter is
// a cascade of sections applied in row order.
using SosSection = std::array<double, 6>;
using Sos = std::vector<SosSection>;

// A pass band (low edge, high edge) in Hz.
using BandHz = std::pair<double, double>;

}  // namespace stemdesk
