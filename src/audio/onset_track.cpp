#include "audio/onset_track.h"

#include <aubio/aubio.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "audio/sound_file.h"
#include "core/block_pipe.h"
#include "core/task.h"

namespace stemdesk {

namespace {

// At the analysis rate (22.05 or 24 kHz for the usual rates): ~11 ms hops,
// ~43 ms windows, as aubio's own tools use at 44.1 kHz.
constexpr uint_t HOP = 256;
constexpr uint_t WINDOW = 1024;
constexpr int MAX_ANALYSIS_RATE = 32000;
constexpr std::size_t READ_FRAMES = 8192;
// Hops handed to the tempo tracker at a time, and blocks of them waiting.
constexpr std::size_t HOPS_PER_BLOCK = 64;
constexpr std::size_t TEMPO_PIPE_BLOCKS = 4;
constexpr double LOW_HZ = 150.0;
// The quietest energy the log scale tells apart (-90 dBFS).
constexpr double LOG_FLOOR = 1e-9;

struct FvecDeleter {
    void operator()(fvec_t* v) const { del_fvec(v); }
};
struct TempoDeleter {
    void operator()(aubio_tempo_t* t) const { del_aubio_tempo(t); }
};
struct OnsetDeleter {
    void operator()(aubio_onset_t* o) const { del_aubio_onset(o); }
};

[[noreturn]] void aubio_failed()
{
    throw std::runtime_error("aubio could not start its tempo analysis");
}

}  // namespace

OnsetTrack track_onsets(int rate, const MonoSource& source, std::stop_token stop)
{
    if (rate < 8000 || rate > 768000)
        throw std::runtime_error(QStringLiteral("cannot find beats at %1 Hz").arg(rate).toStdString());
    // Halved until it is at most MAX_ANALYSIS_RATE.
    int step = 1;
    while (rate / step > MAX_ANALYSIS_RATE)
        step *= 2;
    const auto analysis_rate = static_cast<uint_t>(rate / step);

    const std::unique_ptr<aubio_tempo_t, TempoDeleter> tempo(
        new_aubio_tempo("default", WINDOW, HOP, analysis_rate));
    const std::unique_ptr<aubio_onset_t, OnsetDeleter> onset(
        new_aubio_onset("specflux", WINDOW, HOP, analysis_rate));
    const std::unique_ptr<fvec_t, FvecDeleter> hop(new_fvec(HOP));
    const std::unique_ptr<fvec_t, FvecDeleter> tempo_hop(new_fvec(HOP));
    const std::unique_ptr<fvec_t, FvecDeleter> beat_out(new_fvec(2));
    const std::unique_ptr<fvec_t, FvecDeleter> onset_out(new_fvec(1));
    if (!tempo || !onset || !hop || !tempo_hop || !beat_out || !onset_out)
        aubio_failed();

    // The tempo tracker and the onset detector each transform every hop
    // and neither needs the other: the tracker runs on a thread of its
    // own, a few blocks of hops behind, which halves the wait on two cores.
    BlockPipe<float> to_tempo(TEMPO_PIPE_BLOCKS);
    Task<void> tempo_thread([&](std::stop_token) {
        std::vector<float> hops;
        while (to_tempo.get(hops)) {
            for (std::size_t at = 0; at + HOP <= hops.size(); at += HOP) {
                std::copy_n(hops.begin() + static_cast<std::ptrdiff_t>(at), HOP, tempo_hop->data);
                aubio_tempo_do(tempo.get(), tempo_hop.get(), beat_out.get());
            }
        }
    });
    // On a stop or a failure the tracker ends before it is joined.
    const AbortOnExit<float> abort_on_exit(to_tempo);
    std::vector<float> tempo_hops;
    tempo_hops.reserve(HOPS_PER_BLOCK * HOP);

    OnsetTrack track;
    track.hop_seconds = static_cast<double>(HOP) / analysis_rate;
    // The low end: two one-pole low-passes at LOW_HZ, its level (RMS) per
    // hop, and the rise of that level, in a log scale (every onset in the
    // low end counts, a soft kick after a quiet bar too) and linear (a
    // kick outweighs what a snare or a tom leaves below LOW_HZ).
    const double low_coeff = std::exp(-2.0 * std::numbers::pi * LOW_HZ / analysis_rate);
    double low1 = 0.0;
    double low2 = 0.0;
    double low_energy = 0.0;
    double last_low_level = 0.0;
    std::vector<float> block(READ_FRAMES);
    uint_t filled = 0;        // samples of `hop` gathered
    float sum = 0.0f;         // of the `step` input samples being averaged
    int summed = 0;
    std::size_t analysed = 0; // analysis samples
    const auto run_hop = [&] {
        tempo_hops.insert(tempo_hops.end(), hop->data, hop->data + HOP);
        if (tempo_hops.size() == HOPS_PER_BLOCK * HOP)
            to_tempo.put(tempo_hops);
        aubio_onset_do(onset.get(), hop.get(), onset_out.get());
        track.strength.push_back(std::max(0.0f, static_cast<float>(aubio_onset_get_descriptor(onset.get()))));
        const double level = std::sqrt(low_energy / HOP);
        track.low_strength.push_back(static_cast<float>(std::max(
            0.0, std::log10(LOG_FLOOR + level * level) - std::log10(LOG_FLOOR + last_low_level * last_low_level))));
        track.kick_strength.push_back(static_cast<float>(std::max(0.0, level - last_low_level)));
        last_low_level = level;
        low_energy = 0.0;
        filled = 0;
    };
    for (;;) {
        if (stop.stop_requested())
            throw std::runtime_error("Cancelled");
        const std::size_t got = source(block.data(), READ_FRAMES);
        if (got == 0)
            break;
        for (std::size_t i = 0; i < got; ++i) {
            sum += block[i];
            if (++summed < step)
                continue;
            const float sample = sum / static_cast<float>(step);
            hop->data[filled++] = sample;
            low1 = sample + low_coeff * (low1 - sample);
            low2 = low1 + low_coeff * (low2 - low1);
            low_energy += low2 * low2;
            sum = 0.0f;
            summed = 0;
            ++analysed;
            if (filled == HOP)
                run_hop();
        }
    }
    if (filled > 0) {
        std::fill(hop->data + filled, hop->data + HOP, 0.0f);
        run_hop();
    }
    if (!tempo_hops.empty())
        to_tempo.put(tempo_hops);
    to_tempo.close();
    tempo_thread.get();
    track.seconds = static_cast<double>(analysed) / analysis_rate;
    track.aubio_bpm = std::max(0.0, static_cast<double>(aubio_tempo_get_bpm(tempo.get())));
    return track;
}

OnsetTrack track_onsets(const QString& path, std::stop_token stop)
{
    SoundFileReader reader(path);
    const auto channels = static_cast<std::size_t>(reader.channels());
    if (channels == 0)
        throw std::runtime_error(QStringLiteral("'%1' has no channels").arg(path).toStdString());
    std::vector<double> frames;
    return track_onsets(
        reader.sample_rate(),
        [&](float* out, std::size_t count) {
            frames.resize(count * channels);
            const std::size_t got = reader.read(frames.data(), count);
            for (std::size_t f = 0; f < got; ++f) {
                double v = 0.0;
                for (std::size_t c = 0; c < channels; ++c)
                    v += frames[f * channels + c];
                out[f] = static_cast<float>(v / static_cast<double>(channels));
            }
            return got;
        },
        std::move(stop));
}

}  // namespace stemdesk
