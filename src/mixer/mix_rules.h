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

// How much of each file a mix takes. A song kept beside its stems is the
// sum of its stems and of what the separation left out of them, the
// remainder R = song − Σ original_i; a mix plays every row at its gain,
// the remainder's row among them:
//   mix = Σ g_i · version_i + g_r · R
//       = g_r · song + Σ_i (g_i · version_i − g_r · original_i)
// where version_i is the file the row plays (its original, or its repaired
// file on B) and only the rows that are stems of the song (in_song) are
// taken out of it. Untouched (every g = 1, A) that is the song itself, and
// a repaired row on B plays song − original_i + g_i · repaired_i. With a
// solo, the rows outside it are silent and so is the remainder (g_r = 0)
// unless it is soloed itself: the soloed files alone, as without a song.
// Without a song there is no remainder (g_r = 0): the sum of the rows.
struct FileGains {
    float song = 0.0f;
    std::vector<float> original;  // per row
    std::vector<float> repaired;  // per row; 0 for a row without a repaired file
};

// What the rule needs to know of a row.
struct RowKind {
    bool repairable = false;  // it has a repaired file (B)
    bool in_song = false;     // it is a stem of the song, not a file beside it (a drum detail, one added by hand)
};

// `controls`: one per row, then, when `song`, the remainder's row; `rows`:
// one per row. Throws std::invalid_argument when the sizes do not agree.
FileGains file_gains(std::span<const StemControls> controls, std::span<const RowKind> rows, bool song);

// "+1.5 dB", "0.0 dB", "-6.0 dB", "−∞ dB" (at or below LEVEL_MIN_DB).
QString level_text(double db);

// A level as a user types it: "-6", "−6.5 dB", "+3", "2,5" (a decimal
// comma), "-inf", "−∞", "off" (silence); within the fader's range (above it:
// LEVEL_MAX_DB; at or below LEVEL_MIN_DB: −∞). No value for anything else.
std::optional<double> parse_level_text(const QString& text);

}  // namespace stemdesk
