/*
 * Derives a control curve from the low-frequency energy of a drum signal and uses it to raise a
 * chosen frequency band of other stems while the drums sound. The drums are mixed to one channel,
 * filtered without phase shift, measured in sliding windows and normalised, then GainDrive shapes
 * the result into a drive. One drive serves the vocals, bass and melody alike; each differs only
 * in its band and boost. The band work is split into one task per stem channel, and those tasks
 * read the gain curve through spans, so its storage must outlive them.
 */
#include "repair/duck_processor.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "repair/duck_filters.h"
#include "repair/kick_envelope.h"
#include "core/task.h"

namespace stemdesk {

namespace {

// Divides by the largest value, not the largest magnitude. An empty curve counts as 0, and a
// maximum below eps zeroes the whole curve, so that near-silence is not blown up to full scale.
void normalize_in_place(std::vector<float>& x, double eps)
{
    const double m = x.empty() ? 0.0 : *std::max_element(x.begin(), x.end());
    if (m < eps) {
        std::fill(x.begin(), x.end(), 0.0f);
        return;
    }
    const auto mf = static_cast<float>(m);
    for (float& v : x)
        v /= mf;
}

// A gain curve fitted to any length: values past its end are 1.
struct CurveGain {
    std::span<const float> curve;
    float operator()(std::size_t i) const { return i < curve.size() ? curve[i] : 1.0f; }
};

// The gain 1 + (L − 1)·s computed where it is used, so that no stem needs a
// gain curve of its own; the same 32-bit arithmetic as make_inverse_gain.
struct DriveGain {
    // A view only: the drive's owner must keep it alive until the jobs have run.
    std::span<const float> drive;
    // L − 1, from gain_excess(). A 6 dB boost gives about 0.995, so a drive of 0.5 yields a gain
    // near 1.498.
    float excess;
    float operator()(std::size_t i) const { return i < drive.size() ? drive_gain(excess, drive[i]) : 1.0f; }
};

// Channel `c` of `stem` with its band scaled by `gain`, in place. `scratch`
// is the caller's per-thread working buffer (N + 2P doubles once sized).
template <class Gain>
void apply_band_gain_channel(Signal& stem, std::size_t c, const Sos& band_filter, const Gain& gain,
                             std::vector<double>& scratch)
{
    const std::size_t n = stem.frames();
    const auto channels = static_cast<std::size_t>(stem.channels);
    const std::size_t pad = zero_phase_padlen(band_filter);
    // A buffer last used for another job may hold old values. The middle is refilled below, and
    // the filter overwrites both ends with its reflection.
    scratch.resize(n + 2 * pad);
    float* samples = stem.data.data() + c;
    for (std::size_t i = 0; i < n; ++i)
        scratch[pad + i] = samples[i * channels];
    // Throws when n is not above P: with the default order-4 band-pass P is 27, so a stem needs at
    // least 28 frames.
    sosfiltfilt_padded(band_filter, scratch);
    for (std::size_t i = 0; i < n; ++i) {
        // The band sits in scratch, so overwriting the stem here cannot disturb the filter's
        // input.
        samples[i * channels] = band_gain_sample(samples[i * channels], static_cast<float>(scratch[pad + i]), gain(i));
    }
}

// One stem's share of the band-limited work.
template <class Gain>
struct BandJob {
    // Not owned; the Signal must stay at this address until run_band_jobs() returns.
    Signal* stem;
    Sos filter;
    Gain gain;
};

// Runs every channel of every job on all processors, in place.
template <class Gain>
void run_band_jobs(std::vector<BandJob<Gain>>& jobs)
{
    // Two stereo stems make four tasks. Tasks on the same stem write interleaved but distinct
    // samples, so they need no lock.
    std::vector<std::pair<std::size_t, std::size_t>> tasks;  // (job, channel)
    for (std::size_t j = 0; j < jobs.size(); ++j) {
        for (int c = 0; c < jobs[j].stem->channels; ++c)
            tasks.emplace_back(j, static_cast<std::size_t>(c));
    }
    // One buffer per worker, not per task, so memory grows with the number of processors rather
    // than of channels.
    std::vector<std::vector<double>> scratch(worker_count());
    parallel_for(tasks.size(), [&](std::size_t t, std::size_t worker) {
        const auto [j, c] = tasks[t];
        apply_band_gain_channel(*jobs[j].stem, c, jobs[j].filter, jobs[j].gain, scratch[worker]);
    });
}

}  // namespace

double db_to_lin(double db)
{
    return std::pow(10.0, db / 20.0);
}

float gain_excess(double max_boost_db, double limit_boost_db)
{
    // The limit is applied last, so it wins: a 9 dB boost under a 6 dB limit becomes 6 dB, while a
    // negative boost becomes 0 dB, an excess of 0.
    const double target_db = std::min(std::max(max_boost_db, 0.0), limit_boost_db);
    return static_cast<float>(db_to_lin(target_db) - 1.0);
}

std::vector<float> mono(SignalView x)
{
    const std::size_t n = x.frames();
    const auto channels = static_cast<std::size_t>(x.channels);
    std::vector<float> out(n);
    if (channels == 1) {
        std::copy(x.data.begin(), x.data.begin() + static_cast<std::ptrdiff_t>(n), out.begin());
        return out;
    }
    const auto divisor = static_cast<float>(channels);
    for (std::size_t i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c)
            sum += x.data[i * channels + c];
        out[i] = sum / divisor;
    }
    return out;
}

