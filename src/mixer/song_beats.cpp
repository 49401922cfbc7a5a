#include "mixer/song_beats.h"

#include <algorithm>
#include <vector>

#include "audio/mix_format.h"
#include "audio/stem_stream.h"
#include "mixer/mix_render.h"

namespace stemdesk {

namespace {

// The rows whose chords tell where bars change (the vocals' melody less so).
const QStringList HARMONY_ROWS{QStringLiteral("Other"), QStringLiteral("Melody"), QStringLiteral("Piano"),
                               QStringLiteral("Guitar")};

}  // namespace

QString beat_source_file(const QList<MixerTrack>& tracks)
{
    const auto drums = std::find_if(tracks.begin(), tracks.end(),
                                    [](const MixerTrack& t) { return t.name == QLatin1String("Drums"); });
    return drums == tracks.end() ? QString() : drums->original_path;
}

PitchedStems read_pitched_stems(const QList<MixerTrack>& tracks, std::stop_token stop)
{
    PitchedStems pitched;
    for (const MixerTrack& t : tracks) {
        if (t.name == QLatin1String("Bass")) {
            pitched.bass.push_back(
                track_chroma(t.original_path, PitchedStems::BASS_LOW_HZ, PitchedStems::BASS_HIGH_HZ, stop));
        } else if (HARMONY_ROWS.contains(t.name)) {
            pitched.harmony.push_back(
                track_chroma(t.original_path, PitchedStems::HARMONY_LOW_HZ, PitchedStems::HARMONY_HIGH_HZ, stop));
        }
    }
    return pitched;
}

std::optional<BeatGrid> detect_song_beats(const QList<MixerTrack>& tracks, std::stop_token stop)
{
    if (tracks.isEmpty())
        return std::nullopt;
    const PitchedStems pitched = read_pitched_stems(tracks, stop);
    const QString drums = beat_source_file(tracks);
    if (!drums.isEmpty())
        return fit_beat_grid(track_onsets(drums, std::move(stop)), pitched);
    // The mix of the originals at their levels as they come, as long as
    // the longest of them.
    std::int64_t length = 0;
    for (const MixerTrack& t : tracks)
        length = std::max(length, StemStream(t.original_path).length());
    const std::vector<StemControls> controls(static_cast<std::size_t>(tracks.size()));
    MixReader reader(tracks, controls, 0);
    std::vector<float> stereo;
    std::int64_t left = length;
    return fit_beat_grid(track_onsets(
        MIX_RATE,
        [&](float* out, std::size_t frames) {
            const auto n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(frames), left));
            stereo.resize(n * MIX_CHANNELS);
            reader.read(stereo.data(), n);
            for (std::size_t f = 0; f < n; ++f)
                out[f] = 0.5f * (stereo[2 * f] + stereo[2 * f + 1]);
            left -= static_cast<std::int64_t>(n);
            return n;
        },
        std::move(stop)),
        pitched);
}

}  // namespace stemdesk
