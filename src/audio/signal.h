#pragma once

// Audio held whole in memory, as the repair and the whole-signal
// resamplers take it. No Qt here; safe to use on any thread (values only).

#include <cstddef>
#include <span>
#include <vector>

namespace stemdesk {

// Audio as 32-bit samples, frames × channels, frame-major (all channels of
// frame 0, then of frame 1, ...). Full scale is ±1, but nothing limits values
// to it. A one-channel signal has channels == 1; `data.size()` is always a
// multiple of `channels`.
struct Signal {
    std::vector<float> data;
    int channels = 1;

    std::size_t frames() const { return channels > 0 ? data.size() / static_cast<std::size_t>(channels) : 0; }
};

// A read-only view of a signal, for inputs that are not consumed.
struct SignalView {
    std::span<const float> data;
    int channels = 1;

    SignalView(std::span<const float> samples, int channel_count) : data(samples), channels(channel_count) {}
    SignalView(const Signal& s) : data(s.data), channels(s.channels) {}  // NOLINT: implicit on purpose

    std::size_t frames() const { return channels > 0 ? data.size() / static_cast<std::size_t>(channels) : 0; }
};

}  // namespace stemdesk
