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
// The spans' windows: 2048 samples (about a quarter of a second, short
// enough that a beat at 180 BPM holds one centred in it) every 512 (64
// ms). A bin is then 3.9 Hz, wider than a semitone below 70 Hz: a bass
// note's place still comes from its peak refined between bins, but two
// notes a semitone apart down there would merge, which a bass line's
// single notes never ask for.
constexpr std::size_t SPAN_WINDOW = 2048;
constexpr std::size_t SPAN_HOP = SPAN_WINDOW / 4;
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
// A line's peak is taken for an overtone of a lower one within this many
// cents of the harmonic, when the lower one holds at least this share of
// its amplitude.
constexpr double OVERTONE_CENTS = 25.0;
constexpr double OVERTONE_SOURCE_SHARE = 0.1;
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
    return classes_at(tuning_semitones());
}

PitchClasses PitchCircle::classes_at(double tuning) const
{
    // Every weight lies within half a semitone of some note.
    return centred_classes_at(tuning, 0.5, 0.5);
}

PitchClasses PitchCircle::centred_classes_at(double tuning, double full_semitones, double none_semitones) const
{
    PitchClasses out{};
    for (std::size_t k = 0; k < STEPS; ++k) {
        const double semitone = static_cast<double>(k) / STEPS_PER_SEMITONE - tuning;
        const long nearest = std::lround(semitone);
        const double off = std::abs(semitone - static_cast<double>(nearest));
        const double share = off <= full_semitones ? 1.0
                             : off >= none_semitones ? 0.0
                                                     : (none_semitones - off) / (none_semitones - full_semitones);
        const auto c = nearest % static_cast<long>(PITCH_CLASSES);
        out[static_cast<std::size_t>((c + static_cast<long>(PITCH_CLASSES)) % static_cast<long>(PITCH_CLASSES))] +=
            share * weight[k];
    }
    return out;
}

namespace {

// What both readers share: the guard, the decimation, the windows and
// their peaks. Each window's peaks go to target(), the circle of the time
// at the window's centre.
struct PitchPeaks {
    PitchPeaks(int rate, std::size_t window_size, std::size_t hop_size, PitchParts parts)
        : drop_overtones(parts == PitchParts::line),
          window(window_size),
          hop(hop_size),
          step(std::max(1L, std::lround(rate / TARGET_RATE))),
          analysis_rate(static_cast<double>(rate) / static_cast<double>(step)),
          guard(step > 1 ? butterworth_lowpass(4, GUARD_HZ, rate) : Sos{}),
          guard_state(2 * guard.size(), 0.0),
          fft(window),
          hann(window),
          frame(window),
          magnitude(window / 2 + 1)
    {
        const auto n = static_cast<double>(window);
        for (std::size_t i = 0; i < window; ++i)
            hann[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n);
        samples.reserve(window);
        low_bin = static_cast<std::size_t>(std::floor(LOW_HZ * n / analysis_rate));
        high_bin = std::min(window / 2 - 1, static_cast<std::size_t>(std::ceil(HIGH_HZ * n / analysis_rate)));
    }
    virtual ~PitchPeaks() = default;
    PitchPeaks(const PitchPeaks&) = delete;
    PitchPeaks& operator=(const PitchPeaks&) = delete;

    // The circle that the window centred at `centre_s` (seconds of the
    // sound) adds to; null drops the window.
    virtual PitchCircle* target(double centre_s) = 0;

    // `mono` as doubles, damaged samples as silence, into take().
    void push(std::span<const float> mono)
    {
        block.resize(mono.size());
        for (std::size_t i = 0; i < mono.size(); ++i)
            block[i] = std::isfinite(mono[i]) && std::abs(mono[i]) <= MAX_SANE_SAMPLE ? mono[i] : 0.0;
        take(block);
    }

    // The part window at the end, padded with silence; answers the
    // seconds read.
    double finish()
    {
        if (fresh > 0)
            analyse();
        samples.clear();
        return static_cast<double>(taken) / rate;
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
        ++kept;
        if (samples.size() == window) {
            analyse();
            samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(hop));
        }
    }

