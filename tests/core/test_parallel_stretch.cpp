// The export stretched in parts side by side: the cores the process may
// use, and seams that are not heard against one stretcher over the whole
// song (a click track's attacks once each and in place, held chords at an
// even level), in the same length.

#include <QTemporaryDir>
#include <QtTest>

#include <sched.h>

#include <cmath>
#include <numbers>

#include "audio/sound_file.h"
#include "core/task.h"
#include "mixer/mix_render.h"
#include "support/mix_stems.h"

using namespace stemdesk;

namespace {

constexpr double RATE = MIX_RATE;
constexpr double SONG_S = 26.0;  // three parts of 8 s and more
const BeatGrid GRID{120.0, 0.1};

// A mono 48 kHz float stem of `seconds`, sample i = fn(i / RATE).
QString write_stem(const QString& path, double seconds, const std::function<double(double)>& fn)
{
    std::vector<float> samples(static_cast<std::size_t>(seconds * RATE));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(fn(static_cast<double>(i) / RATE));
    SoundFileWriter writer(path, 1, MIX_RATE, SoundFileFormat::wav_float);
    writer.write(samples.data(), samples.size());
    writer.commit();
    return path;
}

// A click on every beat of GRID: 2 kHz, 8 ms to fall by e.
double click_at(double t)
{
    const double since = std::fmod(t - GRID.downbeat_s + 100.0 * GRID.beat_seconds(), GRID.beat_seconds());
    return 0.8 * std::exp(-since / 0.008) * std::sin(2.0 * std::numbers::pi * 2000.0 * since);
}

// A held chord, A major in open voicing (A2 E4 C#5 A5), never silent.
double chord_at(double t)
{
    double v = 0.0;
    for (const double hz : {110.0, 329.63, 554.37, 880.0})
        v += 0.12 * std::sin(2.0 * std::numbers::pi * hz * t);
    return v;
}

std::vector<float> render(const QString& stem, const RenderSettings& settings)
{
    std::vector<float> out;
    const bool complete = render_mix({{QStringLiteral("Melody"), stem, QString()}}, std::vector<StemControls>(1),
                                     FrameRange{0, seconds_to_frames(SONG_S)}, settings,
                                     [&](const float* data, std::size_t frames) { out.insert(out.end(), data, data + frames * 2); });
    if (!complete)
        qWarning("the render stopped");
    std::vector<float> mono(out.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = out[2 * i];
    return mono;
}

// The attacks in [from, to): frames where the sound first reaches a
// quarter of the loudest sample after 20 ms below a twentieth of it.
std::vector<std::size_t> attacks(const std::vector<float>& x, std::size_t from, std::size_t to)
{
    float top = 0.0f;
    for (const float v : x)
        top = std::max(top, std::fabs(v));
    std::vector<std::size_t> found;
    std::size_t quiet = 0;  // frames in a row below a twentieth
    const auto hush = static_cast<std::size_t>(0.02 * RATE);
    bool armed = false;
    for (std::size_t i = from; i < std::min(to, x.size()); ++i) {
        const float v = std::fabs(x[i]);
        if (v < top / 20) {
            if (++quiet >= hush)
                armed = true;
        } else {
            quiet = 0;
        }
        if (armed && v >= top / 4) {
            found.push_back(i);
            armed = false;
        }
    }
    return found;
}

// The RMS in dB of x's frames [from, from + n).
double rms_db(const std::vector<float>& x, std::size_t from, std::size_t n)
{
    double sum = 0.0;
    for (std::size_t i = from; i < from + n; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(sum / static_cast<double>(n) + 1e-30);
}

RenderSettings at_80(std::size_t parts, bool on_beats)
{
    RenderSettings settings;
    settings.ratios = {0.8, 0.0};
    settings.stretch_parts = parts;
    if (on_beats)
        settings.grid = GRID;
    return settings;
}

}  // namespace

class TestParallelStretch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cores_of_a_quota_data();
    void cores_of_a_quota();
    void cores_follow_the_affinity();
    void seams_data();
    void seams_on_beats_or_quiet_moments();
    void click_track_across_the_seams_data() { seams_data(); }
    void click_track_across_the_seams();
    void held_chords_across_the_seams_data() { seams_data(); }
    void held_chords_across_the_seams();

private:
    QTemporaryDir dir_;
    QString clicks_;
    QString chords_;
};

void TestParallelStretch::initTestCase()
{
    const QString reason = test::mixer_missing_reason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    clicks_ = write_stem(dir_.filePath(QStringLiteral("clicks.wav")), SONG_S + 1.0, click_at);
    chords_ = write_stem(dir_.filePath(QStringLiteral("chords.wav")), SONG_S + 1.0, chord_at);
}

void TestParallelStretch::cores_of_a_quota_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("cores");  // 0: no limit
    QTest::newRow("no limit") << "max 100000\n" << 0;
    QTest::newRow("two cores") << "200000 100000\n" << 2;
    QTest::newRow("a core and a half: two") << "150000 100000" << 2;
    QTest::newRow("a tenth of a core: one") << "10000 100000" << 1;
    QTest::newRow("v1's no limit") << "-1 100000" << 0;
    QTest::newRow("no period") << "200000" << 0;
    QTest::newRow("words") << "lots 100000" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestParallelStretch::cores_of_a_quota()
{
    QFETCH(QString, text);
    QFETCH(int, cores);
    const std::optional<std::size_t> got = cores_of_cpu_max(text.toStdString());
    QCOMPARE(got.value_or(0), static_cast<std::size_t>(cores));
}

void TestParallelStretch::cores_follow_the_affinity()
{
    // As under taskset -c N: a thread held to one processor (its mask is
    // what sched_getaffinity(0) reads) counts one, whatever the machine.
    cpu_set_t all;
    CPU_ZERO(&all);
    QCOMPARE(sched_getaffinity(0, sizeof all, &all), 0);
    int first = 0;
    while (!CPU_ISSET(first, &all))
        ++first;
    const std::size_t here = usable_cores();
    QVERIFY(here >= 1 && here <= static_cast<std::size_t>(CPU_COUNT(&all)));
    Task<std::size_t> held([first](std::stop_token) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) != 0)
            throw std::runtime_error("sched_setaffinity failed");
        return usable_cores();
    });
    QCOMPARE(held.get(), std::size_t{1});
    QCOMPARE(worker_count(), here);
}

