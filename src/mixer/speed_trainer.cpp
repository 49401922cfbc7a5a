#include "mixer/speed_trainer.h"

#include <algorithm>
#include <cmath>

#include "audio/time_stretch.h"

namespace stemdesk {

double SpeedTrainer::tempo_after(int passes) const
{
    const int steps = passes / std::max(passes_per_step, 1);
    // Counted from the start, so that steps add up to no drift, and to a
    // hundredth of a percent, so that 70 % + 2 × 10 % is 90 %.
    const double tempo = std::round((start_tempo + steps * step) * 1e4) / 1e4;
    return std::min(target_tempo, tempo);
}

SpeedTrainer SpeedTrainer::clamped() const
{
    SpeedTrainer t = *this;
    t.start_tempo = StretchRatios{start_tempo, 0.0}.clamped().tempo;
    t.target_tempo = std::max(t.start_tempo, StretchRatios{target_tempo, 0.0}.clamped().tempo);
    t.step = std::isfinite(step) && step > 0.0 ? std::min(step, MAX_TEMPO - MIN_TEMPO) : 0.05;
    t.passes_per_step = std::clamp(passes_per_step, 1, 100);
    return t;
}

}  // namespace stemdesk
