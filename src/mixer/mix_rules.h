#pragma once

// What each row of the mixer contributes to the mix: mute, solo, level and
// which version (original or repaired) it plays.

#include <span>
#include <vector>

namespace stemdesk {

// The fader's range in dB; LEVEL_MIN_DB and below mean silence (−∞).
inline constexpr double LEVEL_MIN_DB = -60.0;
inline constexpr double LEVEL_MAX_DB = 6.0;

struct StemControls {
    bool mute = false;
    bool solo = false;
    double level_db = 0.0;
    bool repaired = false;  // play the repaired version (when the row has one)

    friend bool operator==(const StemControls&, const StemControls&) = default;
};

// The linear gain of a fader level: 0 at or below LEVEL_MIN_DB (and for
// −∞ or NaN), 10^(dB/20) above, capped at LEVEL_MAX_DB.
float level_gain(double level_db);

// The gain of each row: with any solo on only soloed rows sound; a mute
// wins over a solo on the same row; a sounding row plays at its level.
std::vector<float> effective_gains(std::span<const StemControls> controls);

}  // namespace stemdesk
