#pragma once

// Stateless arithmetic on stereo frame buffers (frames × 2 floats,
// interleaved), shared by the offline render and the playback pull.

#include <cstddef>

namespace stemdesk {

// out += gain × in, over `samples` floats.
void add_scaled(float* out, const float* in, std::size_t samples, float gain);

// out += g × in over `frames` stereo frames, where g moves from `gain`
// towards `target` by `step` per frame (step > 0) and stays there once it
// arrives. `gain` is left at the value reached.
void add_ramped(float* out, const float* in, std::size_t frames, float& gain, float target, float step);

// Every sample limited to [−1, 1].
void clip_to_unit(float* samples, std::size_t count);

}  // namespace stemdesk
