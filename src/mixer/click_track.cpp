#include "mixer/click_track.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "audio/mix_format.h"
#include "mixer/mix_rules.h"

namespace stemdesk {

namespace {

// A woodblock-like tick: a sine that dies away within 30 ms, an octave
// and a fifth above the usual range of a bass, so that it cuts through a
// mix without masking it. The first millisecond fades in (no click of its
// own at the start).
constexpr double DOWNBEAT_HZ = 1760.0;
constexpr double BEAT_HZ = 1320.0;
constexpr double DECAY_S = 0.008;
constexpr double ATTACK_S = 0.001;
constexpr std::size_t LENGTH_FRAMES = MIX_RATE * 30 / 1000;
constexpr float PEAK = 0.5f;

}  // namespace

void ClickTrack::ring(float* out, std::size_t frames)
{
    const std::size_t n = std::min(frames, left_);
    for (std::size_t j = 0; j < n; ++j, ++age_) {
        const double t = static_cast<double>(age_) / MIX_RATE;
        const double envelope = std::min(1.0, t / ATTACK_S) * std::exp(-t / DECAY_S);
        const auto v = static_cast<float>(amplitude_ * envelope * std::sin(2.0 * std::numbers::pi * hz_ * t));
        out[2 * j] += v;
        out[2 * j + 1] += v;
    }
    left_ -= n;
}

void ClickTrack::ring_on(float* out, std::size_t frames)
{
    ring(out, frames);
}

void ClickTrack::add(float* out, std::size_t frames, double song_from_s, double song_step_s, const BeatGrid& grid,
                     double gain_db)
{
    if (!(grid.bpm > 0.0) || !(song_step_s > 0.0)) {
        ring(out, frames);
        return;
    }
    const double song_to_s = song_from_s + static_cast<double>(frames) * song_step_s;
    std::size_t at = 0;
    for (auto beat = static_cast<long long>(std::ceil(grid.beats_at(song_from_s) - 1e-9));; ++beat) {
        const double t = grid.time_of_beat(static_cast<double>(beat));
        if (t >= song_to_s)
            break;
        const auto j = std::min(frames, static_cast<std::size_t>(std::max(0.0, std::ceil((t - song_from_s) / song_step_s))));
        if (j >= frames)
            break;
        ring(out + 2 * at, j - at);
        at = j;
        left_ = LENGTH_FRAMES;
        age_ = 0;
        hz_ = BeatGrid::is_downbeat(beat) ? DOWNBEAT_HZ : BEAT_HZ;
        amplitude_ = PEAK * level_gain(gain_db);
    }
    ring(out + 2 * at, frames - at);
}

}  // namespace stemdesk
