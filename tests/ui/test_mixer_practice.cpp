// The Mixer's practice controls offscreen, without playing: tempo and key
// from the slider, the typed value and the keys; the song's beats found in
// the background and shown (BPM, grid, bar and beat); the first downbeat
// moved; loops in bars, at the playhead and snapped to beats; the faders'
// fine drag, Shift and double-click; the song's settings remembered beside
// its stems and restored; the rows replaced by set_tracks() for the same
// song and for another one.

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

#include "mixer/mix_engine.h"
#include "mixer/mix_settings.h"
#include "support/drum_patterns.h"
#include "support/mix_stems.h"
#include "support/ui/dialog_fixture.h"
#include "support/ui/window_support.h"
#include "ui/mixer/fader_slider.h"
#include "ui/mixer/mixer_window.h"
#include "ui/mixer/practice_bar.h"
#include "ui/mixer/waveform_view.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// A song at 120 BPM (a bar is 2 s), its first bar at 0.5 s, 12 s long:
// drums and a bass tone; a second folder holds another song.
struct Songs {
    QTemporaryDir dir;
    QString folder;
    QString other_folder;
    QList<MixerTrack> tracks;
    QList<MixerTrack> other_tracks;

    Songs() : folder(dir.filePath(QStringLiteral("One"))), other_folder(dir.filePath(QStringLiteral("Two")))
    {
        QDir().mkpath(folder);
        const Pattern pattern{120.0, ROCK, 0.5, 12.0};
        tracks = {{QStringLiteral("Drums"), write_mono(folder + QStringLiteral("/drums.wav"), drums(pattern, 48000), 48000), QString()},
                  {QStringLiteral("Bass"), write_stem(folder, StemFile{QStringLiteral("bass.wav"), 48000, 1, 12.0, SoundFileFormat::wav_pcm_16, 55.0}),
                   QString()}};
        other_tracks = {{QStringLiteral("Vocals"), write_stem(other_folder, StemFile{QStringLiteral("vocals.wav"), 48000, 2, 3.0}), QString()}};
    }

    MixerTrack guitar() const
    {
        return {QStringLiteral("Guitar"), write_stem(folder, StemFile{QStringLiteral("guitar.wav"), 48000, 2, 12.0, SoundFileFormat::wav_pcm_16, 220.0}),
                QString()};
    }
};

// A mixer on the song, shown offscreen, its prompts recorded, its beats found.
struct Window {
    RecordingPrompts::Log log;
    MixerWindow w;

    Window(const QList<MixerTrack>& tracks, const QString& folder) : w(tracks, folder)
    {
        w.set_prompts(std::make_unique<RecordingPrompts>(&log));
        w.show();
        if (!QTest::qWaitForWindowExposed(&w) || !QTest::qWaitFor([this] { return !w.searching_beats(); }, 60000))
            qWarning("the mixer did not come up");
    }
};

void key(QWidget* w, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QTest::keyClick(w, k, mods);
}

}  // namespace

class TestMixerPractice : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void tempo_and_key_reach_the_engine();
    void beats_are_found_and_shown();
    void loops_fit_the_music();
    void fader_moves_finely_near_0_db();
    void settings_are_remembered_per_song();
    void rows_replaced_for_the_same_song_and_another();
    void no_beat_no_click();

private:
    std::unique_ptr<Songs> songs_;
};

void TestMixerPractice::initTestCase()
{
    const QString reason = mixer_missing_reason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    init_system_for_tests();
}

void TestMixerPractice::init()
{
    songs_ = std::make_unique<Songs>();
}

