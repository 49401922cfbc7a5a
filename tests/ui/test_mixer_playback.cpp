// The mixer playing for real into an audio output (under CTest a PulseAudio
// null sink, see pulse_fixture.sh): the sink pulls the mix, the position
// moves, pause holds it, stop returns to the start, playback ends by itself
// at the end of the song, goes round a loop, and plays at 75 %; the
// engine and its sink alone (what the sink's monitor records) are heard
// after twenty plays of every kind of change and a device that goes and
// comes back, and the count-in's first click is heard. Without any audio
// output every test skips.

#include <QDoubleSpinBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <utility>
#include <vector>

#include "mixer/mix_engine.h"
#include "support/ui/audio_output.h"
#include "support/mix_stems.h"
#include "support/test_support.h"
#include "support/ui/window_support.h"
#include "ui/mixer/mixer_audio_output.h"
#include "ui/mixer/mixer_window.h"
#include "practice/mixer_session.h"
#include "support/ui/window_driver.h"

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
    return frames_to_seconds(w.session().engine().position());
}

std::int64_t position(const MixerWindow& w)
{
    return w.session().engine().position();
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
    void sounds_after_every_kind_of_change();
    void count_in_is_heard_from_its_first_click();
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
    const test::WindowDriver ui(&w);
    QVERIFY(MixerAudioOutput::unavailable_reason().isEmpty());

    QVERIFY(ui.click(QStringLiteral("Play")));
    QVERIFY(w.session().is_playing());
    QVERIFY(ui.can_click(QStringLiteral("Pause")));
    QTRY_VERIFY_WITH_TIMEOUT(seconds_at(w) >= 1.0, WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(ui.label(QStringLiteral("Playhead"))->text(), QStringLiteral("0:01 / 0:04"), WAIT_MS);
    // A/B while playing keeps the sound going.
    QVERIFY(ui.click(QStringLiteral("Vocals original or repaired")));
    const double before_ab = seconds_at(w);
    QTRY_VERIFY_WITH_TIMEOUT(seconds_at(w) > before_ab + 0.2, WAIT_MS);
    QVERIFY(w.session().engine().stream_error().isEmpty());

    // Pause: the sound stops where it was heard, and stays there.
    QVERIFY(ui.click(QStringLiteral("Pause")));
    QVERIFY(!w.session().is_playing());
    QVERIFY(ui.can_click(QStringLiteral("Play")));
    const std::int64_t paused = position(w);
    // Not a wait for something to happen: a span of playing time (a few of
    // the sink's buffers) in which nothing may move.
    QTest::qWait(300);
    QCOMPARE(position(w), paused);

    QVERIFY(ui.click(QStringLiteral("Play")));
    QTRY_VERIFY_WITH_TIMEOUT(position(w) > paused + 9600, WAIT_MS);
    QVERIFY(ui.click(QStringLiteral("Stop")));
    QVERIFY(!w.session().is_playing());
    QCOMPARE(position(w), std::int64_t{0});
    QCOMPARE(ui.label(QStringLiteral("Playhead"))->text(), QStringLiteral("0:00 / 0:04"));
}

void TestMixerPlayback::stops_at_the_end_of_the_song()
{
    QTemporaryDir dir;
    MixerWindow w(stems(dir.path(), 1.0));
    w.show();
    w.session().seek(0.5);
    QVERIFY(test::WindowDriver(&w).click(QStringLiteral("Play")));
    QVERIFY(w.session().is_playing());
    QTRY_VERIFY_WITH_TIMEOUT(!w.session().is_playing(), WAIT_MS);
    QCOMPARE(position(w), std::int64_t{0});
    QVERIFY(test::WindowDriver(&w).can_click(QStringLiteral("Play")));
}

void TestMixerPlayback::plays_round_a_loop()
{
    QTemporaryDir dir;
    MixerWindow w(stems(dir.path(), 2.0));
    w.show();
    const FrameRange loop{24000, 38400};  // 0.5 s to 0.8 s
    w.session().set_loop(0.5, 0.8);
    QVERIFY(test::WindowDriver(&w).click(QStringLiteral("Play")));
    // Over a second of playing, every position lies in the loop, and it wraps.
    int wraps = 0;
    std::int64_t last = position(w);
    QElapsedTimer played;
    played.start();
    while (played.elapsed() < 1200 || wraps == 0) {
        QTest::qWait(15);
        const std::int64_t now = position(w);
        QVERIFY2(now >= loop.start && now <= loop.end, qPrintable(QString::number(now)));
        wraps += now < last ? 1 : 0;
        last = now;
        QVERIFY2(played.elapsed() < WAIT_MS, "the loop never wrapped");
    }
    QVERIFY(w.session().is_playing());
    // Closing the window pauses it.
    w.close();
    QVERIFY(!w.session().is_playing());
}

void TestMixerPlayback::plays_at_75_percent()
{
    // Three quarters of a song second per second of output the sink takes,
    // and the key as it was: the playhead keeps to song time.
    QTemporaryDir dir;
    MixerWindow w(stems(dir.path(), 8.0));
    w.show();
    const test::WindowDriver ui(&w);
    ui.set_number(QStringLiteral("Tempo in percent"), QStringLiteral("75"));
    QCOMPARE(w.session().ratios().tempo, 0.75);
    QVERIFY(ui.click(QStringLiteral("Play")));
    QVERIFY(w.session().is_playing());
    MixerAudioOutput& out = *w.output();
    QTRY_VERIFY_WITH_TIMEOUT(out.output_seconds() >= 0.5, WAIT_MS);
    const double song_from = seconds_at(w);
    const double out_from = out.output_seconds();
    QTRY_VERIFY_WITH_TIMEOUT(out.output_seconds() >= out_from + 3.0, WAIT_MS);
    const double rate = (seconds_at(w) - song_from) / (out.output_seconds() - out_from);
    QVERIFY2(std::fabs(rate - 0.75) < 0.02, qPrintable(QStringLiteral("%1 song seconds per second").arg(rate)));
    QVERIFY(w.session().engine().stream_error().isEmpty());
    // Back to 100 % while playing: the song goes on from where it is heard.
    const std::int64_t before = position(w);
    ui.set_number(QStringLiteral("Tempo in percent"), QStringLiteral("100"));
    QTRY_VERIFY_WITH_TIMEOUT(position(w) > before + 4800, WAIT_MS);
    QVERIFY(position(w) < before + 48000);
    QVERIFY(ui.click(QStringLiteral("Stop")));
}

namespace {

// The engine and its sink without a window, with what the null sink plays
// recorded from its monitor.
struct Player {
    explicit Player(const QList<MixerTrack>& tracks) : engine(tracks), output(engine) {}

    MixEngine engine;
    MixerAudioOutput output;
    test::SinkRecorder recorder;
};

// Levels in dBFS (RMS): the stems play at about -25; a click at 0 dB about
// -12 at its start; the recording of nothing playing is digital silence.
constexpr double SOUND_DB = -45.0;
constexpr double QUIET_DB = -70.0;

// Plays on (or starts playing) and hears it: sound reaches the sink's
// monitor after the moment this is called, and the song moves on.
bool hear(Player& p, const QString& after)
{
    const QByteArray what = after.toUtf8();
    std::int64_t from = p.recorder.frames();
    if (!p.output.is_playing()) {
        // Nothing of an earlier play may count: wait for the quiet first.
        from = p.recorder.wait_for_silence(from, WAIT_MS, QUIET_DB);
        if (from < 0) {
            qWarning("%s: the sink's monitor never fell quiet", what.constData());
            return false;
        }
        if (!p.output.play()) {
            qWarning("%s: play() failed", what.constData());
            return false;
        }
    }
    const std::int64_t song_at = p.engine.position();
    const std::int64_t sound = p.recorder.wait_for_sound(from, WAIT_MS, SOUND_DB);
    if (sound < 0) {
        qWarning("%s: nothing heard (%lld frames recorded after the mark)", what.constData(),
                 static_cast<long long>(p.recorder.frames() - from));
        return false;
    }
    if (!QTest::qWaitFor([&] { return p.engine.position() != song_at; }, WAIT_MS)) {
        qWarning("%s: the song stood still", what.constData());
        return false;
    }
    return true;
}

}  // namespace

void TestMixerPlayback::sounds_after_every_kind_of_change()
{
    // Twenty plays, each after other presses and changes (alone, in quick
    // succession, while paused and while playing), one sink each time:
    // every one is heard, and none needed its sink replaced but those
    // whose device went away.
    QTemporaryDir dir;
    Player p(stems(dir.path(), 4.0));
    QVERIFY2(p.recorder.start(), qPrintable(p.recorder.error()));
    MixEngine& e = p.engine;
    MixerAudioOutput& out = p.output;
    const auto stop = [&] {
        out.pause();
        e.seek(e.loop() ? e.loop()->start : 0);
    };
    const auto control = [&](int row, auto change) {
        StemControls c = e.controls(row);
        change(c);
        e.set_controls(row, c);
    };
    const std::vector<std::pair<const char*, std::function<void()>>> cycles = {
        {"play, pause", [&] { out.pause(); }},
        {"play, stop", [&] { stop(); }},
        {"play, pause, play, pause at once", [&] { out.pause(); out.play(); out.pause(); }},
        {"seek while paused", [&] { out.pause(); e.seek(seconds_to_frames(2.5)); }},
        {"seek while playing", [&] { e.seek(seconds_to_frames(1.0)); }},
        {"loop on while playing", [&] { e.set_loop(FrameRange{seconds_to_frames(0.5), seconds_to_frames(1.5)}); }},
        {"stop in the loop", [&] { stop(); }},
        {"loop off while paused", [&] { out.pause(); e.set_loop(std::nullopt); }},
        {"75 % and -2 semitones while playing", [&] { e.set_ratios({0.75, -2.0}); }},
        {"140 % and +3 semitones while paused", [&] { out.pause(); e.set_ratios({1.4, 3.0}); }},
        {"back to 100 %, then stop", [&] { e.set_ratios({1.0, 0.0}); stop(); }},
        {"vocals muted while playing", [&] { control(0, [](StemControls& c) { c.mute = true; }); }},
        {"drums solo while paused", [&] { out.pause(); control(1, [](StemControls& c) { c.solo = true; }); }},
        {"vocals B while playing", [&] { control(0, [](StemControls& c) { c.repaired = true; }); }},
        {"solo and mute off, stop", [&] {
             control(1, [](StemControls& c) { c.solo = false; });
             control(0, [](StemControls& c) { c.mute = false; });
             stop();
         }},
        {"the device goes away while paused and comes back", [&] {
             out.pause();
             QVERIFY(test::remove_null_sink(WAIT_MS));
             QSignalSpy failed(&out, &MixerAudioOutput::failed);
             QVERIFY(!out.play());
             QCOMPARE(failed.size(), 1);
             QVERIFY(test::restore_null_sink(WAIT_MS));
             QVERIFY2(p.recorder.start(), qPrintable(p.recorder.error()));
         }},
        {"the device goes away while playing and comes back", [&] {
             QSignalSpy failed(&out, &MixerAudioOutput::failed);
             QVERIFY(test::remove_null_sink(WAIT_MS));
             QTRY_VERIFY_WITH_TIMEOUT(!out.is_playing(), WAIT_MS);
             QCOMPARE(failed.size(), 1);
             QVERIFY(test::restore_null_sink(WAIT_MS));
             QVERIFY2(p.recorder.start(), qPrintable(p.recorder.error()));
         }},
        {"seek near the end, play to it, from the start", [&] {
             e.seek(e.length() - 2400);
             QTRY_VERIFY_WITH_TIMEOUT(e.at_end(), WAIT_MS);
             out.pause();
             e.seek(0);
         }},
        {"60 % with a loop while playing", [&] {
             e.set_ratios({0.6, 0.0});
             e.set_loop(FrameRange{seconds_to_frames(1.0), seconds_to_frames(1.4)});
         }},
        {"everything off, pause", [&] {
             e.set_loop(std::nullopt);
             e.set_ratios({1.0, 0.0});
             control(0, [](StemControls& c) { c.repaired = false; });
             out.pause();
         }},
    };
    QCOMPARE(cycles.size(), std::size_t{20});
    for (const auto& [what, change] : cycles) {
        QVERIFY2(hear(p, QStringLiteral("before ") + QLatin1String(what)), what);
        change();
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(hear(p, QStringLiteral("after ") + QLatin1String(what)), what);
    }
    QVERIFY(e.stream_error().isEmpty());
    // Only the sink whose device went while it played (the device that
    // went while paused had none).
    QCOMPARE(out.replaced_sinks(), 1);
}

void TestMixerPlayback::count_in_is_heard_from_its_first_click()
{
    // Through the sink, as it starts: the accented click first (none of it
    // lost to the sink's start), three more a beat apart, the song on the
    // beat after. Twice, so that the second sink's start counts too.
    QTemporaryDir dir;
    Player p(stems(dir.path(), 4.0));
    QVERIFY2(p.recorder.start(), qPrintable(p.recorder.error()));
    const BeatGrid grid{120.0, 0.0};
    p.engine.set_beat_grid(grid);
    // Onsets are found to a 2.5 ms hop of 5 ms windows.
    constexpr std::int64_t TOL = 480;
    const std::int64_t beat = seconds_to_frames(grid.beat_seconds());
    for (int round = 0; round < 2; ++round) {
        const std::int64_t quiet = p.recorder.wait_for_silence(p.recorder.frames(), WAIT_MS, QUIET_DB);
        QVERIFY(quiet >= 0);
        QVERIFY(p.engine.start_count_in());
        QVERIFY(p.output.play());
        std::vector<std::int64_t> at;
        std::int64_t from = quiet;
        for (int k = 0; k <= BeatGrid::BEATS_PER_BAR; ++k) {
            at.push_back(p.recorder.wait_for_sound(from, WAIT_MS, SOUND_DB));
            QVERIFY2(at.back() >= 0, qPrintable(QStringLiteral("sound %1 never came").arg(k)));
            QVERIFY2(k == 0 || std::llabs(at[k] - at[0] - k * beat) <= TOL,
                     qPrintable(QStringLiteral("sound %1 at %2 frames after the first, not %3")
                                    .arg(k).arg(at[k] - at[0]).arg(k * beat)));
            from = at.back() + beat / 2;  // past the click's ring
        }
        QTRY_VERIFY_WITH_TIMEOUT(p.recorder.frames() >= at.back() + beat / 2, WAIT_MS);
        // 20 ms from each click's start: all click.
        const double accent = p.recorder.tone_hz(at[0], 960);
        for (int k = 1; k < BeatGrid::BEATS_PER_BAR; ++k)
            QVERIFY2(accent > 1.2 * p.recorder.tone_hz(at[k], 960),
                     qPrintable(QStringLiteral("first click %1 Hz, click %2 %3 Hz").arg(accent).arg(k).arg(p.recorder.tone_hz(at[k], 960))));
        // The fifth sound is the song's, not a click: still sounding 50 ms
        // on, where a click has died away.
        const std::int64_t later = at.back() + 2400;
        QVERIFY2(p.recorder.wait_for_sound(later, WAIT_MS, SOUND_DB) < later + test::SinkRecorder::SOUND_WINDOW_FRAMES,
                 "the fifth sound died away as a click does");
        QVERIFY(p.engine.position() > 0);
        p.output.pause();
        p.engine.seek(0);
    }
}

QTEST_MAIN(TestMixerPlayback)
#include "test_mixer_playback.moc"
