#pragma once

// The one wrapper around aubio: what it hears of a sound's rhythm and its
// harmony. For each hop of about 11 ms track_onsets() gives how strongly a
// sound starts there (the onset strength, aubio's spectral flux; and in
// bands of our own), and for the whole aubio's own estimate of the tempo,
// which may be half or double the real one (the beat grid decides, see
// mixer/beat_grid). track_chroma() gives, for each hop of about 46 ms, how
// much of each of the twelve pitch classes sounds. Memory grows by a few
// values per hop (about 1.5 MB an hour for onsets, 4 MB for chroma); the
// sound itself is read block by block.
//
// One call per thread at a time; failures throw std::runtime_error.

#include <QString>

#include <array>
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
    // The rise of the level between about 1 and 4 kHz (a snare's wires;
    // little of a kick, whose sound lies below), linear.
    std::vector<float> snare_strength;
    // The level (RMS, full scale 1) above about 4 kHz, where cymbals ring:
    // a crash stays up for a second, a hi-hat or a snare for a few hops.
    std::vector<float> high_level;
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

// Pitch classes over time: for each hop, the energy of the spectrum between
// `low_hz` and `high_hz` folded onto the twelve pitch classes (index 0 is
// C, 9 is A at 440 Hz), over a window of about 0.37 s centred on the hop's
// `centre_of()`.
struct ChromaTrack {
    static constexpr std::size_t CLASSES = 12;
    double hop_seconds = 0.0;
    double window_seconds = 0.0;
    std::vector<std::array<float, CLASSES>> chroma;  // one per hop, >= 0
    std::vector<float> level;                        // RMS of the hop around each centre, full scale 1

    double centre_of(std::size_t i) const { return static_cast<double>(i) * hop_seconds; }
};

// Analyses a mono sound of `rate` Hz (8 kHz to 768 kHz) at about 6 kHz,
// enough for pitch classes below 2 kHz. Stops and failures as
// track_onsets().
ChromaTrack track_chroma(int rate, const MonoSource& source, double low_hz, double high_hz,
                         std::stop_token stop = {});
ChromaTrack track_chroma(const QString& path, double low_hz, double high_hz, std::stop_token stop = {});

}  // namespace stemdesk