void TestMixerPractice::tempo_and_key_reach_the_engine()
{
    Window win(songs_->tracks, songs_->folder);
    MixerWindow& w = win.w;
    PracticeBar& bar = w.practice();
    QCOMPARE(w.engine().ratios(), (StretchRatios{1.0, 0.0}));

    bar.tempo_slider()->setValue(80);
    QCOMPARE(w.engine().ratios().tempo, 0.8);
    QCOMPARE(bar.tempo_edit()->value(), 80.0);
    bar.tempo_edit()->setValue(72.5);  // typed
    QCOMPARE(w.engine().ratios().tempo, 0.725);
    QCOMPARE(bar.tempo_slider()->value(), 73);
    key(&w, Qt::Key_Minus);  // to the next 5 % step down
    QCOMPARE(bar.tempo_edit()->value(), 70.0);
    key(&w, Qt::Key_Plus);
    key(&w, Qt::Key_Equal);
    QCOMPARE(w.engine().ratios().tempo, 0.8);
    bar.tempo_down_btn()->click();
    QCOMPARE(w.engine().ratios().tempo, 0.75);
    for (int i = 0; i < 20; ++i)
        bar.tempo_down_btn()->click();
    QCOMPARE(w.engine().ratios().tempo, 0.5);  // the slowest

    key(&w, Qt::Key_Up);
    key(&w, Qt::Key_Up);
    key(&w, Qt::Key_Down, Qt::ShiftModifier);
    QCOMPARE(bar.semitones_edit()->value(), 2);
    QCOMPARE(bar.cents_edit()->value(), -PracticeBar::CENT_STEP);
    QVERIFY(std::fabs(w.engine().ratios().semitones - (2.0 - PracticeBar::CENT_STEP / 100.0)) < 1e-12);
    for (int i = 0; i < 30; ++i)
        key(&w, Qt::Key_Down);
    QCOMPARE(bar.semitones_edit()->value(), -12);

    // Every practice control says what it does.
    for (QWidget* c : std::initializer_list<QWidget*>{bar.tempo_slider(), bar.tempo_edit(), bar.tempo_down_btn(), bar.tempo_up_btn(),
                                                      bar.semitones_edit(), bar.cents_edit(), bar.bpm_lbl(), bar.downbeat_btn(),
                                                      bar.click_chk(), bar.click_slider(), bar.count_in_chk(), bar.count_in_slider(),
                                                      bar.snap_chk(), bar.loop_bars_btn(2), bar.loop_bars_btn(4), bar.loop_bars_btn(8),
                                                      w.bar_lbl()})
        QVERIFY2(!c->toolTip().isEmpty(), qPrintable(c->metaObject()->className()));

    // The click and count-in settings reach the engine.
    bar.click_chk()->setChecked(true);
    bar.count_in_slider()->setValue(-20);
    QCOMPARE(w.engine().click(), (ClickSettings{true, CLICK_DEFAULT_DB, false, -20.0}));
}

void TestMixerPractice::beats_are_found_and_shown()
{
    Window win(songs_->tracks, songs_->folder);
    MixerWindow& w = win.w;
    const std::optional<BeatGrid> grid = w.engine().beat_grid();
    QVERIFY(grid);
    QVERIFY(std::fabs(grid->bpm - 120.0) < 1.2);
    QVERIFY(std::fabs(grid->downbeat_s - 0.5) < 0.025);
    QCOMPARE(w.practice().bpm_lbl()->text(), bpm_text(grid->bpm));
    QVERIFY(w.practice().loop_bars_btn(4)->isEnabled());
    for (int i = 0; i < w.row_count(); ++i)
        QCOMPARE(w.row(i).wave->beat_grid(), grid);

    // The playhead reads in bars and beats.
    QTest::mouseClick(w.row(1).wave, Qt::LeftButton, {}, QPoint(w.row(1).wave->x_of(grid->time_of_beat(9.5)), 10));
    QCOMPARE(w.bar_lbl()->text(), QStringLiteral("bar 3.2"));

    // "Downbeat Here" makes the nearest beat the first of a bar.
    w.engine().seek(seconds_to_frames(grid->time_of_beat(2.1)));
    w.practice().downbeat_btn()->click();
    QCOMPARE(w.engine().beat_grid()->downbeat_s, grid->time_of_beat(2.0));
    QCOMPARE(w.row(0).wave->beat_grid()->downbeat_s, grid->time_of_beat(2.0));
    QCOMPARE(w.settings().downbeat_s, grid->time_of_beat(2.0));
}

void TestMixerPractice::loops_fit_the_music()
{
    Window win(songs_->tracks, songs_->folder);
    MixerWindow& w = win.w;
    const BeatGrid grid = *w.engine().beat_grid();
    const auto loop_s = [&w] {
        const FrameRange l = *w.engine().loop();
        return std::pair{frames_to_seconds(l.start), frames_to_seconds(l.end)};
    };
    const auto near = [](double a, double b) { return std::fabs(a - b) < 1.5 / MIX_RATE; };

    // Four bars from the bar line nearest the playhead (a hair before bar 2).
    w.engine().seek(seconds_to_frames(grid.time_of_beat(4.0) - 0.05));
    w.practice().loop_bars_btn(4)->click();
    QVERIFY(near(loop_s().first, grid.time_of_beat(4.0)));
    QVERIFY(near(loop_s().second, grid.time_of_beat(20.0)));
    QCOMPARE(w.engine().position(), seconds_to_frames(grid.time_of_beat(4.0)));
    w.practice().loop_bars_btn(2)->click();
    QVERIFY(near(loop_s().second, grid.time_of_beat(12.0)));

    // [ and ] at the playhead, on the nearest beat.
    w.engine().seek(seconds_to_frames(grid.time_of_beat(6.2)));
    key(&w, Qt::Key_BracketLeft);
    QVERIFY(near(loop_s().first, grid.time_of_beat(6.0)));
    QVERIFY(near(loop_s().second, grid.time_of_beat(12.0)));
    w.engine().seek(seconds_to_frames(grid.time_of_beat(9.8)));
    key(&w, Qt::Key_BracketRight);
    QVERIFY(near(loop_s().first, grid.time_of_beat(6.0)));
    QVERIFY(near(loop_s().second, grid.time_of_beat(10.0)));

    // A drag across a waveform snaps to beats; unsnapped it does not.
    WaveformView* wave = w.row(1).wave;
    const auto drag = [wave](double from, double to) {
        QTest::mousePress(wave, Qt::LeftButton, {}, QPoint(wave->x_of(from), 10));
        QTest::mouseMove(wave, QPoint(wave->x_of((from + to) / 2), 10));
        QTest::mouseMove(wave, QPoint(wave->x_of(to), 10));
        QTest::mouseRelease(wave, Qt::LeftButton, {}, QPoint(wave->x_of(to), 10));
    };
    drag(grid.time_of_beat(2.3), grid.time_of_beat(7.8));
    QVERIFY(near(loop_s().first, grid.time_of_beat(2.0)));
    QVERIFY(near(loop_s().second, grid.time_of_beat(8.0)));
    w.practice().snap_chk()->setChecked(false);
    drag(grid.time_of_beat(2.3), grid.time_of_beat(7.8));
    const double px = wave->duration() / (wave->width() - 1);
    QVERIFY(std::fabs(loop_s().first - grid.time_of_beat(2.3)) <= px);
}

