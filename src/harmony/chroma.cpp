#include "harmony/chroma.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "audio/sound_file.h"
#include "repair/duck_filters.h"

namespace stemdesk {

namespace {

constexpr double TARGET_RATE = 8000.0;
constexpr std::size_t WINDOW = 4096;
constexpr std::size_t HOP = WINDOW / 2;
// A1 (55 Hz), the lowest bass note whose fundamental counts, even
// tuned a quarter-tone flat.
constexpr double LOW_HZ = 52.0;
constexpr double HIGH_HZ = 2000.0;
// The guard before samples are dropped, a fourth-order Butterworth
// low-pass: its corner, a little above the band's top, keeps 2 kHz within
// a dB and is 24 dB down at 4 kHz,
// the lowest that can fold back into the band (at 8 kHz; 6 kHz is the
// lowest analysis rate, whose folding starts at 3 kHz, above the band).
constexpr double GUARD_HZ = 2300.0;
// A peak counts when it is within 40 dB of its window's loudest one and
// its sine would be above -80 dBFS: a Hann window's side lobes (-31 dB
// and falling) weigh a few per cent, and the noise of a silent stem none.
constexpr double PEAK_RANGE = 0.01;
constexpr double MIN_AMPLITUDE = 1e-4;
constexpr double MAX_SANE_SAMPLE = 1e4;
constexpr std::size_t READ_FRAMES = 8192;

// A complex radix-2 FFT of one size, its twiddles and bit reversal worked
// out once.
class Fft {
public:
    explicit Fft(std::size_t n) : n_(n), twiddle_(n / 2), reversed_(n)
    {
        for (std::size_t k = 0; k < n / 2; ++k)
            twiddle_[k] = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
        std::size_t bits = 0;
        while ((std::size_t{1} << bits) < n)
            ++bits;
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t r = 0;
            for (std::size_t b = 0; b < bits; ++b)
                r |= ((i >> b) & 1u) << (bits - 1 - b);
            reversed_[i] = r;
        }
    }

    // In place; `x` holds n values.
    void run(std::vector<std::complex<double>>& x) const
    {
        for (std::size_t i = 0; i < n_; ++i) {
            if (i < reversed_[i])
                std::swap(x[i], x[reversed_[i]]);
        }
        for (std::size_t half = 1; half < n_; half *= 2) {
            const std::size_t stride = n_ / (2 * half);
            for (std::size_t start = 0; start < n_; start += 2 * half) {
                for (std::size_t k = 0; k < half; ++k) {
                    const std::complex<double> t = twiddle_[k * stride] * x[start + k + half];
                    x[start + k + half] = x[start + k] - t;
                    x[start + k] += t;
                }
            }
        }
    }

private:
    std::size_t n_;
    std::vector<std::complex<double>> twiddle_;
    std::vector<std::size_t> reversed_;
};

}  // namespace

double PitchCircle::total() const
{
    double sum = 0.0;
    for (const double w : weight)
        sum += w;
    return sum;
}

void PitchCircle::add(const PitchCircle& other, double scale)
{
    for (std::size_t k = 0; k < STEPS; ++k)
        weight[k] += scale * other.weight[k];
    seconds = std::max(seconds, other.seconds);
}

double PitchCircle::tuning_semitones() const
{
    std::complex<double> sum;
    for (std::size_t k = 0; k < STEPS; ++k)
        sum += std::polar(weight[k], 2.0 * std::numbers::pi * static_cast<double>(k % STEPS_PER_SEMITONE) /
                                         static_cast<double>(STEPS_PER_SEMITONE));
    if (std::abs(sum) <= 0.0)
        return 0.0;
    const double t = std::arg(sum) / (2.0 * std::numbers::pi);
    return t >= 0.5 ? t - 1.0 : t;
}

PitchClasses PitchCircle::classes() const
{
    const double tuning = tuning_semitones();
    PitchClasses out{};
    for (std::size_t k = 0; k < STEPS; ++k) {
        const double semitone = static_cast<double>(k) / STEPS_PER_SEMITONE - tuning;
        const auto c = static_cast<long>(std::lround(semitone)) % static_cast<long>(PITCH_CLASSES);
        out[static_cast<std::size_t>((c + static_cast<long>(PITCH_CLASSES)) % static_cast<long>(PITCH_CLASSES))] +=
            weight[k];
    }
    return out;
}

struct PitchCircleReader::Impl {
    Impl(int rate)
        : step(std::max(1L, std::lround(rate / TARGET_RATE))),
          analysis_rate(static_cast<double>(rate) / static_cast<double>(step)),
          guard(step > 1 ? butterworth_lowpass(4, GUARD_HZ, rate) : Sos{}),
          guard_state(2 * guard.size(), 0.0),
          fft(WINDOW),
          hann(WINDOW),
          frame(WINDOW),
          magnitude(WINDOW / 2 + 1)
    {
        for (std::size_t i = 0; i < WINDOW; ++i)
            hann[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / WINDOW);
        samples.reserve(WINDOW);
        low_bin = static_cast<std::size_t>(std::floor(LOW_HZ * WINDOW / analysis_rate));
        high_bin = std::min(WINDOW / 2 - 1, static_cast<std::size_t>(std::ceil(HIGH_HZ * WINDOW / analysis_rate)));
    }

    // `block` at the input rate, guarded; every step-th sample is kept.
    void take(std::vector<double>& block)
    {
        taken += block.size();
        if (step > 1)
            sos_run(guard, guard_state, block.data(), static_cast<std::ptrdiff_t>(block.size()), 1);
        for (const double sample : block) {
            if (++skipped < step)
                continue;
            skipped = 0;
            keep(sample);
        }
    }

