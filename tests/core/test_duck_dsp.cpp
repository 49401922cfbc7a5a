// Edge cases of the inverse-ducking processor that the golden vectors do
// not cover: silence, the one-sample window, band bounds and fallbacks,
// channel counts, fitting the gain curve, too-short signals.

#include <QTest>

#include <cmath>
#include <stdexcept>

#include "repair/duck_filters.h"
#include "repair/duck_processor.h"
#include "repair/zero_phase_stream.h"
#include "support/duck_fixtures.h"

using namespace stemdesk;
using namespace stemdesk::test;

// Checks the pieces of the ducking repair against values worked out by hand, against reference
// filters, or against a second run on equivalent input. Drums become a control curve in
// build_kick_control(), repair_gain() turns that curve into a gain, and
// stereo_apply_gain_bandlimited() applies the gain to one band of a stem. The filters under that
// path are tested on their own, both over whole signals and in pieces through streamed(), and
// process_inverse_duck() is run from end to end. Sos has to be a metatype because the filter tests
// carry it in their data tables.
Q_DECLARE_METATYPE(stemdesk::Sos)

namespace {

constexpr int SR = 48000;

std::vector<float> curve_of(std::size_t n, float value)
{
    return std::vector<float>(n, value);
}

// The repair's smoothing, which every gain below uses.
std::vector<float> repair_gain(std::span<const float> control, double boost_db, double gamma = 1.0)
{
    // The 0.01 is the time constant, in seconds, with which the gain rises: the silent-drums test
    // expects a coefficient of exp(-1/480), and 0.01 × 48000 is 480 samples.
    return make_inverse_gain(control, boost_db, gamma, 0.01, 0.12, SR, 3.0);
}

// `x` (`channels` interleaved) through a zero-phase stream, pushed in
// pieces of `piece` frames.
std::vector<double> streamed(const Sos& sos, std::span<const float> x, int channels, int piece)
{
    // A new stream for each call, so no filter state passes from one run to the next.
    ZeroPhaseStream stream(sos, channels);
    std::vector<double> out;
    // Counted in values, not frames, so that each push starts on a frame boundary: 5 stereo frames
    // are 10 values. A piece of 0 would keep the loop from ending.
    const auto step = std::size_t(piece * channels);
    for (std::size_t at = 0; at < x.size(); at += step)
        stream.push(x.subspan(at, std::min(step, x.size() - at)), out);
    // The stream holds back output until it knows what follows; without this call the end of the
    // signal would be missing from the result.
    stream.finish(out);
    return out;
}

}  // namespace

