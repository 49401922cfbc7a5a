/*
 * Moves audio between sound files and interleaved float signals in blocks of a fixed number of
 * frames, so one buffer serves a whole file. Loading appends blocks until the source runs dry;
 * saving clamps and writes them, then commits. Between the two, a set of signals can be trimmed to
 * one length.
 */
#include "repair/duck_audio.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "audio/resample.h"
#include "audio/sound_file.h"
#include "audio/stem_source.h"
#include "core/safe_write.h"

namespace stemdesk {

namespace {

// Frames per libsndfile call, both ways: large enough to amortise the
// calls, small enough that the conversion buffers stay in cache.
constexpr std::size_t IO_BLOCK_FRAMES = 1 << 14;

}  // namespace

void create_folder(const QString& folder)
{
    // QFileInfo::path() gives "." for a bare file name, so saving into the current folder creates
    // nothing.
    if (folder.isEmpty() || folder == QStringLiteral("."))
        return;
    if (const QString why = make_folders(folder); !why.isEmpty())
        throw std::runtime_error(
            QStringLiteral("Cannot create folder '%1': %2").arg(QDir::toNativeSeparators(folder), why).toStdString());
}

Signal load_duck_audio(const QString& path, int sr)
{
    StemSource source(path, sr);
    const auto width = static_cast<std::size_t>(source.channels());
    Signal out{{}, source.channels()};
    std::vector<float> block(IO_BLOCK_FRAMES * width);
    // A read may fill only part of the block, so just the frames got are appended; 0 ends the
    // loop.
    while (const std::size_t got = source.read(block.data(), IO_BLOCK_FRAMES))
        out.data.insert(out.data.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got * width));
    return out;
}

std::size_t duck_audio_frames(const QString& path, int sr)
{
    const SoundFileReader file(path);
    return resampled_frames(file.frames(), file.sample_rate(), sr);
}

std::vector<std::optional<Signal>> align_to_shortest(std::vector<std::optional<Signal>> arrs)
{
    // Stays empty when no signal is present; the second loop then never dereferences it.
    std::optional<std::size_t> common;
    for (const auto& a : arrs) {
        if (a)
            common = std::min(common.value_or(a->frames()), a->frames());
    }
    for (auto& a : arrs) {
        // Frames are counted per signal but stored interleaved: 3 common frames of stereo keep 6
        // floats.
        if (a)
            a->data.resize(*common * static_cast<std::size_t>(a->channels));
    }
    return arrs;
}

void save_duck_audio(const QString& path, SignalView x, int sr)
{
    create_folder(QFileInfo(path).path());
    SoundFileWriter file(path, x.channels, sr, SoundFileFormat::wav_pcm_24);
    const auto width = static_cast<std::size_t>(x.channels);
    const std::size_t frames = x.frames();
    std::vector<float> block(IO_BLOCK_FRAMES * width);
    for (std::size_t start = 0; start < frames; start += IO_BLOCK_FRAMES) {
        // The last block is shorter: 40000 frames go out as 16384, 16384 and 7232.
        const std::size_t count = std::min(IO_BLOCK_FRAMES, frames - start);
        const auto source = x.data.subspan(start * width, count * width);
        std::transform(source.begin(), source.end(), block.begin(),
                       [](float v) { return std::clamp(v, -1.0f, 1.0f); });
        file.write(block.data(), count);
    }
    file.commit();
}

}  // namespace stemdesk