// Repeats a single channel, so samples a, b become a, a, b, b. Signals with more than two channels
// pass through unchanged.
Signal ensure_2ch(Signal x)
{
    if (x.channels >= 2)
        return x;
    Signal out;
    out.channels = 2;
    out.data.resize(x.data.size() * 2);
    for (std::size_t i = 0; i < x.data.size(); ++i) {
        out.data[2 * i] = x.data[i];
        out.data[2 * i + 1] = x.data[i];
    }
    return out;
}

std::vector<float> rms_envelope(std::span<const float> x, double win_ms, int sr)
{
    const std::size_t n = rms_window(win_ms, sr);
    // A one-sample window reduces to the magnitude, returned without RMS_FLOOR.
    if (n == 1) {
        std::vector<float> out(x.size());
        std::transform(x.begin(), x.end(), out.begin(), [](float v) { return std::fabs(v); });
        return out;
    }
    std::vector<double> sums;
    WindowSums windows(n, WindowSums::Squares::in_float);
    windows.push(x, sums);
    windows.finish(sums);
    const float weight = 1.0f / static_cast<float>(n);
    std::vector<float> out(sums.size());
    for (std::size_t k = 0; k < sums.size(); ++k) {
        // The clamp keeps a negative sum away from the square root; a zero sum gives
        // sqrt(RMS_FLOOR).
        const auto mean = static_cast<float>(std::max(0.0, sums[k]) * weight);
        out[k] = std::sqrt(mean + RMS_FLOOR);
    }
    return out;
}

std::vector<float> smooth_attack_release(std::span<const float> ctrl, double attack_s, double release_s, int sr)
{
    std::vector<float> out(ctrl.begin(), ctrl.end());
    AttackRelease(attack_s, release_s, sr).apply(out);
    return out;
}

std::vector<float> normalize01(std::span<const float> x, double eps)
{
    std::vector<float> out(x.begin(), x.end());
    normalize_in_place(out, eps);
    return out;
}

// Works on a copy, so the caller's stem is untouched; a mono stem comes back as stereo, and frames
// past the end of gain_lin keep a gain of 1.
Signal stereo_apply_gain_bandlimited(SignalView stem, int sr, BandHz band, std::span<const float> gain_lin)
{
    Signal out = ensure_2ch(Signal{{stem.data.begin(), stem.data.end()}, stem.channels});
    std::vector<BandJob<CurveGain>> jobs{{&out, safe_sos_bandpass(band.first, band.second, sr), CurveGain{gain_lin}}};
    run_band_jobs(jobs);
    return out;
}

