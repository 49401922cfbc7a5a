#pragma once

// A speed trainer on the loop: playback goes at `start_tempo` and, each
// time it has gone round the loop `passes_per_step` times, `step` faster,
// up to `target_tempo`, where it holds. Tempos as StretchRatios::tempo
// (0.7 is 70 %).

namespace stemdesk {

struct SpeedTrainer {
    double start_tempo = 0.7;
    double step = 0.05;
    double target_tempo = 1.0;
    int passes_per_step = 1;

    // The tempo after `passes` passes.
    double tempo_after(int passes) const;
    // Within the tempo range, the target not below the start, a step above
    // 0, one to a hundred passes a step.
    SpeedTrainer clamped() const;
    friend bool operator==(const SpeedTrainer&, const SpeedTrainer&) = default;
};

}  // namespace stemdesk
