#include "mixer/mix_render.h"

#include <QStringList>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

#include "mixer/mix_buffers.h"
#include "audio/stem_stream.h"
#include "audio/sound_file.h"

namespace stemdesk {

namespace {

constexpr std::size_t RENDER_BLOCK_FRAMES = 8192;

}  // namespace

bool render_mix(const QList<MixerTrack>& tracks, std::span<const StemControls> controls, FrameRange range,
                const MixSink& sink, const std::atomic<bool>* cancel)
{
    if (controls.size() != static_cast<std::size_t>(tracks.size()))
        throw std::invalid_argument("render_mix: one set of controls per track is needed");
    const std::vector<float> gains = effective_gains(controls);
    struct Voice {
        std::unique_ptr<StemStream> stream;
        float gain;
    };
    std::vector<Voice> voices;
    for (qsizetype i = 0; i < tracks.size(); ++i) {
        const auto row = static_cast<std::size_t>(i);
        if (gains[row] == 0.0f)
            continue;
        auto stream = std::make_unique<StemStream>(tracks[i].path(controls[row].repaired));
        stream->seek(range.start);
        voices.push_back({std::move(stream), gains[row]});
    }

    std::vector<float> mix(RENDER_BLOCK_FRAMES * MIX_CHANNELS);
    std::vector<float> block(mix.size());
    for (std::int64_t at = range.start; at < range.end;) {
        if (cancel && cancel->load())
            return false;
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(RENDER_BLOCK_FRAMES, range.end - at));
        std::fill(mix.begin(), mix.end(), 0.0f);
        for (Voice& v : voices) {
            v.stream->read(block.data(), n);
            add_scaled(mix.data(), block.data(), n * MIX_CHANNELS, v.gain);
        }
        sink(mix.data(), n);
        at += static_cast<std::int64_t>(n);
    }
    return true;
}

bool export_mix(const QString& path, const QList<MixerTrack>& tracks, std::span<const StemControls> controls,
                FrameRange range, const std::atomic<bool>* cancel)
{
    SoundFileWriter writer(path, MIX_CHANNELS, MIX_RATE, SoundFileFormat::wav_pcm_24);
    std::vector<float> clipped;
    const bool complete = render_mix(
        tracks, controls, range,
        [&](const float* data, std::size_t frames) {
            clipped.assign(data, data + frames * MIX_CHANNELS);
            // libsndfile would wrap samples beyond full scale around.
            clip_to_unit(clipped.data(), clipped.size());
            writer.write(clipped.data(), frames);
        },
        cancel);
    if (complete)
        writer.commit();
    return complete;
}

QString suggested_export_name(const QList<MixerTrack>& tracks, std::span<const StemControls> controls)
{
    const std::vector<float> gains = effective_gains(controls);
    QStringList sounding;
    QStringList silent;
    for (qsizetype i = 0; i < tracks.size() && static_cast<std::size_t>(i) < gains.size(); ++i) {
        const QString name = tracks[i].name.toLower().replace(u' ', u'-');
        (gains[static_cast<std::size_t>(i)] > 0.0f ? sounding : silent).append(name);
    }
    if (silent.isEmpty() || sounding.isEmpty())
        return QStringLiteral("mix.wav");
    if (silent.size() > sounding.size())
        return QStringLiteral("mix_only_") + sounding.join(u'_') + QStringLiteral(".wav");
    return QStringLiteral("mix_without_") + silent.join(u'_') + QStringLiteral(".wav");
}

}  // namespace stemdesk
