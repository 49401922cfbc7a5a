/*
 * Adds and limits interleaved samples in place; the ramp hands over to the plain scaled add once
 * its gain has settled.
 */
#include "mixer/mix_buffers.h"

#include <algorithm>

namespace stemdesk {

void add_scaled(float* out, const float* in, std::size_t samples, float gain)
{
    if (gain == 0.0f)
        return;
    for (std::size_t i = 0; i < samples; ++i)
        out[i] += gain * in[i];
}

void add_ramped(float* out, const float* in, std::size_t frames, float& gain, float target, float step)
{
    std::size_t f = 0;
    for (; f < frames && gain != target; ++f) {
        // The min and max land exactly on `target`, which ends the loop: from 0 to 1 by 1/256
        // takes 256 frames.
        gain = gain < target ? std::min(gain + step, target) : std::max(gain - step, target);
        out[2 * f] += gain * in[2 * f];
        out[2 * f + 1] += gain * in[2 * f + 1];
    }
    add_scaled(out + 2 * f, in + 2 * f, 2 * (frames - f), gain);
}

void clip_to_unit(float* samples, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        samples[i] = std::clamp(samples[i], -1.0f, 1.0f);
}

}  // namespace stemdesk
