#pragma once

// The metronome's sound: a short tone burst on every beat of a grid, a
// higher one on the downbeats, placed to the frame in output whose song
// time moves at any speed (slowed down, sped up, looping). Used by the
// playback's click and count-in and by the export's click.
//
// One object per output stream; no locking.

#include <cstddef>

#include "mixer/beat_grid.h"

namespace stemdesk {

// Click and count-in levels, in dB (the click is about -6 dBFS at 0 dB).
inline constexpr double CLICK_MIN_DB = -40.0;
inline constexpr double CLICK_MAX_DB = 6.0;
inline constexpr double CLICK_DEFAULT_DB = -6.0;

// The click on the beats and the count-in before playback, each at its
// level.
struct ClickSettings {
    bool click = false;
    double click_db = CLICK_DEFAULT_DB;
    bool count_in = false;
    double count_in_db = CLICK_DEFAULT_DB;
    friend bool operator==(const ClickSettings&, const ClickSettings&) = default;
};

class ClickTrack {
public:
    // Adds to `out` (frames × 2 floats) the clicks whose beats lie in the
    // song time these frames play: frame j plays song second
    // `song_from_s + j × song_step_s`. A click that starts near the end of
    // one call rings on into the next. `gain_db` as level_gain() takes it.
    void add(float* out, std::size_t frames, double song_from_s, double song_step_s, const BeatGrid& grid,
             double gain_db);
    // Adds what is still ringing without starting another.
    void ring_on(float* out, std::size_t frames);
    // Silences a ringing click (after a seek).
    void reset() { left_ = 0; }

private:
    void ring(float* out, std::size_t frames);

    std::size_t left_ = 0;  // frames of the ringing click still to come
    std::size_t age_ = 0;   // frames of it already played
    double hz_ = 0.0;
    float amplitude_ = 0.0f;
};

}  // namespace stemdesk
