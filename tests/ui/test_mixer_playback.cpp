// The mixer playing for real into an audio output (under CTest a PulseAudio
// null sink, see pulse_fixture.sh): the sink pulls the mix, the position
// moves, pause holds it, stop returns to the start, playback ends by itself
// at the end of the song, goes round a loop, and plays at 75 %. Without
// any audio output every test skips.

#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "mixer/mix_engine.h"
#include "support/ui/audio_output.h"
#include "support/mix_stems.h"
#include "support/test_support.h"
#include "support/ui/window_support.h"
#include "ui/mixer/mixer_audio_output.h"
#include "ui/mixer/mixer_window.h"
#include "ui/mixer/practice_bar.h"
#include "ui/mixer/waveform_view.h"

using namespace stemdesk;

namespace {

// Generous: a shared machine may play the null sink slower than real time.
constexpr int WAIT_MS = 60000;

QList<MixerTrack> stems(const QString& folder, double seconds)
{
    using test::StemFile;
    return {{QStringLiteral("Vocals"), test::write_stem(folder, StemFile{QStringLiteral("vocals.wav"), 44100, 2, seconds}),
             test::write_stem(folder + QStringLiteral("/repaired"),
                              StemFile{QStringLiteral("vocals_repaired.wav"), 48000, 2, seconds, SoundFileFormat::wav_pcm_24, 880.0})},
            {QStringLiteral("Drums"),
             test::write_stem(folder, StemFile{QStringLiteral("drums.flac"), 48000, 1, seconds, SoundFileFormat::flac_pcm_16, 110.0}),
             QString()}};
}

double seconds_at(const MixerWindow& w)
{
    return frames_to_seconds(w.engine().position());
}

}  // namespace

class TestMixerPlayback : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void plays_pauses_and_stops();
    void stops_at_the_end_of_the_song();
    void plays_round_a_loop();
    void plays_at_75_percent();
};

void TestMixerPlayback::initTestCase()
{
    const QString reason = test::mixer_missing_reason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    test::init_system_for_tests();
}

void TestMixerPlayback::init()
{
    const QString reason = test::missing_audio_output_reason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
}

void TestMixerPlayback::plays_pauses_and_stops()
{
    QTemporaryDir dir;
    MixerWindow w(stems(dir.path(), 4.0));
    w.show();
    QVERIFY(MixerAudioOutput::unavailable_reason().isEmpty());

    w.play_btn()->click();
    QVERIFY(w.output().is_playing());
    QCOMPARE(w.play_btn()->text(), QStringLiteral("Pause"));
    QTRY_VERIFY_WITH_TIMEOUT(seconds_at(w) >= 1.0, WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(w.position_lbl()->text(), QStringLiteral("0:01 / 0:04"), WAIT_MS);
    QVERIFY(w.row(1).wave->playhead() > 0.5);
    // A/B while playing keeps the sound going.
    QTest::mouseClick(w.row(0).ab_btn, Qt::LeftButton);
    const double before_ab = seconds_at(w);
    QTRY_VERIFY_WITH_TIMEOUT(seconds_at(w) > before_ab + 0.2, WAIT_MS);
    QVERIFY(w.engine().stream_error().isEmpty());

    // Pause: the sound stops where it was heard, and stays there.
    w.play_btn()->click();
    QVERIFY(!w.output().is_playing());
    QCOMPARE(w.play_btn()->text(), QStringLiteral("Play"));
    const std::int64_t paused = w.engine().position();
    // Not a wait for something to happen: a span of playing time (a few of
    // the sink's buffers) in which nothing may move.
    QTest::qWait(300);
    QCOMPARE(w.engine().position(), paused);

    w.play_btn()->click();
    QTRY_VERIFY_WITH_TIMEOUT(w.engine().position() > paused + 9600, WAIT_MS);
    w.stop_btn()->click();
    QVERIFY(!w.output().is_playing());
    QCOMPARE(w.engine().position(), std::int64_t{0});
    QCOMPARE(w.position_lbl()->text(), QStringLiteral("0:00 / 0:04"));
}

void TestMixerPlayback::stops_at_the_end_of_the_song()
{
    QTemporaryDir dir;
    MixerWindow w(stems(dir.path(), 1.0));
    w.show();
    w.engine().seek(24000);
    w.play_btn()->click();
    QVERIFY(w.output().is_playing());
    QTRY_VERIFY_WITH_TIMEOUT(!w.output().is_playing(), WAIT_MS);
    QCOMPARE(w.engine().position(), std::int64_t{0});
    QCOMPARE(w.play_btn()->text(), QStringLiteral("Play"));
}

void TestMixerPlayback::plays_round_a_loop()
{
    QTemporaryDir dir;
    MixerWindow w(stems(dir.path(), 2.0));
    w.show();
    const FrameRange loop{24000, 38400};  // 0.5 s to 0.8 s
    w.engine().set_loop(loop);
    w.play_btn()->click();
    // Over a second of playing, every position lies in the loop, and it wraps.
    int wraps = 0;
    std::int64_t last = w.engine().position();
    QElapsedTimer played;
    played.start();
    while (played.elapsed() < 1200 || wraps == 0) {
        QTest::qWait(15);
        const std::int64_t now = w.engine().position();
        QVERIFY2(now >= loop.start && now <= loop.end, qPrintable(QString::number(now)));
        wraps += now < last ? 1 : 0;
        last = now;
        QVERIFY2(played.elapsed() < WAIT_MS, "the loop never wrapped");
    }
    QVERIFY(w.output().is_playing());
    // Closing the window pauses it.
    w.close();
    QVERIFY(!w.output().is_playing());
}

void TestMixerPlayback::plays_at_75_percent()
{
    // Three quarters of a song second per second of output the sink takes,
    // and the key as it was: the playhead keeps to song time.
    QTemporaryDir dir;
    MixerWindow w(stems(dir.path(), 8.0));
    w.show();
    w.practice().tempo_edit()->setValue(75.0);
    QCOMPARE(w.engine().ratios().tempo, 0.75);
    w.play_btn()->click();
    QVERIFY(w.output().is_playing());
    QTRY_VERIFY_WITH_TIMEOUT(w.output().output_seconds() >= 0.5, WAIT_MS);
    const double song_from = frames_to_seconds(w.engine().position());
    const double out_from = w.output().output_seconds();
    QTRY_VERIFY_WITH_TIMEOUT(w.output().output_seconds() >= out_from + 3.0, WAIT_MS);
    const double rate = (frames_to_seconds(w.engine().position()) - song_from) / (w.output().output_seconds() - out_from);
    QVERIFY2(std::fabs(rate - 0.75) < 0.02, qPrintable(QStringLiteral("%1 song seconds per second").arg(rate)));
    QVERIFY(w.engine().stream_error().isEmpty());
    // Back to 100 % while playing: the song goes on from where it is heard.
    const std::int64_t before = w.engine().position();
    w.practice().tempo_edit()->setValue(100.0);
    QTRY_VERIFY_WITH_TIMEOUT(w.engine().position() > before + 4800, WAIT_MS);
    QVERIFY(w.engine().position() < before + 48000);
    w.stop_btn()->click();
}

QTEST_MAIN(TestMixerPlayback)
#include "test_mixer_playback.moc"
