#pragma once

// The one wrapper around aubio: what it hears of a sound's rhythm. For
// each hop of about 11 ms it gives how strongly a sound starts there (the
// onset strength, aubio's spectral flux; and in the low end, our own), and
// for the whole its own
// estimate of the tempo, which may be half or double the real one (the
// beat grid decides, see mixer/beat_grid). Memory grows by one value per
// hop (about 350 KB for an hour); the sound itself is read block by block.
//
// One call per thread at a time; failures throw std::runtime_error.

#include <QString>

#include <cstddef>
#include <functional>
#include <stop_token>
#include <vector>

namespace stemdesk {

struct OnsetTrack {
    double hop_seconds = 0.0;
    std::vector<float> strength;  // one value per hop, >= 0
    // The same for the low end alone (below about 150 Hz, where the kick
    // is): the rise of its level per hop, >= 0, in a log scale (each onset
    // there counts) and linear (the loudest, the kick, counts most).
    std::vector<float> low_strength;
    std::vector<float> kick_strength;
    double aubio_bpm = 0.0;       // 0 when aubio found no steady beat
    double seconds = 0.0;         // the length of what was read

    // The time of hop `i`'s start.
    double time_of(std::size_t i) const { return static_cast<double>(i) * hop_seconds; }
};

// Gives the next up to `frames` mono frames into `out` and answers how
// many; 0 at the end.
using MonoSource = std::function<std::size_t(float* out, std::size_t frames)>;

// Analyses a mono sound of `rate` Hz (8 kHz to 768 kHz). Above 32 kHz the
// rate is halved first (pairs averaged): onsets need no more. A stop
// requested through `stop` throws std::runtime_error("Cancelled").
OnsetTrack track_onsets(int rate, const MonoSource& source, std::stop_token stop = {});

// The same for a sound file, its channels averaged.
OnsetTrack track_onsets(const QString& path, std::stop_token stop = {});

}  // namespace stemdesk
