#include "mixer/song_beats.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "audio/mix_format.h"
#include "audio/stem_stream.h"
#include "core/task.h"
#include "mixer/mix_render.h"
#include "mixer/mix_settings.h"

namespace stemdesk {

namespace {

// The rows whose chords tell where bars change (the vocals' melody less so).
const QStringList HARMONY_ROWS{QStringLiteral("Other"), QStringLiteral("Melody"), QStringLiteral("Piano"),
                               QStringLiteral("Guitar")};

}  // namespace

QString beat_source_file(const QList<MixerTrack>& tracks)
{
    // The name must match exactly, case included, and the first such row wins.
    const auto drums = std::find_if(tracks.begin(), tracks.end(),
                                    [](const MixerTrack& t) { return t.name == QLatin1String("Drums"); });
    return drums == tracks.end() ? QString() : drums->original_path;
}

namespace {

// The rhythm of the mix of the originals at their levels as they come, as
// long as the longest of them: where a song has no drums row.
OnsetTrack mix_onsets(const QList<MixerTrack>& tracks, std::stop_token stop)
{
    std::int64_t length = 0;
    for (const MixerTrack& t : tracks)
        length = std::max(length, StemStream(t.original_path).length());
    const std::vector<StemControls> controls(static_cast<std::size_t>(tracks.size()));
    MixReader reader(tracks, controls, 0);
    std::vector<float> stereo;
    std::int64_t left = length;
    return track_onsets(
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
        std::move(stop));
}

}  // namespace

std::optional<BeatGrid> detect_song_beats(const QList<MixerTrack>& tracks, std::stop_token stop)
{
    if (tracks.isEmpty())
        return std::nullopt;
    // Each pitched row's file and whether it is the bass; every thread
    // below reads its own copies.
    std::vector<std::pair<QString, bool>> pitched_files;
    for (const MixerTrack& t : tracks) {
        if (t.name == QLatin1String("Bass") || HARMONY_ROWS.contains(t.name))
            pitched_files.emplace_back(t.original_path, t.name == QLatin1String("Bass"));
    }
    const QString drums = beat_source_file(tracks);
    // The rhythm, which takes longest, and each pitched row at once.
    OnsetTrack rhythm;
    std::vector<ChromaTrack> chroma(pitched_files.size());
    parallel_for(1 + pitched_files.size(), [&](std::size_t i, std::size_t) {
        if (i == 0) {
            rhythm = drums.isEmpty() ? mix_onsets(tracks, stop) : track_onsets(drums, stop);
            return;
        }
        const auto& [path, bass] = pitched_files[i - 1];
        chroma[i - 1] = bass ? track_chroma(path, PitchedStems::BASS_LOW_HZ, PitchedStems::BASS_HIGH_HZ, stop)
                             : track_chroma(path, PitchedStems::HARMONY_LOW_HZ, PitchedStems::HARMONY_HIGH_HZ, stop);
    });
    PitchedStems pitched;
    for (std::size_t i = 0; i < chroma.size(); ++i)
        (pitched_files[i].second ? pitched.bass : pitched.harmony).push_back(std::move(chroma[i]));
    return fit_beat_grid(rhythm, pitched);
}

std::optional<BeatGrid> folder_song_beats(const QList<MixerTrack>& tracks, const QString& folder, std::stop_token stop)
{
    std::optional<BeatGrid> grid = detect_song_beats(tracks, std::move(stop));
    const std::optional<SongMixSettings> saved = grid ? read_mix_settings(mix_settings_path(folder)) : std::nullopt;
    if (saved && saved->downbeat_s) {
        grid->downbeat_s = *saved->downbeat_s;
        grid->downbeat_confidence = 1.0;  // the user's word
    }
    return grid;
}

}  // namespace stemdesk