void TestParallelStretch::seams_data()
{
    QTest::addColumn<bool>("on_beats");
    QTest::newRow("on the beats") << true;
    QTest::newRow("without a grid: at quiet moments") << false;
}

void TestParallelStretch::seams_on_beats_or_quiet_moments()
{
    const QList<MixerTrack> tracks = {{QStringLiteral("Melody"), clicks_, QString()}};
    const FrameRange range{0, seconds_to_frames(SONG_S)};
    const std::vector<StemControls> controls(1);
    // Just before a beat, or where the clicks have died away: never
    // within 100 ms after one; near the even cuts.
    for (const bool on_beats : {true, false}) {
        const std::vector<std::int64_t> seams = stretch_seams(tracks, controls, range, at_80(3, on_beats));
        QCOMPARE(seams.size(), std::size_t{2});
        for (std::size_t k = 0; k < seams.size(); ++k) {
            const double t = frames_to_seconds(seams[k]);
            QVERIFY2(std::fabs(t - SONG_S * static_cast<double>(k + 1) / 3.0) <= QUIET_SEARCH_S + 0.1, qPrintable(QString::number(t)));
            const double after_beat = t - GRID.time_of_beat(std::floor(GRID.beats_at(t)));
            if (on_beats)
                QVERIFY2(std::fabs(GRID.nearest_beat(t) - SEAM_BEFORE_BEAT_S - t) < 1e-3, qPrintable(QString::number(t)));
            else
                QVERIFY2(after_beat > 0.1, qPrintable(QStringLiteral("%1 s after a beat").arg(after_beat)));
        }
    }
    // One stretcher, and the identity, have none.
    QVERIFY(stretch_seams(tracks, controls, range, at_80(1, true)).empty());
    QVERIFY(stretch_seams(tracks, controls, range, RenderSettings{}).empty());
}