    // The peaks of the window in `samples` (zeros after a short end).
    void analyse()
    {
        fresh = 0;
        const std::size_t first = kept - samples.size();
        PitchCircle* circle = target((static_cast<double>(first) + 0.5 * static_cast<double>(window)) / analysis_rate);
        if (circle == nullptr)
            return;
        for (std::size_t i = 0; i < window; ++i)
            frame[i] = {i < samples.size() ? samples[i] * hann[i] : 0.0, 0.0};
        fft.run(frame);
        double loudest = 0.0;
        for (std::size_t b = 0; b < magnitude.size(); ++b) {
            magnitude[b] = std::abs(frame[b]);
            if (b >= low_bin && b <= high_bin)
                loudest = std::max(loudest, magnitude[b]);
        }
        // A sine of amplitude A gives a Hann-windowed peak of A·N/4.
        const double to_amplitude = 4.0 / static_cast<double>(window);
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
            const double hz = (static_cast<double>(b) + offset) * analysis_rate / static_cast<double>(window);
            if (hz < LOW_HZ || hz > HIGH_HZ)
                continue;
            const double amplitude = std::exp(mid - 0.25 * (a - c) * offset) * to_amplitude;
            peaks.push_back({hz, amplitude});
        }
        for (std::size_t i = 0; i < peaks.size(); ++i) {
            if (!(drop_overtones && is_overtone(i)))
                place(*circle, peaks[i].hz, peaks[i].amplitude);
        }
        peaks.clear();
    }

    // Whether peak i lies where an overtone of a lower peak of the window
    // does that would fold onto another class: its 3rd, 5th, 6th, 7th,
    // 9th or 10th harmonic, within OVERTONE_CENTS.
    bool is_overtone(std::size_t i) const
    {
        static constexpr std::array<int, 6> FOREIGN{3, 5, 6, 7, 9, 10};
        const double tolerance = std::exp2(OVERTONE_CENTS / 1200.0);
        const auto lower_end = peaks.begin() + static_cast<std::ptrdiff_t>(i);
        for (const int h : FOREIGN) {
            // The peaks (sorted by frequency) where the h-th harmonic's
            // source would lie.
            const double source = peaks[i].hz / h;
            auto j = std::lower_bound(peaks.begin(), lower_end, source / tolerance,
                                      [](const Peak& p, double hz) { return p.hz < hz; });
            for (; j != lower_end && j->hz <= source * tolerance; ++j) {
                if (j->amplitude >= OVERTONE_SOURCE_SHARE * peaks[i].amplitude)
                    return true;
            }
        }
        return false;
    }

    // Shares `amplitude` between the two steps of the circle around `hz`.
    static void place(PitchCircle& circle, double hz, double amplitude)
    {
        const double steps = PitchCircle::STEPS_PER_SEMITONE * (12.0 * std::log2(hz / 440.0) + 9.0);
        const double wrapped = steps - std::floor(steps / PitchCircle::STEPS) * PitchCircle::STEPS;
        const auto lower = static_cast<std::size_t>(std::floor(wrapped)) % PitchCircle::STEPS;
        const double upper_share = wrapped - std::floor(wrapped);
        circle.weight[lower] += amplitude * (1.0 - upper_share);
        circle.weight[(lower + 1) % PitchCircle::STEPS] += amplitude * upper_share;
    }

    struct Peak {
        double hz;
        double amplitude;
    };
    std::vector<Peak> peaks;  // the window's, lowest first
    bool drop_overtones;
    std::size_t window;
    std::size_t hop;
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
    std::size_t kept = 0;   // samples at the analysis rate
    std::size_t taken = 0;  // input samples
    int rate = 0;
};

void check_rate(int rate)
{
    if (rate < 8000 || rate > 768000)
        throw std::invalid_argument(QStringLiteral("cannot read pitches of sound at %1 Hz").arg(rate).toStdString());
}

