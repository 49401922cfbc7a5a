// Tempo and beats: drum patterns (kick, snare and hi-hat as decaying sine
// and noise bursts on a grid of eighth notes, in the styles that go with
// each tempo; support/drum_patterns) are written as real files and detected
// to within 1 % of their tempo, never at half or double it, with the grid
// on their beats and the first downbeat on the first bar's kick; the same
// for the drums that the stand-in separator makes of a generated song.
// Then the arithmetic of bars and beats.

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <numbers>

#include "audio/onset_track.h"
#include "mixer/beat_grid.h"
#include "support/drum_patterns.h"
#include "support/mix_stems.h"
#include "support/test_support.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// How far (in seconds) the grid's beats lie from the pattern's, at most,
// over the whole pattern.
double worst_beat_error(const BeatGrid& grid, const Pattern& p)
{
    double worst = 0.0;
    const double beat = 60.0 / p.bpm;
    for (double t = p.first_bar_s; t < p.seconds - beat; t += beat)
        worst = std::max(worst, std::fabs(grid.nearest_beat(t) - t));
    return worst;
}

}  // namespace

Q_DECLARE_METATYPE(stemdesk::test::Pattern)

class TestBeatGrid : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void detects_the_tempo_of_drum_patterns_data();
    void detects_the_tempo_of_drum_patterns();
    void outlives_a_wrong_first_guess_data();
    void outlives_a_wrong_first_guess();
    void detects_the_tempo_of_separated_drums();
    void silence_has_no_tempo();
    void bars_and_beats_data();
    void bars_and_beats();
    void the_downbeat_moves_to_a_beat();

private:
    QTemporaryDir dir_;
};

void TestBeatGrid::initTestCase()
{
    const QString reason = mixer_missing_reason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
}

void TestBeatGrid::detects_the_tempo_of_drum_patterns_data()
{
    QTest::addColumn<Pattern>("pattern");
    QTest::addColumn<int>("rate");
    QTest::newRow("72 BPM, hip-hop") << Pattern{72.0, HIP_HOP, 0.8, 30.0} << 44100;
    QTest::newRow("96 BPM, hip-hop") << Pattern{96.0, HIP_HOP, 1.3, 30.0} << 48000;
    QTest::newRow("120 BPM, rock") << Pattern{120.0, ROCK, 0.5, 30.0} << 44100;
    QTest::newRow("128 BPM, house") << Pattern{128.0, HOUSE, 2.0, 30.0} << 48000;
    QTest::newRow("174 BPM, drum and bass") << Pattern{174.0, DRUM_AND_BASS, 0.25, 30.0} << 44100;
    QTest::newRow("120 BPM, rock, 4 minutes") << Pattern{120.0, ROCK, 0.5, 240.0} << 44100;
    // A backbeat snare far softer than the kick is still the beat: the
    // song is not heard at half its tempo.
    QTest::newRow("96 BPM, rock, a soft snare") << Pattern{96.0, ROCK, 0.6, 30.0, 0, 0, 0.2} << 44100;
}

void TestBeatGrid::detects_the_tempo_of_drum_patterns()
{
    QFETCH(Pattern, pattern);
    QFETCH(int, rate);
    const QString path = write_mono(dir_.filePath(QStringLiteral("drums.wav")), drums(pattern, rate), rate);
    const std::optional<BeatGrid> grid = detect_beat_grid(path);
    QVERIFY(grid);
    QVERIFY2(std::fabs(grid->bpm / pattern.bpm - 1.0) <= 0.01, qPrintable(bpm_text(grid->bpm)));
    // On the beats to the end (a grid off by 1 % would be a beat off after
    // a hundred beats), and bar 1 starts on the first kick.
    const double error = worst_beat_error(*grid, pattern);
    QVERIFY2(error <= 0.025, qPrintable(QStringLiteral("%1 ms off a beat").arg(error * 1000)));
    QVERIFY2(std::fabs(grid->downbeat_s - pattern.first_bar_s) <= 0.025,
             qPrintable(QStringLiteral("first downbeat at %1 s").arg(grid->downbeat_s)));
}

void TestBeatGrid::outlives_a_wrong_first_guess_data()
{
    // aubio's tempo is the first guess; a short song whose crash rings on
    // every beat had it 9 % off, and the fit from there found no steady
    // beat. The onsets' own period is the second.
    QTest::addColumn<double>("guess_bpm");
    QTest::newRow("aubio's own") << 0.0;
    QTest::newRow("none") << -1.0;
    QTest::newRow("9 % fast") << 109.25;
    QTest::newRow("8 % slow") << 92.0;
}