void TestParallelStretch::click_track_across_the_seams()
{
    QFETCH(bool, on_beats);
    const std::vector<float> whole = render(clicks_, at_80(1, on_beats));
    const std::vector<float> parts = render(clicks_, at_80(3, on_beats));
    QCOMPARE(static_cast<std::int64_t>(parts.size()), rendered_frames(FrameRange{0, seconds_to_frames(SONG_S)}, 0.8));
    QCOMPARE(parts.size(), whole.size());
    const std::vector<std::int64_t> seams = stretch_seams({{QStringLiteral("Melody"), clicks_, QString()}},
                                                          std::vector<StemControls>(1),
                                                          FrameRange{0, seconds_to_frames(SONG_S)}, at_80(3, on_beats));
    QCOMPARE(seams.size(), std::size_t{2});
    for (const std::int64_t seam : seams) {
        // The 1.4 s around the seam in the output (two clicks or three):
        // every click once, in its place (its beat at 80 %) as one
        // stretcher puts it. Where an attack is found within the 2 kHz
        // click depends on its phase, which two stretchers leave apart by
        // a few of its 0.5 ms periods: 2 ms is that, far below a doubled
        // attack one would hear.
        const auto at = static_cast<std::size_t>(static_cast<double>(seam) / 0.8);
        const std::size_t from = at - 33600;
        const std::size_t to = at + 33600;
        const std::vector<std::size_t> heard = attacks(parts, from, to);
        const std::vector<std::size_t> reference = attacks(whole, from, to);
        QVERIFY2(heard.size() == reference.size() && heard.size() >= 2,
                 qPrintable(QStringLiteral("%1 attacks near %2 s, one stretcher has %3")
                                .arg(heard.size()).arg(frames_to_seconds(seam)).arg(reference.size())));
        double worst_ms = 0.0;
        for (std::size_t i = 0; i < heard.size(); ++i) {
            const double beat = GRID.nearest_beat(static_cast<double>(heard[i]) * 0.8 / RATE);
            const double off_beat_ms = (static_cast<double>(heard[i]) / RATE - beat / 0.8) * 1000.0;
            const double off_whole_ms = (static_cast<double>(heard[i]) - static_cast<double>(reference[i])) / RATE * 1000.0;
            QVERIFY2(std::fabs(off_beat_ms) <= 3.0 && std::fabs(off_whole_ms) <= 2.0,
                     qPrintable(QStringLiteral("the click at %1 s is %2 ms off its beat, %3 ms off one stretcher's")
                                    .arg(beat).arg(off_beat_ms).arg(off_whole_ms)));
            worst_ms = std::max(worst_ms, std::fabs(off_whole_ms));
        }
        qInfo("seam at %.3f s: %zu clicks, at most %.3f ms from one stretcher's", frames_to_seconds(seam), heard.size(),
              worst_ms);
    }
}

void TestParallelStretch::held_chords_across_the_seams()
{
    // The RMS of 50 ms windows over the half second before and after each
    // seam (the crossfade, 85 ms, ends on it) is one stretcher's within
    // 0.5 dB. The chord's notes lie 200 Hz and more apart, and the windows
    // are no shorter: shorter ones, or close notes, measure the beating
    // between notes, whose phase differs between any two stretchers
    // started apart (a close A major chord's 50 ms windows differ by 0.9 dB
    // seconds past a seam, this chord's 30 ms windows by 0.7 dB).
    QFETCH(bool, on_beats);
    const std::vector<float> whole = render(chords_, at_80(1, on_beats));
    const std::vector<float> parts = render(chords_, at_80(3, on_beats));
    QCOMPARE(parts.size(), whole.size());
    const std::vector<std::int64_t> seams = stretch_seams({{QStringLiteral("Melody"), chords_, QString()}},
                                                          std::vector<StemControls>(1),
                                                          FrameRange{0, seconds_to_frames(SONG_S)}, at_80(3, on_beats));
    QCOMPARE(seams.size(), std::size_t{2});
    const std::size_t window = 2400;
    for (const std::int64_t seam : seams) {
        const auto at = static_cast<std::size_t>(std::llround(static_cast<double>(seam) / 0.8));
        double worst = 0.0;
        double worst_at = 0.0;
        for (std::size_t from = at - 24000; from < at + 24000; from += window / 16) {
            const double diff = rms_db(parts, from, window) - rms_db(whole, from, window);
            if (std::fabs(diff) > worst) {
                worst = std::fabs(diff);
                worst_at = static_cast<double>(from) / RATE;
            }
        }
        // What two stretchers differ by without a seam, for the record.
        double apart = 0.0;
        for (std::size_t from = at + 48000; from < at + 144000; from += window / 16)
            apart = std::max(apart, std::fabs(rms_db(parts, from, window) - rms_db(whole, from, window)));
        QVERIFY2(worst <= 0.5, qPrintable(QStringLiteral("%1 dB at %2 s, seam at %3 s")
                                              .arg(worst).arg(worst_at).arg(static_cast<double>(at) / RATE)));
        qInfo("seam at %.3f s: level within %.3f dB of one stretcher's (%.3f dB 1 to 3 s past it)",
              frames_to_seconds(seam), worst, apart);
    }
}

QTEST_GUILESS_MAIN(TestParallelStretch)
#include "test_parallel_stretch.moc"