// Reads the file at `path` block by block, its channels averaged, into
// the reader made by make(rate).
template <typename Reader, typename Make>
auto read_file_into(const QString& path, std::stop_token stop, Make make)
{
    SoundFileReader reader(path);
    const auto channels = static_cast<std::size_t>(reader.channels());
    if (channels == 0)
        throw std::runtime_error(QStringLiteral("'%1' has no channels").arg(path).toStdString());
    Reader circle = make(reader.sample_rate());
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

}  // namespace

struct PitchCircleReader::Impl final : PitchPeaks {
    Impl(int rate, PitchParts parts) : PitchPeaks(rate, WINDOW, HOP, parts) { this->rate = rate; }
    PitchCircle* target(double) override { return &circle; }
    PitchCircle circle;
};

PitchCircleReader::PitchCircleReader(int rate, PitchParts parts)
{
    check_rate(rate);
    d_ = std::make_unique<Impl>(rate, parts);
}

PitchCircleReader::~PitchCircleReader() = default;

void PitchCircleReader::push(std::span<const float> mono)
{
    d_->push(mono);
}

PitchCircle PitchCircleReader::finish()
{
    d_->circle.seconds = d_->finish();
    return d_->circle;
}

PitchCircle file_pitch_circle(const QString& path, std::stop_token stop, PitchParts parts)
{
    return read_file_into<PitchCircleReader>(path, std::move(stop),
                                             [parts](int rate) { return PitchCircleReader(rate, parts); });
}

struct PitchSpanReader::Impl final : PitchPeaks {
    Impl(int rate, double origin, double span, PitchParts parts)
        : PitchPeaks(rate, SPAN_WINDOW, SPAN_HOP, parts), origin_s(origin), span_s(span)
    {
        this->rate = rate;
    }

    PitchCircle* target(double centre_s) override
    {
        const double index = std::floor((centre_s - origin_s) / span_s);
        if (index < 0.0)
            return nullptr;
        const auto i = static_cast<std::size_t>(index);
        if (i >= spans.size())
            spans.resize(i + 1);
        return &spans[i];
    }

    double origin_s;
    double span_s;
    std::vector<PitchCircle> spans;
};

PitchSpanReader::PitchSpanReader(int rate, double origin_s, double span_s, PitchParts parts)
{
    check_rate(rate);
    if (!(span_s >= 0.05 && span_s <= 60.0) || !std::isfinite(origin_s) || origin_s >= span_s)
        throw std::invalid_argument(
            QStringLiteral("cannot read pitches in spans of %1 s from %2 s").arg(span_s).arg(origin_s).toStdString());
    d_ = std::make_unique<Impl>(rate, origin_s, span_s, parts);
}

PitchSpanReader::~PitchSpanReader() = default;
PitchSpanReader::PitchSpanReader(PitchSpanReader&&) noexcept = default;

void PitchSpanReader::push(std::span<const float> mono)
{
    d_->push(mono);
}

std::vector<PitchCircle> PitchSpanReader::finish()
{
    const double seconds = d_->finish();
    // Every span the sound reaches into, silent ones included.
    const double reached = std::ceil((seconds - d_->origin_s) / d_->span_s);
    if (reached > static_cast<double>(d_->spans.size()))
        d_->spans.resize(static_cast<std::size_t>(reached));
    for (std::size_t i = 0; i < d_->spans.size(); ++i)
        d_->spans[i].seconds = std::clamp(seconds - (d_->origin_s + static_cast<double>(i) * d_->span_s), 0.0, d_->span_s);
    return std::move(d_->spans);
}

std::vector<PitchCircle> file_pitch_spans(const QString& path, double origin_s, double span_s, std::stop_token stop,
                                          PitchParts parts)
{
    return read_file_into<PitchSpanReader>(path, std::move(stop),
                                           [&](int rate) { return PitchSpanReader(rate, origin_s, span_s, parts); });
}

}  // namespace stemdesk