// Qt Test runs a slot ending in _data first and then the slot of the same name once per row. The
// class has no fields, so the tests do not depend on their order.
class TestDuckDsp : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void silent_drums_give_full_control_and_rising_gain()
    {
        // With the default window, silence yields a control of 1 throughout, the reverse of the
        // one-sample window in the next test, where it yields 0.
        const std::vector<float> control = build_kick_control(constant_signal(4800, 2, 0.0f), SR);
        QCOMPARE(control, curve_of(4800, 1.0f));

        // The smoothed control rises as 1 − a^(n+1) toward the full boost.
        const std::vector<float> gain = repair_gain(control, 2.0);
        // At n = 479, one time constant in, the gain has covered 1 − 1/e, about 63 %, of its way:
        // with a peak of about 1.259 that is roughly 1.164.
        const double a = std::exp(-1.0 / 480.0);
        const double peak = db_to_lin(2.0);
        for (std::size_t n : {std::size_t(0), std::size_t(100), std::size_t(479), std::size_t(4799)})
            QVERIFY(std::fabs(gain[n] - (1.0 + (peak - 1.0) * (1.0 - std::pow(a, double(n + 1))))) < 1e-6);
        // 4800 samples are ten time constants, which leaves about 0.00005 of the 0.259 rise still
        // to go, well inside the tolerance.
        QVERIFY(std::fabs(gain.back() - peak) < 1e-4);
    }

    void one_sample_window_has_no_floor()
    {
        // The window is given in milliseconds: 0.02 ms at 48 kHz is 0.96 of a sample, so it
        // becomes one sample and the RMS is just the absolute value.
        const std::vector<float> x = {0.0f, -0.5f, 0.25f, 0.0f};
        QCOMPARE(rms_envelope(x, 0.02, SR), (std::vector<float>{0.0f, 0.5f, 0.25f, 0.0f}));
        // Silent drums then give no control at all, and a gain of exactly 1.
        const std::vector<float> control = build_kick_control(constant_signal(600, 2, 0.0f), SR, 0.02);
        QCOMPARE(control, curve_of(600, 0.0f));
        QCOMPARE(repair_gain(control, 1.5), curve_of(600, 1.0f));
    }

    void envelope_of_a_short_signal_has_window_length()
    {
        // 500 frames at 48 kHz is shorter than the 720-sample window.
        QCOMPARE(rms_envelope(curve_of(500, 0.5f), 15.0, SR).size(), std::size_t(720));
        // The control keeps the window's length too, here 220 values more than the drums have. A
        // gain made from it can therefore be longer than the stem, which
        // gain_curve_is_fitted_to_the_stem() covers.
        QCOMPARE(build_kick_control(kick_signal(500, 2, SR, 0.25), SR).size(), std::size_t(720));
    }

    void normalize01_scales_to_one_or_zeros()
    {
        // The values are only divided by the peak, 0.5 / 2 = 0.25. If the minimum were subtracted
        // as well, the first value would become 0.
        QCOMPARE(normalize01(std::vector<float>{0.5f, 2.0f, 1.0f}), (std::vector<float>{0.25f, 1.0f, 0.5f}));
        // A peak this small counts as silence; dividing by it would blow 1e-10 up to full control.
        QCOMPARE(normalize01(std::vector<float>{1e-10f, 0.0f}), (std::vector<float>{0.0f, 0.0f}));
        QCOMPARE(normalize01(std::vector<float>{}), std::vector<float>{});
    }

    void bounded_designs_data()
    {
        QTest::addColumn<Sos>("actual");
        QTest::addColumn<Sos>("expected");
        // A band whose edges are reversed or equal is replaced as a whole by 50 to 5000 Hz, while
        // an edge that is merely out of range is moved on its own.
        QTest::newRow("inverted band falls back") << safe_sos_bandpass(300, 200, SR)
                                                  << butterworth_bandpass(4, 50, 5000, SR);
        QTest::newRow("empty band falls back") << safe_sos_bandpass(100, 100, SR) << butterworth_bandpass(4, 50, 5000, SR);
        QTest::newRow("NaN low edge bounded to 1 Hz") << safe_sos_bandpass(std::nan(""), 800, SR)
                                                      << butterworth_bandpass(4, 1, 800, SR);
        QTest::newRow("low edge raised to 1 Hz") << safe_sos_bandpass(0, 100, SR) << butterworth_bandpass(4, 1, 100, SR);
        // 0.45 × 48000 is 21600, which keeps the edge below half the sample rate, 24000, where no
        // digital design exists.
        QTest::newRow("high edge cut to 0.45 sr") << safe_sos_bandpass(100, 30000, SR)
                                                  << butterworth_bandpass(4, 100, 21600, SR);
        QTest::newRow("low-pass cut to 0.45 sr") << safe_sos_lowpass(40000, SR) << butterworth_lowpass(4, 21600, SR);
        QTest::newRow("high-pass raised to 1 Hz") << safe_sos_highpass(-3, SR) << butterworth_highpass(4, 1, SR);
    }

    void bounded_designs()
    {
        QFETCH(Sos, actual);
        QFETCH(Sos, expected);
        // Compared without a tolerance: once the edges are bounded, both sides come from the same
        // design with the same numbers.
        QCOMPARE(actual, expected);
    }

    void section_counts()
    {
        // A section holds two poles, so order 4 takes two. A band-pass has twice the poles of its
        // order and takes four.
        QCOMPARE(safe_sos_lowpass(200, SR).size(), std::size_t(2));
        QCOMPARE(safe_sos_bandpass(250, 1200, SR).size(), std::size_t(4));
        // The reflection at each end is 3 × (2 × sections + 1) samples here: 3 × 5 = 15 for two
        // sections and 3 × 9 = 27 for four. The shortest signals accepted in the tests below
        // follow from these numbers.
        QCOMPARE(zero_phase_padlen(safe_sos_lowpass(200, SR)), std::size_t(15));
        QCOMPARE(zero_phase_padlen(safe_sos_bandpass(250, 1200, SR)), std::size_t(27));
        // The odd pole of order 3 still needs a section of its own, so the count rounds up.
        QCOMPARE(butterworth_lowpass(3, 1000, SR).size(), std::size_t(2));
    }

    void unrealisable_designs_fail()
    {
        // Each design is bounded on one side only. A high-pass is raised to 1 Hz but not lowered
        // from above half the sample rate, and a low-pass is cut at the top but not raised from
        // below zero.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, safe_sos_highpass(30000, SR));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, safe_sos_lowpass(-5, SR));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, safe_sos_lowpass(200, SR, 0));
        // The fallback for a reversed band belongs to safe_sos_bandpass(); the plain design
        // refuses one.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, butterworth_bandpass(4, 800, 200, SR));
    }

    void odd_order_filters_still_have_the_squared_response()
    {
        // A constant passes a low-pass unchanged at any order.
        const std::vector<double> ones(200, 1.0);
        // The first and last samples are checked as well, and they stay at 1 only if the filter
        // starts out settled instead of from zero.
        for (double v : sosfiltfilt(butterworth_lowpass(3, 1000, SR), ones))
            QVERIFY(std::fabs(v - 1.0) < 1e-9);
    }

    void too_short_signals_fail_data()
    {
        QTest::addColumn<int>("drum_frames");
        QTest::addColumn<int>("stem_frames");
        QTest::addColumn<bool>("fails");
        // A signal must be longer than the reflection of the filters it passes: over 15 frames for
        // the drums, over 27 for a stem in its band-pass. The other signal has 100 frames, so a
        // failure can only come from the one under test.
        QTest::newRow("drums of 15 frames") << 15 << 100 << true;
        QTest::newRow("drums of 16 frames") << 16 << 100 << false;
        QTest::newRow("stem of 27 frames") << 100 << 27 << true;
        QTest::newRow("stem of 28 frames") << 100 << 28 << false;
    }

    void too_short_signals_fail()
    {
        QFETCH(int, drum_frames);
        QFETCH(int, stem_frames);
        QFETCH(bool, fails);
        auto run = [&] {
            return process_inverse_duck(kick_signal(std::size_t(drum_frames), 2, SR, 0.001), {sine_signal(std::size_t(stem_frames), 2, SR, 440, 0.5), {}, {}}, SR,
                                        DuckFixBands{}, DuckFixRangesDB{}, 0.01, 0.12, 1.0, 3.0);
        };
        if (fails) {
            try {
                run();
                QFAIL("no failure");
            } catch (const std::invalid_argument& e) {
                // Unrealisable designs throw the same type, so the message is what shows that the
                // length was the cause.
                QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("too short")), e.what());
            }
        } else {
            // The result is as long as the stem, not the drums: 16 frames of drums still give 100
            // frames of vocals.
            QCOMPARE(run().vocals->frames(), std::size_t(stem_frames));
        }
    }

    void zero_phase_stream_data()
    {
        QTest::addColumn<Sos>("sos");
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("piece");  // frames per push
        // One frame short of what the high-pass needs; the next row has exactly enough, and 28 is
        // likewise the least for the four-section band.
        QTest::newRow("high-pass, 15 frames: too short") << safe_sos_highpass(20, SR) << 15 << 4;
        QTest::newRow("high-pass, 16 frames one by one") << safe_sos_highpass(20, SR) << 16 << 1;
        QTest::newRow("band, 28 frames in fives") << safe_sos_bandpass(250, 1200, SR) << 28 << 5;
        // 100000 is no multiple of 4099, so the last push is a shorter one of 1624 frames.
        QTest::newRow("bass band, 100000 frames in odd pieces") << safe_sos_bandpass(60, 180, SR) << 100000 << 4099;
    }

    void zero_phase_stream()
    {
        // Up to its first release, the stream filters exactly as
        // sosfiltfilt() does, end reflections included, whatever the pieces;
        // two channels filtered side by side each get what they get alone.
        QFETCH(Sos, sos);
        QFETCH(int, frames);
        QFETCH(int, piece);
        const auto n = std::size_t(frames);
        Signal stereo = kick_signal(n, 2, SR, 0.05);
        // Makes the second channel differ from the first, so that state shared or swapped between
        // channels would show.
        for (std::size_t i = 0; i < n; ++i)
            stereo.data[2 * i + 1] += 0.3f * std::sin(0.05f * float(i));
        auto filtered = [&](std::span<const float> x, int channels) { return streamed(sos, x, channels, piece); };
        if (n <= zero_phase_padlen(sos)) {
            QVERIFY_THROWS_EXCEPTION(std::invalid_argument, filtered(stereo.data, 2));
            return;
        }
        const std::vector<double> both = filtered(stereo.data, 2);
        QCOMPARE(both.size(), stereo.data.size());
        for (std::size_t c = 0; c < 2; ++c) {
            std::vector<float> alone(n);
            std::vector<double> in_pair(n);
            for (std::size_t i = 0; i < n; ++i) {
                alone[i] = stereo.data[2 * i + c];
                in_pair[i] = both[2 * i + c];
            }
            // Widening float to double is exact, so the reference filters the very samples the
            // stream was given.
            const std::vector<double> whole = sosfiltfilt(sos, std::vector<double>(alone.begin(), alone.end()));
            QCOMPARE(filtered(alone, 1), whole);
            QCOMPARE(in_pair, whole);
        }
    }

    void long_streams_stay_within_rounding_data()
    {
        QTest::addColumn<Sos>("sos");
        QTest::addColumn<int>("piece");  // frames per push
        QTest::newRow("high-pass, the longest settling") << safe_sos_highpass(20, SR) << 16384;
        QTest::newRow("bass band, odd pieces") << safe_sos_bandpass(60, 180, SR) << 5003;
        QTest::newRow("vocals band") << safe_sos_bandpass(250, 1200, SR) << 16384;
        QTest::newRow("low-pass, small pieces") << safe_sos_lowpass(200, SR) << 1000;
    }

    void long_streams_stay_within_rounding()
    {
        // Ten seconds: many releases, each pass in halves from run-ins.
        // Every channel stays within rounding of sosfiltfilt() of the
        // whole, and gets the same values alone as beside another.
        QFETCH(Sos, sos);
        QFETCH(int, piece);
        const std::size_t n = 480000;
        Signal stereo = kick_signal(n, 2, SR, 0.05);
        for (std::size_t i = 0; i < n; ++i)
            stereo.data[2 * i + 1] += 0.3f * std::sin(0.013f * float(i));
        auto filtered = [&](std::span<const float> x, int channels) { return streamed(sos, x, channels, piece); };
        const std::vector<double> both = filtered(stereo.data, 2);
        QCOMPARE(both.size(), stereo.data.size());
        for (std::size_t c = 0; c < 2; ++c) {
            std::vector<float> alone(n);
            std::vector<double> in_pair(n);
            for (std::size_t i = 0; i < n; ++i) {
                alone[i] = stereo.data[2 * i + c];
                in_pair[i] = both[2 * i + c];
            }
            const std::vector<double> whole = sosfiltfilt(sos, std::vector<double>(alone.begin(), alone.end()));
            // Finds the sample of largest magnitude but returns it with its sign, hence the fabs()
            // where it is used. The tolerance follows the channel's level because rounding errors
            // grow with it: a peak of 0.5 allows 5e-12.
            const float level = *std::max_element(alone.begin(), alone.end(), [](float a, float b) {
                return std::fabs(a) < std::fabs(b);
            });
            QCOMPARE(compare_close(in_pair, whole, 1e-11 * std::fabs(level)), QString());
            // Exact, unlike the line before: rounding may differ between the stream and the whole,
            // but not with the number of channels beside this one.
            QVERIFY(filtered(alone, 1) == in_pair);
        }
    }

    void channel_shapes()
    {
        const Signal one{{0.1f, 0.2f, 0.3f}, 1};
        QCOMPARE(ensure_2ch(one).data, (std::vector<float>{0.1f, 0.1f, 0.2f, 0.2f, 0.3f, 0.3f}));
        QCOMPARE(ensure_2ch(one).channels, 2);
        const Signal six = constant_signal(3, 6, 0.5f);
        QCOMPARE(ensure_2ch(six).channels, 6);
        // Each frame becomes the mean of its channels: (0.25 + 0.5 + 0.75) / 3 = 0.5 and (1 + 2 +
        // 3) / 3 = 2, both exact in float.
        QCOMPARE(mono(Signal{{0.25f, 0.5f, 0.75f, 1.0f, 2.0f, 3.0f}, 3}), (std::vector<float>{0.5f, 2.0f}));
    }

    void three_channel_drums_are_averaged()
    {
        Signal three = kick_signal(4800, 3, SR, 0.05);
        for (std::size_t i = 0; i < three.frames(); ++i)
            three.data[i * 3 + 1] *= 0.5f;  // make the channels differ
        const Signal averaged{mono(three), 1};
        // The two agree only if all three channels count equally; taking just the first two would
        // give the quieter middle one too much weight.
        QCOMPARE(build_kick_control(three, SR), build_kick_control(averaged, SR));
    }

    void every_channel_is_treated_alike_data()
    {
        QTest::addColumn<int>("channels");
        QTest::newRow("mono becomes two") << 1;
        QTest::newRow("stereo") << 2;
        QTest::newRow("six stay six") << 6;
    }

    void every_channel_is_treated_alike()
    {
        QFETCH(int, channels);
        const std::vector<float> gain = repair_gain(build_kick_control(kick_signal(9600, 2, SR, 0.1), SR), 1.5);
        const Signal stem = sine_signal(9600, channels, SR, 500, 0.5);
        const Signal out = stereo_apply_gain_bandlimited(stem, SR, {250, 1200}, gain);
        // A mono stem comes out with two channels, so the reference is read below with a stride of
        // 2 whatever the row's channel count.
        const Signal reference = stereo_apply_gain_bandlimited(sine_signal(9600, 1, SR, 500, 0.5), SR, {250, 1200}, gain);
        QCOMPARE(out.channels, std::max(2, channels));
        for (int c = 0; c < out.channels; ++c) {
            // A 500 Hz tone repeats every 96 samples, so steps of 97 land on a different phase
            // each time while checking only 99 frames per channel.
            for (std::size_t i = 0; i < out.frames(); i += 97)
                QCOMPARE(out.data[i * std::size_t(out.channels) + std::size_t(c)], reference.data[i * 2]);
        }
        // The band was lifted where the kicks drove the gain up.
        const auto peak = *std::max_element(out.data.begin(), out.data.end());
        // The stem peaks at 0.5 and a boost of 1.5 dB is a factor of about 1.19, so the most to
        // expect is near 0.59. Passing 0.55 takes a gain above 1.1.
        QVERIFY(peak > 0.55f);
    }

    void gain_curve_is_fitted_to_the_stem_data()
    {
        QTest::addColumn<int>("extra");
        QTest::newRow("five values longer") << 5;
        QTest::newRow("five values shorter") << -5;
    }

    void gain_curve_is_fitted_to_the_stem()
    {
        QFETCH(int, extra);
        const std::size_t n = 2000;
        const Signal stem = sine_signal(n, 2, SR, 440, 0.8);
        std::vector<float> gain(std::size_t(int(n) + extra));
        // Runs from 1.0 to 2.5 and repeats every seven values, so a curve that was shifted or
        // stretched to fit would give different output.
        for (std::size_t i = 0; i < gain.size(); ++i)
            gain[i] = 1.0f + 0.25f * float(i % 7);
        // The expected fit: a longer curve loses its last five values, and a shorter one keeps its
        // 1995 and gets five of 1.0, which leave the stem's end unboosted.
        std::vector<float> fitted(gain.begin(), gain.begin() + std::ptrdiff_t(std::min(n, gain.size())));
        fitted.resize(n, 1.0f);
        QCOMPARE(stereo_apply_gain_bandlimited(stem, SR, {250, 1200}, gain).data,
                 stereo_apply_gain_bandlimited(stem, SR, {250, 1200}, fitted).data);
    }

    void unity_gain_leaves_the_stem_alone()
    {
        // max_boost_db = −2 gives T = 0: the output is (x − b) + b.
        const std::vector<float> gain = repair_gain(build_kick_control(kick_signal(4800, 2, SR, 0.1), SR), -2.0);
        QCOMPARE(gain, curve_of(4800, 1.0f));
        const Signal stem = sine_signal(4800, 2, SR, 700, 0.5);
        const Signal out = stereo_apply_gain_bandlimited(stem, SR, {250, 1200}, gain);
        // Taking the band out and adding it back rounds in float, so the stem returns only to
        // within a tolerance although the gain is exactly 1.
        QCOMPARE(compare_close(out.data, std::vector<double>(stem.data.begin(), stem.data.end()), 1e-7), QString());
    }

    void gain_exponent_and_clipping()
    {
        const std::vector<float> control = build_kick_control(kick_signal(4800, 2, SR, 0.1), SR);
        // gamma below 0.5 acts as 0.5.
        QCOMPARE(repair_gain(control, 2.0, 0.2), repair_gain(control, 2.0, 0.5));
        // Values outside [0, 1] are clipped before the exponent.
        std::vector<float> wild = control;
        std::vector<float> clipped = control;
        for (std::size_t i = 0; i < wild.size(); i += 3) {
            // Only every third value is replaced: index 0 gets −2, which must act as 0, and index
            // 3 gets 3, which must act as 1. The values between stay as they were in both curves.
            wild[i] = (i % 2) ? 3.0f : -2.0f;
            clipped[i] = (i % 2) ? 1.0f : 0.0f;
        }
        QCOMPARE(repair_gain(wild, 2.0), repair_gain(clipped, 2.0));
    }

    void absent_stems_stay_absent()
    {
        // The stems go in as vocals, bass, melody. Only the bass is given, and in mono, so its two
        // channels below also show that the whole process widens a stem.
        DuckStems out = process_inverse_duck(kick_signal(4800, 2, SR, 0.1), {{}, sine_signal(4800, 1, SR, 100, 0.5), {}}, SR,
                                             DuckFixBands{}, DuckFixRangesDB{}, 0.01, 0.12, 1.0, 3.0);
        QVERIFY(!out.vocals);
        QVERIFY(!out.melody);
        QVERIFY(out.bass);
        QCOMPARE(out.bass->channels, 2);
    }
};

QTEST_GUILESS_MAIN(TestDuckDsp)
#include "test_duck_dsp.moc"
