#include "repair/duck_audio.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/tools.h"
#include "repair/hq_resampler.h"
#include "repair/resample.h"
#include "repair/sound_file.h"

namespace stemdesk {

namespace {

// Frames per libsndfile call, both ways: large enough to amortise the
// calls, small enough that the conversion buffers stay in cache.
constexpr std::size_t IO_BLOCK_FRAMES = 1 << 14;

}  // namespace

void _create_folder(const QString& folder)
{
    if (folder.isEmpty() || folder == QStringLiteral("."))
        return;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(folder.toStdU16String()), ec);
    if (ec)
        throw std::runtime_error(QStringLiteral("Cannot create folder '%1': %2")
                                     .arg(QDir::toNativeSeparators(folder), QString::fromStdString(ec.message()))
                                     .toStdString());
}

Signal load_duck_audio(const QString& path, int sr)
{
    SoundFileReader file(path);
    const int channels = file.channels();
    const auto width = static_cast<std::size_t>(channels);
    const int file_sr = file.sample_rate();
    const bool stream_hq = file_sr != sr && HAS_HQ_RESAMPLER;

    Signal out{{}, channels};
    std::optional<HqResampler> resampler;
    if (stream_hq) {
        resampler.emplace(file_sr, sr, channels);
        out.data.reserve(hq_output_frames(file.frames(), file_sr, sr) * width);
    } else {
        out.data.reserve(file.frames() * width);
    }

    std::vector<double> block(IO_BLOCK_FRAMES * width);
    std::vector<float> block32(block.size());
    std::size_t total = 0;
    while (const std::size_t got = file.read(block.data(), IO_BLOCK_FRAMES)) {
        std::transform(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got * width), block32.begin(),
                       [](double v) { return static_cast<float>(v); });
        if (resampler)
            resampler->process(block32.data(), got, out.data);
        else
            out.data.insert(out.data.end(), block32.begin(), block32.begin() + static_cast<std::ptrdiff_t>(got * width));
        total += got;
    }
    if (resampler) {
        resampler->finish(out.data);
        out.data.resize(hq_output_frames(total, file_sr, sr) * width, 0.0f);
        return out;
    }
    return _resample_if_needed(std::move(out), file_sr, sr);
}

std::size_t duck_audio_frames(const QString& path, int sr)
{
    const SoundFileReader file(path);
    return resampled_frames(file.frames(), file.sample_rate(), sr);
}

std::vector<std::optional<Signal>> _align_to_shortest(std::vector<std::optional<Signal>> arrs)
{
    std::optional<std::size_t> common;
    for (const auto& a : arrs) {
        if (a)
            common = std::min(common.value_or(a->frames()), a->frames());
    }
    for (auto& a : arrs) {
        if (a)
            a->data.resize(*common * static_cast<std::size_t>(a->channels));
    }
    return arrs;
}

void save_duck_audio(const QString& path, SignalView x, int sr)
{
    _create_folder(QFileInfo(path).path());
    SoundFileWriter file(path, x.channels, sr, SoundFileFormat::wav_pcm_24);
    const auto width = static_cast<std::size_t>(x.channels);
    const std::size_t frames = x.frames();
    std::vector<float> block(IO_BLOCK_FRAMES * width);
    for (std::size_t start = 0; start < frames; start += IO_BLOCK_FRAMES) {
        const std::size_t count = std::min(IO_BLOCK_FRAMES, frames - start);
        const auto source = x.data.subspan(start * width, count * width);
        std::transform(source.begin(), source.end(), block.begin(),
                       [](float v) { return std::clamp(v, -1.0f, 1.0f); });
        file.write(block.data(), count);
    }
    file.commit();
}

}  // namespace stemdesk
