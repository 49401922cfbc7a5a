#pragma once

// What each row of the mixer contributes to the mix: mute, solo, level and
// which version (original or repaired) it plays.

#include <QString>

#include <optional>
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

// "+1.5 dB", "0.0 dB", "-6.0 dB", "−∞ dB" (at or below LEVEL_MIN_DB).
QString level_text(double db);

// A level as a user types it: "-6", "−6.5 dB", "+3", "2,5" (a decimal
// comma), "-inf", "−∞", "off" (silence); within the fader's range (above it:
// LEVEL_MAX_DB; at or below LEVEL_MIN_DB: −∞). No value for anything else.
std::optional<double> parse_level_text(const QString& text);

}  // namespace stemdesk