    void keep(double sample)
    {
        samples.push_back(sample);
        ++fresh;
        if (samples.size() == WINDOW) {
            analyse();
            samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(HOP));
        }
    }

    // The peaks of the window in `samples` (zeros after a short end).
    void analyse()
    {
        fresh = 0;
        for (std::size_t i = 0; i < WINDOW; ++i)
            frame[i] = {i < samples.size() ? samples[i] * hann[i] : 0.0, 0.0};
        fft.run(frame);
        double loudest = 0.0;
        for (std::size_t b = 0; b < magnitude.size(); ++b) {
            magnitude[b] = std::abs(frame[b]);
            if (b >= low_bin && b <= high_bin)
                loudest = std::max(loudest, magnitude[b]);
        }
        // A sine of amplitude A gives a Hann-windowed peak of A·N/4.
        const double to_amplitude = 4.0 / WINDOW;
        const double floor = std::max(loudest * PEAK_RANGE, MIN_AMPLITUDE / to_amplitude);
        for (std::size_t b = std::max<std::size_t>(low_bin, 1); b <= high_bin; ++b) {
            const double m = magnitude[b];
            if (m < floor || m <= magnitude[b - 1] || m < magnitude[b + 1])
                continue;
            // The parabola through the log magnitudes around the peak.
            const double a = std::log(magnitude[b - 1] + 1e-30);
            const double c = std::log(magnitude[b + 1] + 1e-30);
            const double mid = std::log(m);
            const double bend = a - 2.0 * mid + c;
            const double offset = bend < 0.0 ? 0.5 * (a - c) / bend : 0.0;
            const double hz = (static_cast<double>(b) + offset) * analysis_rate / WINDOW;
            if (hz < LOW_HZ || hz > HIGH_HZ)
                continue;
            const double amplitude = std::exp(mid - 0.25 * (a - c) * offset) * to_amplitude;
            place(hz, amplitude);
        }
    }

    // Shares `amplitude` between the two steps of the circle around `hz`.
    void place(double hz, double amplitude)
    {
        const double steps = PitchCircle::STEPS_PER_SEMITONE * (12.0 * std::log2(hz / 440.0) + 9.0);
        const double wrapped = steps - std::floor(steps / PitchCircle::STEPS) * PitchCircle::STEPS;
        const auto lower = static_cast<std::size_t>(std::floor(wrapped)) % PitchCircle::STEPS;
        const double upper_share = wrapped - std::floor(wrapped);
        circle.weight[lower] += amplitude * (1.0 - upper_share);
        circle.weight[(lower + 1) % PitchCircle::STEPS] += amplitude * upper_share;
    }

    long step;
    double analysis_rate;
    Sos guard;
    SosState guard_state;
    Fft fft;
    std::vector<double> hann;
    std::vector<std::complex<double>> frame;
    std::vector<double> magnitude;
    std::vector<double> samples;  // the window being filled, at the analysis rate
    std::size_t low_bin = 0;
    std::size_t high_bin = 0;
    long skipped = 0;
    std::vector<double> block;  // the samples pushed last, as doubles
    std::size_t fresh = 0;  // of `samples`, not yet in an analysed window
    std::size_t taken = 0;  // input samples
    int rate = 0;
    PitchCircle circle;
};

PitchCircleReader::PitchCircleReader(int rate)
{
    if (rate < 8000 || rate > 768000)
        throw std::invalid_argument(QStringLiteral("cannot read pitches of sound at %1 Hz").arg(rate).toStdString());
    d_ = std::make_unique<Impl>(rate);
    d_->rate = rate;
}

PitchCircleReader::~PitchCircleReader() = default;

void PitchCircleReader::push(std::span<const float> mono)
{
    d_->block.resize(mono.size());
    for (std::size_t i = 0; i < mono.size(); ++i)
        d_->block[i] = std::isfinite(mono[i]) && std::abs(mono[i]) <= MAX_SANE_SAMPLE ? mono[i] : 0.0;
    d_->take(d_->block);
}

PitchCircle PitchCircleReader::finish()
{
    // The part window at the end, padded with silence.
    if (d_->fresh > 0)
        d_->analyse();
    d_->samples.clear();
    d_->circle.seconds = static_cast<double>(d_->taken) / d_->rate;
    return d_->circle;
}

PitchCircle file_pitch_circle(const QString& path, std::stop_token stop)
{
    SoundFileReader reader(path);
    const auto channels = static_cast<std::size_t>(reader.channels());
    if (channels == 0)
        throw std::runtime_error(QStringLiteral("'%1' has no channels").arg(path).toStdString());
    PitchCircleReader circle(reader.sample_rate());
    std::vector<float> frames(READ_FRAMES * channels);
    std::vector<float> mono(READ_FRAMES);
    for (;;) {
        if (stop.stop_requested())
            throw std::runtime_error("Cancelled");
        const std::size_t got = reader.read(frames.data(), READ_FRAMES);
        if (got == 0)
            break;
        for (std::size_t f = 0; f < got; ++f) {
            float v = 0.0f;
            for (std::size_t c = 0; c < channels; ++c)
                v += frames[f * channels + c];
            mono[f] = v / static_cast<float>(channels);
        }
        circle.push(std::span<const float>(mono.data(), got));
    }
    return circle.finish();
}

}  // namespace stemdesk
