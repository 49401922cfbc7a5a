/*
 * Finds a stem's loudest sample block by block and lists the stems that count as silent, with
 * silent_stems() measuring one file after another through stem_peak_db().
 */
#include "session/stem_levels.h"

#include <cmath>
#include <exception>
#include <limits>
#include <vector>

#include "audio/sound_file.h"

namespace stemdesk {

namespace {

constexpr std::size_t BLOCK_FRAMES = 16384;

}  // namespace

std::optional<double> stem_peak_db(const QString& path, std::stop_token stop)
{
    try {
        SoundFileReader reader(path);
        const auto channels = static_cast<std::size_t>(reader.channels());
        std::vector<float> block(BLOCK_FRAMES * channels);
        float peak = 0.0f;
        for (std::size_t n; (n = reader.read(block.data(), BLOCK_FRAMES)) > 0;) {
            if (stop.stop_requested())
                return std::nullopt;
            for (std::size_t i = 0; i < n * channels; ++i) {
                // A damaged sample (NaN, ∞) counts as none.
                if (std::isfinite(block[i]))
                    peak = std::max(peak, std::abs(block[i]));
            }
        }
        // A peak of 0.5 gives about −6.0 dB. With no sample above zero, as when no frames are
        // read, the result is −∞, which counts as silent.
        return peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : -std::numeric_limits<double>::infinity();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

QStringList silent_stems(const StemMap& stems, std::stop_token stop)
{
    QStringList silent;
    for (const auto& [key, path] : stems) {
        const std::optional<double> peak = stem_peak_db(path, stop);
        // No value means unreadable or stopped, not silent: such a stem stays off the list, so a
        // stopped run may list too few.
        if (peak && *peak < SILENT_PEAK_DB)
            silent.append(key);
    }
    return silent;
}

}  // namespace stemdesk