void TestMixerPractice::fader_moves_finely_near_0_db()
{
    Window win(songs_->tracks, songs_->folder);
    MixerWindow& w = win.w;
    FaderSlider* fader = w.row(1).level_slider;
    // The middle of the handle, where the style draws it.
    const auto handle = [fader] {
        QStyleOptionSlider option;
        option.initFrom(fader);
        option.orientation = Qt::Horizontal;
        option.minimum = fader->minimum();
        option.maximum = fader->maximum();
        option.sliderPosition = option.sliderValue = fader->value();
        return fader->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, fader).center();
    };
    const auto drag = [&](int dx, Qt::KeyboardModifiers mods) {
        const QPoint from = handle();
        QTest::mousePress(fader, Qt::LeftButton, mods, from);
        // QTest's mouse moves carry no modifiers: these are sent as they come.
        for (int step = 1; step <= 4; ++step) {
            const QPointF at(from + QPoint(dx * step / 4, 0));
            QMouseEvent move(QEvent::MouseMove, at, fader->mapToGlobal(at), Qt::NoButton, Qt::LeftButton, mods);
            QApplication::sendEvent(fader, &move);
        }
        QTest::mouseRelease(fader, Qt::LeftButton, mods, from + QPoint(dx, 0));
    };
    // A 67-pixel drag down from 0 dB.
    drag(-67, Qt::NoModifier);
    const double coarse = w.engine().controls(1).level_db;
    QVERIFY2(coarse < -8.0 && coarse > -20.0, qPrintable(QString::number(coarse)));
    QCOMPARE(w.row(1).level_edit->text(), level_text(coarse));
    // Double-click: 0 dB.
    QTest::mouseDClick(fader, Qt::LeftButton, {}, handle());
    QCOMPARE(w.engine().controls(1).level_db, 0.0);
    QCOMPARE(w.row(1).level_edit->text(), QStringLiteral("0.0 dB"));
    // With Shift, the same drag goes a tenth as far.
    drag(-67, Qt::ShiftModifier);
    const double fine = w.engine().controls(1).level_db;
    QVERIFY2(fine < 0.0 && fine > -3.0, qPrintable(QString::number(fine)));
}

