#pragma once

// The one format everything in the mixer meets in: stereo 32-bit float
// frames (left, right interleaved) at 48000 Hz. Positions and lengths on
// the mixer's timeline are frame counts at that rate.

#include <cstdint>
#include <optional>

namespace stemdesk {

inline constexpr int MIX_RATE = 48000;
inline constexpr int MIX_CHANNELS = 2;

inline double frames_to_seconds(std::int64_t frames)
{
    return static_cast<double>(frames) / MIX_RATE;
}

// Rounded to the nearest frame; negative times give frame 0.
inline std::int64_t seconds_to_frames(double seconds)
{
    return seconds > 0.0 ? static_cast<std::int64_t>(seconds * MIX_RATE + 0.5) : 0;
}

// Frames [start, end) of the timeline.
struct FrameRange {
    std::int64_t start = 0;
    std::int64_t end = 0;

    std::int64_t frames() const { return end > start ? end - start : 0; }
    bool contains(std::int64_t frame) const { return frame >= start && frame < end; }
    friend bool operator==(const FrameRange&, const FrameRange&) = default;
};

// A stretch of the timeline in seconds: what views draw and loops are made of.
struct TimeSpan {
    double start = 0.0;
    double end = 0.0;
    friend bool operator==(const TimeSpan&, const TimeSpan&) = default;
};

}  // namespace stemdesk
