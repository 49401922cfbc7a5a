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
constexpr double SNARE_LOW_HZ = 1000.0;
constexpr double SNARE_HIGH_HZ = 4000.0;
constexpr double HIGH_HZ = 4000.0;
// The chroma's analysis: at most 6 kHz, a 2048-point window (0.34 to
// 0.37 s, a semitone apart from about 55 Hz up) every 256 samples.
constexpr int MAX_CHROMA_RATE = 6000;
constexpr uint_t CHROMA_WINDOW = 2048;
constexpr uint_t CHROMA_HOP = 256;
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
struct FftDeleter {
    void operator()(aubio_fft_t* f) const { del_aubio_fft(f); }
};
struct CvecDeleter {
    void operator()(cvec_t* c) const { del_cvec(c); }
};

// A second-order Butterworth section (the audio EQ cookbook's), run in
// transposed direct form II.
class Biquad {
public:
    enum class Kind { low_pass, high_pass };

    Biquad(Kind kind, double hz, double rate)
    {
        const double w0 = 2.0 * std::numbers::pi * hz / rate;
        const double alpha = std::sin(w0) / std::numbers::sqrt2;
        const double c = std::cos(w0);
        const double a0 = 1.0 + alpha;
        const double edge = kind == Kind::low_pass ? (1.0 - c) / 2.0 : (1.0 + c) / 2.0;
        b0_ = edge / a0;
        b1_ = (kind == Kind::low_pass ? 2.0 : -2.0) * edge / a0;
        b2_ = edge / a0;
        a1_ = -2.0 * c / a0;
        a2_ = (1.0 - alpha) / a0;
    }

    double run(double x)
    {
        const double y = b0_ * x + z1_;
        z1_ = b1_ * x - a1_ * y + z2_;
        z2_ = b2_ * x - a2_ * y;
        return y;
    }

private:
    double b0_, b1_, b2_, a1_, a2_;
    double z1_ = 0.0;
    double z2_ = 0.0;
};

// The halving steps that bring `rate` to at most `max_rate`.
int rate_step(int rate, int max_rate)
{
    if (rate < 8000 || rate > 768000)
        throw std::runtime_error(QStringLiteral("cannot analyse sound at %1 Hz").arg(rate).toStdString());
    int step = 1;
    while (rate / step > max_rate)
        step *= 2;
    return step;
}

// Hands every sample of `source` to `take`, in order, block by block.
template <typename Take>
void for_each_sample(const MonoSource& source, const std::stop_token& stop, Take&& take)
{
    std::vector<float> block(READ_FRAMES);
    for (;;) {
        if (stop.stop_requested())
            throw std::runtime_error("Cancelled");
        const std::size_t got = source(block.data(), READ_FRAMES);
        if (got == 0)
            return;
        for (std::size_t i = 0; i < got; ++i)
            take(block[i]);
    }
}

// A sound file as a MonoSource, its channels averaged; `reader` must
// outlive it.
MonoSource mono_of(SoundFileReader& reader, const QString& path)
{
    const auto channels = static_cast<std::size_t>(reader.channels());
    if (channels == 0)
        throw std::runtime_error(QStringLiteral("'%1' has no channels").arg(path).toStdString());
    return [&reader, channels, frames = std::vector<double>()](float* out, std::size_t count) mutable {
        frames.resize(count * channels);
        const std::size_t got = reader.read(frames.data(), count);
        for (std::size_t f = 0; f < got; ++f) {
            double v = 0.0;
            for (std::size_t c = 0; c < channels; ++c)
                v += frames[f * channels + c];
            out[f] = static_cast<float>(v / static_cast<double>(channels));
        }
        return got;
    };
}

[[noreturn]] void aubio_failed()
{
    throw std::runtime_error("aubio could not start its tempo analysis");
}

}  // namespace

OnsetTrack track_onsets(int rate, const MonoSource& source, std::stop_token stop)
{
    // Halved until it is at most MAX_ANALYSIS_RATE.
    const int step = rate_step(rate, MAX_ANALYSIS_RATE);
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
    // The snare's band and the cymbals' (see OnsetTrack).
    Biquad snare_high_pass(Biquad::Kind::high_pass, SNARE_LOW_HZ, analysis_rate);
    Biquad snare_low_pass(Biquad::Kind::low_pass, SNARE_HIGH_HZ, analysis_rate);
    Biquad cymbal_high_pass(Biquad::Kind::high_pass, HIGH_HZ, analysis_rate);
    double snare_energy = 0.0;
    double last_snare_level = 0.0;
    double high_energy = 0.0;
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
        const double snare_level = std::sqrt(snare_energy / HOP);
        track.snare_strength.push_back(static_cast<float>(std::max(0.0, snare_level - last_snare_level)));
        last_snare_level = snare_level;
        snare_energy = 0.0;
        track.high_level.push_back(static_cast<float>(std::sqrt(high_energy / HOP)));
        high_energy = 0.0;
        filled = 0;
    };
    for_each_sample(source, stop, [&](float in) {
        sum += in;
        if (++summed < step)
            return;
        const float sample = sum / static_cast<float>(step);
        hop->data[filled++] = sample;
        low1 = sample + low_coeff * (low1 - sample);
        low2 = low1 + low_coeff * (low2 - low1);
        low_energy += low2 * low2;
        const double snare = snare_low_pass.run(snare_high_pass.run(sample));
        snare_energy += snare * snare;
        const double high = cymbal_high_pass.run(sample);
        high_energy += high * high;
        sum = 0.0f;
        summed = 0;
        ++analysed;
        if (filled == HOP)
            run_hop();
    });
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
    return track_onsets(reader.sample_rate(), mono_of(reader, path), std::move(stop));
}