std::vector<float> build_kick_control(SignalView drums, int sr, double env_ms)
{
    std::vector<float> guide = mono(drums);
    const Sos highpass = safe_sos_highpass(KICK_HIGHPASS_HZ, sr);
    const Sos lowpass = safe_sos_lowpass(KICK_LOWPASS_HZ, sr);
    {
        // Both passes work in one double buffer: each takes the previous
        // pass's result from the middle and reflects it afresh at the ends.
        const std::size_t n = guide.size();
        const std::size_t pad_hp = zero_phase_padlen(highpass);
        const std::size_t pad_lp = zero_phase_padlen(lowpass);
        // The larger padding lets both views below fit around the same middle samples, even if the
        // two designs had different section counts.
        const std::size_t pad = std::max(pad_hp, pad_lp);
        std::vector<double> work(n + 2 * pad);
        std::copy(guide.begin(), guide.end(), work.begin() + static_cast<std::ptrdiff_t>(pad));
        sosfiltfilt_padded(highpass, std::span<double>(work).subspan(pad - pad_hp, n + 2 * pad_hp));
        sosfiltfilt_padded(lowpass, std::span<double>(work).subspan(pad - pad_lp, n + 2 * pad_lp));
        for (std::size_t i = 0; i < n; ++i)
            guide[i] = static_cast<float>(work[pad + i]);
    }
    // Taken from the filtered guide, and before its storage is released below.
    float peak = 0.0f;
    for (float v : guide)
        peak = std::max(peak, std::fabs(v));
    const std::size_t window = rms_window(env_ms, sr);
    std::vector<double> sums;
    WindowSums windows(window, WindowSums::Squares::in_double);
    windows.push(guide, sums);
    windows.finish(sums);
    // Swapping with an empty vector frees the memory at once, which clear() would not.
    std::vector<float>().swap(guide);

    const KickLevel level(window, peak);
    std::vector<float> envelope(sums.size());
    std::transform(sums.begin(), sums.end(), envelope.begin(), level);
    normalize_in_place(envelope, 1e-9);
    return envelope;
}

std::vector<float> make_inverse_gain(std::span<const float> control, double max_boost_db, double gamma,
                                     double attack_s, double release_s, int sr, double limit_boost_db)
{
    std::vector<float> gain(control.begin(), control.end());
    GainDrive(gamma, attack_s, release_s, sr).apply(gain);
    // Views the same vector that the loop overwrites. This works because each step reads only its
    // own element before replacing it.
    const DriveGain g{gain, gain_excess(max_boost_db, limit_boost_db)};
    for (std::size_t i = 0; i < gain.size(); ++i)
        gain[i] = g(i);
    return gain;
}

std::vector<float> inverse_duck_drive(SignalView drums, int sr, double gamma, double attack_s, double release_s)
{
    std::vector<float> drive = build_kick_control(drums, sr, KICK_ENV_MS);
    GainDrive(gamma, attack_s, release_s, sr).apply(drive);
    return drive;
}

DuckStems apply_inverse_duck(std::span<const float> drive, DuckStems stems, int sr, const DuckFixBands& bands,
                             const DuckFixRangesDB& ranges, double limit_boost_db)
{
    std::vector<BandJob<DriveGain>> jobs;
    auto add = [&](std::optional<Signal>& stem, BandHz band, double boost_db) {
        if (!stem)
            return;
        *stem = ensure_2ch(std::move(*stem));
        // The pointer is taken after the stereo conversion and refers into the local stems, so
        // growth of jobs does not invalidate it. The stems must not be moved before
        // run_band_jobs() returns.
        jobs.push_back({&*stem, safe_sos_bandpass(band.first, band.second, sr),
                        DriveGain{drive, gain_excess(boost_db, limit_boost_db)}});
    };
    add(stems.vocals, bands.vocals, ranges.vocals);
    add(stems.bass, bands.bass, ranges.bass);
    add(stems.melody, bands.melody, ranges.melody);
    run_band_jobs(jobs);
    return stems;
}

DuckStems process_inverse_duck(Signal drums, DuckStems stems, int sr, const DuckFixBands& bands,
                               const DuckFixRangesDB& ranges, double attack_s, double release_s, double gamma,
                               double limit_boost_db)
{
    const std::vector<float> drive = inverse_duck_drive(drums, sr, gamma, attack_s, release_s);
    // The drive has its own storage, so the drum samples can go before the stems are filtered,
    // which lowers peak memory.
    drums = Signal{};
    return apply_inverse_duck(drive, std::move(stems), sr, bands, ranges, limit_boost_db);
}

}  // namespace stemdesk