void TestBeatGrid::outlives_a_wrong_first_guess()
{
    QFETCH(double, guess_bpm);
    const Pattern pattern{100.0, ROCK, 0.3, 0.3 + 8 * 4 * 0.6};
    const QString path = write_mono(dir_.filePath(QStringLiteral("drums.wav")), drums(pattern, 44100), 44100);
    OnsetTrack track = track_onsets(path);
    if (guess_bpm != 0.0)
        track.aubio_bpm = std::max(0.0, guess_bpm);
    const std::optional<BeatGrid> grid = fit_beat_grid(track);
    QVERIFY(grid);
    QVERIFY2(std::fabs(grid->bpm / pattern.bpm - 1.0) <= 0.01, qPrintable(bpm_text(grid->bpm)));
    QVERIFY2(worst_beat_error(*grid, pattern) <= 0.025, "off the beats");
}

void TestBeatGrid::detects_the_tempo_of_separated_drums()
{
    // A song (the drums, a bass line, chords) that the stand-in separator
    // splits: its "drums" are the song above 4 kHz, snare and hi-hat only.
    init_tools_for_tests();
    const Pattern pattern{100.0, ROCK, 0.6, 30.0};
    const int rate = 44100;
    std::vector<float> song = drums(pattern, rate);
    for (std::size_t i = 0; i < song.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        const double root = (static_cast<int>(t / 2.4) % 2 == 0) ? 55.0 : 73.4;
        song[i] = static_cast<float>(0.6 * song[i] + 0.25 * std::sin(2.0 * std::numbers::pi * root * t) +
                                     0.05 * std::sin(2.0 * std::numbers::pi * 4.0 * root * t) +
                                     0.05 * std::sin(2.0 * std::numbers::pi * 5.0 * root * t));
    }
    const QString track = write_mono(dir_.filePath(QStringLiteral("Generated Song.wav")), song, rate);
    QProcess demucs;
    demucs.setProcessChannelMode(QProcess::MergedChannels);
    demucs.start(QStringLiteral(STEMDESK_TEST_BIN_DIR "/demucs"),
                 {QStringLiteral("-n"), QStringLiteral("htdemucs"), QStringLiteral("-o"), dir_.path(), track});
    QVERIFY2(demucs.waitForFinished(120000) && demucs.exitCode() == 0, demucs.readAll().constData());
    const QString separated = dir_.filePath(QStringLiteral("htdemucs/Generated Song/drums.wav"));
    QVERIFY(QFile::exists(separated));

    const std::optional<BeatGrid> grid = detect_beat_grid(separated);
    QVERIFY(grid);
    QVERIFY2(std::fabs(grid->bpm / pattern.bpm - 1.0) <= 0.01, qPrintable(bpm_text(grid->bpm)));
    QVERIFY(worst_beat_error(*grid, pattern) <= 0.025);
}

void TestBeatGrid::silence_has_no_tempo()
{
    for (const double seconds : {0.5, 20.0}) {
        const QString path = write_mono(dir_.filePath(QStringLiteral("quiet.wav")),
                                        std::vector<float>(static_cast<std::size_t>(seconds * 48000), 0.0f), 48000);
        QVERIFY(!detect_beat_grid(path));
    }
}

void TestBeatGrid::bars_and_beats_data()
{
    QTest::addColumn<double>("t");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("beat");
    QTest::addColumn<double>("bar");
    // 120 BPM (a beat is 0.5 s, a bar 2 s), bar 1 at 1.0 s.
    QTest::newRow("the first downbeat") << 1.0 << "bar 1.1" << 1.0 << 1.0;
    QTest::newRow("a hair before a beat") << 1.4999999 << "bar 1.2" << 1.5 << 1.0;
    QTest::newRow("mid beat") << 1.7 << "bar 1.2" << 1.5 << 1.0;
    QTest::newRow("bar 17, beat 3") << 1.0 + 16 * 2.0 + 1.1 << "bar 17.3" << 34.0 << 35.0;
    QTest::newRow("the pick-up before bar 1") << 0.6 << "bar 0.4" << 0.5 << 1.0;
    QTest::newRow("two bars before") << -2.9 << "bar -1.1" << -3.0 << -3.0;
}

void TestBeatGrid::bars_and_beats()
{
    QFETCH(double, t);
    QFETCH(QString, text);
    QFETCH(double, beat);
    QFETCH(double, bar);
    const BeatGrid grid{120.0, 1.0};
    QCOMPARE(grid.bar_text(t), text);
    QCOMPARE(grid.nearest_beat(t), beat);
    QCOMPARE(grid.nearest_bar(t), bar);
}

void TestBeatGrid::the_downbeat_moves_to_a_beat()
{
    const BeatGrid grid{96.0, 0.4};  // a beat is 0.625 s
    const BeatGrid moved = grid.with_downbeat_near(3.0);
    QCOMPARE(moved.bpm, 96.0);
    QCOMPARE(moved.downbeat_s, 0.4 + 4 * 0.625);
    QCOMPARE(moved.bar_text(3.0), QStringLiteral("bar 1.1"));
    QCOMPARE(moved.bar_text(2.0), QStringLiteral("bar 0.3"));
    QCOMPARE(bpm_text(moved.bpm), QStringLiteral("96.0 BPM"));
}

QTEST_GUILESS_MAIN(TestBeatGrid)
#include "test_beat_grid.moc"