void TestMixerPractice::settings_are_remembered_per_song()
{
    const QString file = mix_settings_path(songs_->folder);
    {
        Window win(songs_->tracks, songs_->folder);
        MixerWindow& w = win.w;
        QVERIFY(!QFile::exists(file));  // opening writes nothing
        w.practice().tempo_edit()->setValue(85.0);
        w.practice().semitones_edit()->setValue(-3);
        w.practice().cents_edit()->setValue(20);
        QTest::mouseClick(w.row(0).mute_btn, Qt::LeftButton);
        w.row(1).level_edit->setText(QStringLiteral("-7.5"));
        QTest::keyClick(w.row(1).level_edit, Qt::Key_Return);
        w.practice().loop_bars_btn(2)->click();
        w.engine().seek(seconds_to_frames(3.05));
        w.practice().downbeat_btn()->click();
        w.practice().count_in_chk()->setChecked(true);
        QTRY_VERIFY(QFile::exists(file));  // written a moment after the changes
    }
    const std::optional<SongMixSettings> saved = read_mix_settings(file);
    QVERIFY(saved);
    QCOMPARE(saved->tempo_percent, 85.0);

    Window win(songs_->tracks, songs_->folder);
    MixerWindow& w = win.w;
    QCOMPARE(w.engine().ratios(), (StretchRatios{0.85, -2.8}));
    QCOMPARE(w.practice().semitones_edit()->value(), -3);
    QCOMPARE(w.practice().cents_edit()->value(), 20);
    QVERIFY(w.engine().controls(0).mute);
    QVERIFY(w.row(0).mute_btn->isChecked());
    QCOMPARE(w.engine().controls(1).level_db, -7.5);
    QCOMPARE(w.row(1).level_edit->text(), QStringLiteral("-7.5 dB"));
    QVERIFY(w.engine().loop());
    QVERIFY(std::llabs(w.engine().loop()->frames() - seconds_to_frames(2 * w.engine().beat_grid()->bar_seconds())) <= 1);
    QCOMPARE(w.engine().beat_grid()->downbeat_s, *saved->downbeat_s);
    QVERIFY(w.practice().count_in_chk()->isChecked());
    QVERIFY(w.engine().click().count_in);

    // A file that is no settings file: the defaults, and the window says so.
    QFile garbage(file);
    QVERIFY(garbage.open(QIODevice::WriteOnly) && garbage.write("{ not json") > 0);
    garbage.close();
    Window fresh(songs_->tracks, songs_->folder);
    QCOMPARE(fresh.w.engine().ratios(), StretchRatios{});
    QVERIFY(fresh.w.status_lbl()->text().contains(QStringLiteral("were not used")));
}

void TestMixerPractice::rows_replaced_for_the_same_song_and_another()
{
    Window win(songs_->tracks, songs_->folder);
    MixerWindow& w = win.w;
    w.practice().tempo_edit()->setValue(70.0);
    QTest::mouseClick(w.row(1).solo_btn, Qt::LeftButton);  // bass soloed
    w.engine().set_loop(FrameRange{48000, 144000});
    w.engine().seek(100000);
    const std::optional<BeatGrid> grid = w.engine().beat_grid();

    // The same song with a guitar row more: the transport and the bass stay.
    QList<MixerTrack> more = songs_->tracks;
    more.append(songs_->guitar());
    w.set_tracks(more, songs_->folder);
    QCOMPARE(w.row_count(), 3);
    QCOMPARE(w.row(2).name_lbl->text(), QStringLiteral("Guitar"));
    QCOMPARE(w.engine().ratios().tempo, 0.7);
    QCOMPARE(w.engine().loop(), (std::optional<FrameRange>{FrameRange{48000, 144000}}));
    QCOMPARE(w.engine().position(), std::int64_t{100000});
    QVERIFY(w.engine().controls(1).solo);
    QCOMPARE(w.engine().controls(2), StemControls{});
    QCOMPARE(w.engine().beat_grid(), grid);  // the drums did not change: no new search
    QVERIFY(!w.searching_beats());

    // Another song: stopped, its own settings (none yet), its own beats.
    w.set_tracks(songs_->other_tracks, songs_->other_folder);
    QCOMPARE(w.song_folder(), songs_->other_folder);
    QCOMPARE(w.row_count(), 1);
    QCOMPARE(w.engine().ratios(), StretchRatios{});
    QVERIFY(!w.engine().loop());
    QCOMPARE(w.engine().position(), std::int64_t{0});
    QTRY_VERIFY_WITH_TIMEOUT(!w.searching_beats(), 60000);
    QVERIFY(!w.engine().beat_grid());  // a tone has no beat
    // The first song's settings were written when it went.
    const std::optional<SongMixSettings> first = read_mix_settings(mix_settings_path(songs_->folder));
    QVERIFY(first);
    QCOMPARE(first->tempo_percent, 70.0);
    QVERIFY(first->row(QStringLiteral("Bass"))->solo);
}

void TestMixerPractice::no_beat_no_click()
{
    Window win(songs_->other_tracks, songs_->other_folder);
    MixerWindow& w = win.w;
    // The beat search runs in the background: its answer comes when it ends.
    QTRY_COMPARE_WITH_TIMEOUT(w.practice().bpm_lbl()->text(), QStringLiteral("No steady beat"), 20000);
    for (QWidget* c : std::initializer_list<QWidget*>{w.practice().click_chk(), w.practice().count_in_chk(),
                                                      w.practice().downbeat_btn(), w.practice().loop_bars_btn(4)})
        QVERIFY(!c->isEnabled());
    QCOMPARE(w.bar_lbl()->text(), QString());
    // [ and ] still set loop ends, at the playhead itself.
    w.engine().seek(33333);
    key(&w, Qt::Key_BracketLeft);
    QCOMPARE(w.engine().loop()->start, std::int64_t{33333});
}

QTEST_MAIN(TestMixerPractice)
#include "test_mixer_practice.moc"
