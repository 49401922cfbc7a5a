/*
 * Replaces wild samples with zeros in place, adding to the caller's running counts, and turns
 * those counts into notices for the user.
 */
#include "audio/sample_faults.h"

#include <cmath>

namespace stemdesk {

void silence_wild_samples(double* samples, std::size_t count, std::size_t width, std::size_t counted_frames,
                          SampleFaults& faults)
{
    unsigned wild = 0;
    // The negated comparison also catches NaN, which compares false with everything; a plain >
    // would let it through.
    for (std::size_t i = 0; i < count; ++i)
        wild |= static_cast<unsigned>(!(std::fabs(samples[i]) <= MAX_SANE_SAMPLE));
    if (wild == 0)
        return;
    for (std::size_t i = 0; i < count; ++i) {
        // Kept because the sample is zeroed before v decides which count it goes to.
        const double v = samples[i];
        if (std::fabs(v) <= MAX_SANE_SAMPLE)
            continue;
        samples[i] = 0.0;
        // With width 2 and counted_frames 3, samples 0 to 5 are counted; later ones are only
        // silenced. Width 0 counts nothing and avoids dividing by zero.
        if (width > 0 && i / width < counted_frames)
            ++(std::isfinite(v) ? faults.excessive : faults.nonfinite);
    }
}

QStringList fault_notices(const QString& name, const SampleFaults& faults)
{
    const auto noun = [](std::size_t count) {
        return count == 1 ? QStringLiteral("sample") : QStringLiteral("samples");
    };
    QStringList notices;
    if (faults.nonfinite > 0)
        notices.append(QStringLiteral("%1: %2 non-finite %3 treated as silence")
                           .arg(name)
                           .arg(faults.nonfinite)
                           .arg(noun(faults.nonfinite)));
    // The 80 dB in the text is 20·log10(MAX_SANE_SAMPLE) for 1e4, so the two must change together.
    if (faults.excessive > 0)
        notices.append(QStringLiteral("%1: %2 %3 more than 80 dB over full scale treated as silence")
                           .arg(name)
                           .arg(faults.excessive)
                           .arg(noun(faults.excessive)));
    return notices;
}

}  // namespace stemdesk
