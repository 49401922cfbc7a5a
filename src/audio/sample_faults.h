#pragma once

// Samples no recording holds: not finite (NaN, ±Inf) or beyond
// ±MAX_SANE_SAMPLE. Every reader of stems (the repair's, the mixer's)
// reads them as silence and counts them, so that one wild burst can fill
// neither the filters' and converters' reach around it with full scale nor
// a whole mix with NaN, and the user is told. Stateless; safe on any
// thread.

#include <QString>
#include <QStringList>

#include <cstddef>

namespace stemdesk {

// The largest magnitude a sample is read with, 80 dB over full scale:
// nothing a recording or a mix holds, but room for any overshoot.
inline constexpr double MAX_SANE_SAMPLE = 1e4;

// The samples read as silence, all channels counted.
struct SampleFaults {
    std::size_t nonfinite = 0;  // NaN, ±Inf
    std::size_t excessive = 0;  // beyond ±MAX_SANE_SAMPLE

    SampleFaults& operator+=(const SampleFaults& other)
    {
        nonfinite += other.nonfinite;
        excessive += other.excessive;
        return *this;
    }
    bool any() const { return nonfinite + excessive > 0; }
};

// Makes the wild samples of `samples` (`count` of them, frames of `width`)
// silent; those of the first `counted_frames` frames are counted in
// `faults`. One pass that the compiler keeps in vector registers when all
// are sane, as they are.
void silence_wild_samples(double* samples, std::size_t count, std::size_t width, std::size_t counted_frames,
                          SampleFaults& faults);

// "vocals: 25 non-finite samples treated as silence", and the like for
// samples far beyond full scale; none when all samples were sound.
QStringList fault_notices(const QString& name, const SampleFaults& faults);

}  // namespace stemdesk