ChromaTrack track_chroma(int rate, const MonoSource& source, double low_hz, double high_hz, std::stop_token stop)
{
    const int step = rate_step(rate, MAX_CHROMA_RATE);
    const double analysis_rate = static_cast<double>(rate) / step;
    const std::unique_ptr<aubio_fft_t, FftDeleter> fft(new_aubio_fft(CHROMA_WINDOW));
    const std::unique_ptr<fvec_t, FvecDeleter> frame(new_fvec(CHROMA_WINDOW));
    const std::unique_ptr<cvec_t, CvecDeleter> spectrum(new_cvec(CHROMA_WINDOW));
    if (!fft || !frame || !spectrum)
        throw std::runtime_error("aubio could not start its spectrum analysis");

    // Each bin's pitch class, or none outside [low_hz, high_hz].
    std::vector<int> class_of(CHROMA_WINDOW / 2 + 1, -1);
    for (std::size_t b = 1; b < class_of.size(); ++b) {
        const double hz = static_cast<double>(b) * analysis_rate / CHROMA_WINDOW;
        if (hz >= low_hz && hz <= high_hz) {
            const auto semitones = static_cast<long>(std::lround(12.0 * std::log2(hz / 440.0))) + 9;
            class_of[b] = static_cast<int>(((semitones % 12) + 12) % 12);
        }
    }
    std::vector<float> hann(CHROMA_WINDOW);
    for (std::size_t i = 0; i < CHROMA_WINDOW; ++i)
        hann[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / CHROMA_WINDOW));

    ChromaTrack track;
    track.hop_seconds = CHROMA_HOP / analysis_rate;
    track.window_seconds = CHROMA_WINDOW / analysis_rate;
    // The last CHROMA_WINDOW samples, the first half silence so that hop
    // i's window is centred on sample i·CHROMA_HOP.
    std::vector<float> ring(CHROMA_WINDOW, 0.0f);
    std::size_t at = 0;  // where the next sample goes
    std::size_t until_frame = CHROMA_WINDOW / 2;
    const auto take = [&](float sample) {
        ring[at] = sample;
        at = (at + 1) % CHROMA_WINDOW;
        if (--until_frame > 0)
            return;
        until_frame = CHROMA_HOP;
        for (std::size_t i = 0; i < CHROMA_WINDOW; ++i)
            frame->data[i] = ring[(at + i) % CHROMA_WINDOW] * hann[i];
        aubio_fft_do(fft.get(), frame.get(), spectrum.get());
        std::array<float, ChromaTrack::CLASSES> chroma{};
        for (std::size_t b = 0; b < class_of.size(); ++b) {
            if (class_of[b] >= 0)
                chroma[static_cast<std::size_t>(class_of[b])] += spectrum->norm[b];
        }
        track.chroma.push_back(chroma);
        // The level of the hop around the window's centre.
        double energy = 0.0;
        for (std::size_t i = (CHROMA_WINDOW - CHROMA_HOP) / 2; i < (CHROMA_WINDOW + CHROMA_HOP) / 2; ++i) {
            const double v = ring[(at + i) % CHROMA_WINDOW];
            energy += v * v;
        }
        track.level.push_back(static_cast<float>(std::sqrt(energy / CHROMA_HOP)));
    };

    // Two low-passes at 40 % of the analysis rate before every step-th
    // sample is kept, so that what lies above it does not fold down.
    Biquad guard1(Biquad::Kind::low_pass, 0.4 * analysis_rate, rate);
    Biquad guard2(Biquad::Kind::low_pass, 0.4 * analysis_rate, rate);
    int skipped = 0;
    std::size_t analysed = 0;
    for_each_sample(source, stop, [&](float in) {
        const double sample = step == 1 ? in : guard2.run(guard1.run(in));
        if (++skipped < step)
            return;
        skipped = 0;
        take(static_cast<float>(sample));
        ++analysed;
    });
    // Silence after the end, until the last sample's hop has its window.
    while (track.chroma.size() * CHROMA_HOP < analysed)
        take(0.0f);
    return track;
}

ChromaTrack track_chroma(const QString& path, double low_hz, double high_hz, std::stop_token stop)
{
    SoundFileReader reader(path);
    return track_chroma(reader.sample_rate(), mono_of(reader, path), low_hz, high_hz, std::move(stop));
}

}  // namespace stemdesk
