// The Mixer's practice bar and keys offscreen, without playing, driven as
// a user drives them: tempo and key from the slider, the typed values, the
// − and + buttons and the keys; the song's tempo as found and as heard;
// the controls that need the song's beats, disabled while it has none; the
// playhead moved by beats and bars and loop ends set from the keys; M and S
// on the selected row; the fader's fine drag, Shift and double-click. What
// the model does with each change is tested on the model
// (tests/core/test_mixer_session.cpp).

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>

#include "mixer/beat_grid.h"
#include "mixer/mix_rules.h"
#include "practice/mixer_session.h"
#include "support/drum_patterns.h"
#include "support/mix_stems.h"
#include "support/ui/dialog_fixture.h"
#include "support/ui/window_driver.h"
#include "support/ui/window_support.h"
#include "ui/mixer/fader_slider.h"
#include "ui/mixer/mixer_window.h"
#include "ui/mixer/waveform_view.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// A song at 120 BPM (a bar is 2 s), its first bar at 0.5 s, 12 s long:
// drums, with a crash on beat 1 of every other bar so that the music says
// where the bars start, and a bass tone; and a song of one tone, which has
// no beat.
struct Songs {
    QTemporaryDir dir;
    QList<MixerTrack> drums;
    QList<MixerTrack> tone;

    Songs()
    {
        const QString one = dir.filePath(QStringLiteral("One"));
        QDir().mkpath(one);
        const Pattern pattern{120.0, ROCK, 0.5, 12.0, 0, 2};
        drums = {{QStringLiteral("Drums"), write_mono(one + QStringLiteral("/drums.wav"), test::drums(pattern, 48000), 48000),
                  QString()},
                 {QStringLiteral("Bass"),
                  write_stem(one, StemFile{QStringLiteral("bass.wav"), 48000, 1, 12.0, SoundFileFormat::wav_pcm_16, 55.0}),
                  QString()}};
        tone = {{QStringLiteral("Vocals"), write_stem(dir.filePath(QStringLiteral("Two")), StemFile{QStringLiteral("vocals.wav"), 48000, 2, 3.0}),
                 QString()}};
    }
};

const QString FINDING = QStringLiteral("Finding the beat…");

// A Mixer window shown offscreen, its prompts recorded.
struct Window {
    RecordingPrompts::Log log;
    MixerWindow w;
    WindowDriver ui{&w};

    explicit Window(const QList<MixerTrack>& tracks) : w(tracks)
    {
        w.set_prompts(std::make_unique<RecordingPrompts>(&log));
        w.show();
        if (!QTest::qWaitForWindowExposed(&w))
            qWarning("the mixer was not shown");
    }
    MixerSession& session() const { return w.session(); }
    // Waits for the end of the beat search that opening the song started,
    // as the bar shows it. (The model's searching_beats() turns false when
    // the search's worker is gone, which can be before its answer arrives.)
    bool search_ended() const
    {
        return QTest::qWaitFor([this] { return text_of(QStringLiteral("Song tempo")) != FINDING; }, 60000);
    }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(&w, k, mods); }
    QString text_of(const QString& label) const { return ui.label(label)->text(); }
};

// What needs the song's beats.
const QStringList BEAT_CONTROLS = {QStringLiteral("Downbeat Here"), QStringLiteral("Loop 2 bars"),
                                   QStringLiteral("Loop 4 bars"), QStringLiteral("Loop 8 bars")};
const QStringList BEAT_CHECK_BOXES = {QStringLiteral("Click"), QStringLiteral("Count-in"), QStringLiteral("Snap to beats")};

bool beat_controls_enabled(const WindowDriver& ui, bool enabled)
{
    for (const QString& name : BEAT_CONTROLS) {
        if (ui.button(name)->isEnabled() != enabled)
            return false;
    }
    for (const QString& name : BEAT_CHECK_BOXES) {
        if (ui.check_box(name)->isEnabled() != enabled)
            return false;
    }
    return true;
}

// Within a frame: a time set in seconds lands on a frame.
bool near(double a, double b)
{
    return std::fabs(a - b) <= 1.0 / MIX_RATE;
}

using Act = std::function<void(Window&)>;

}  // namespace

Q_DECLARE_METATYPE(Act)

class TestMixerPractice : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void tempo_and_key_reach_the_model_data();
    void tempo_and_key_reach_the_model();
    void the_songs_tempo_as_found_and_heard();
    void no_beat_no_click();
    void beat_controls_reach_the_model();
    void keys_move_by_beats_and_set_loop_ends();
    void m_and_s_act_on_the_selected_row();
    void space_plays();
    void fader_moves_finely_near_0_db();

private:
    std::unique_ptr<Songs> songs_;
};

void TestMixerPractice::initTestCase()
{
    const QString reason = mixer_missing_reason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    init_system_for_tests();
    songs_ = std::make_unique<Songs>();
}

void TestMixerPractice::tempo_and_key_reach_the_model_data()
{
    QTest::addColumn<Act>("act");
    QTest::addColumn<double>("tempo");      // the model's ratios
    QTest::addColumn<double>("semitones");
    QTest::addColumn<int>("slider");        // what the bar shows
    QTest::addColumn<QString>("percent");
    QTest::addColumn<QString>("key");       // "semitones cents"
    const auto slide = [](int percent) {
        return Act([percent](Window& w) { w.ui.slider(QStringLiteral("Tempo"))->setValue(percent); });
    };
    const auto typed = [](const QString& spin, const QString& text) {
        return Act([spin, text](Window& w) { w.ui.set_number(spin, text); });
    };
    const auto press = [](const QString& button) { return Act([button](Window& w) { w.ui.click(button); }); };
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        return Act([k, mods](Window& w) { w.key(k, mods); });
    };
    QTest::newRow("slider") << slide(80) << 0.8 << 0.0 << 80 << "80.0 %" << "0 st 0 ct";
    QTest::newRow("typed tempo") << typed(QStringLiteral("Tempo in percent"), QStringLiteral("72.5")) << 0.725 << 0.0
                                 << 73 << "72.5 %" << "0 st 0 ct";
    QTest::newRow("Slower") << press(QStringLiteral("Slower")) << 0.95 << 0.0 << 95 << "95.0 %" << "0 st 0 ct";
    QTest::newRow("Faster") << press(QStringLiteral("Faster")) << 1.05 << 0.0 << 105 << "105.0 %" << "0 st 0 ct";
    QTest::newRow("key -") << key(Qt::Key_Minus) << 0.95 << 0.0 << 95 << "95.0 %" << "0 st 0 ct";
    QTest::newRow("key +") << key(Qt::Key_Plus) << 1.05 << 0.0 << 105 << "105.0 %" << "0 st 0 ct";
    QTest::newRow("key = (+ unshifted)") << key(Qt::Key_Equal) << 1.05 << 0.0 << 105 << "105.0 %" << "0 st 0 ct";
    QTest::newRow("typed semitones") << typed(QStringLiteral("Key semitones"), QStringLiteral("-3")) << 1.0 << -3.0
                                     << 100 << "100.0 %" << "-3 st 0 ct";
    QTest::newRow("typed cents") << typed(QStringLiteral("Key cents"), QStringLiteral("20")) << 1.0 << 0.2 << 100
                                 << "100.0 %" << "0 st 20 ct";
    QTest::newRow("Up") << key(Qt::Key_Up) << 1.0 << 1.0 << 100 << "100.0 %" << "1 st 0 ct";
    QTest::newRow("Down") << key(Qt::Key_Down) << 1.0 << -1.0 << 100 << "100.0 %" << "-1 st 0 ct";
    QTest::newRow("Shift+Up") << key(Qt::Key_Up, Qt::ShiftModifier) << 1.0 << 0.05 << 100 << "100.0 %" << "0 st 5 ct";
    QTest::newRow("Shift+Down") << key(Qt::Key_Down, Qt::ShiftModifier) << 1.0 << -0.05 << 100 << "100.0 %"
                                << "0 st -5 ct";
}

void TestMixerPractice::tempo_and_key_reach_the_model()
{
    QFETCH(Act, act);
    QFETCH(double, tempo);
    QFETCH(double, semitones);
    QFETCH(int, slider);
    QFETCH(QString, percent);
    QFETCH(QString, key);
    Window win(songs_->tone);
    act(win);
    QCOMPARE(win.session().ratios().tempo, tempo);
    QVERIFY(std::fabs(win.session().ratios().semitones - semitones) < 1e-12);
    QCOMPARE(win.ui.slider(QStringLiteral("Tempo"))->value(), slider);
    QCOMPARE(win.ui.spin_box(QStringLiteral("Tempo in percent"))->text(), percent);
    QCOMPARE(win.ui.spin_box(QStringLiteral("Key semitones"))->text() + QLatin1Char(' ') +
                 win.ui.spin_box(QStringLiteral("Key cents"))->text(),
             key);
}

void TestMixerPractice::the_songs_tempo_as_found_and_heard()
{
    Window win(songs_->drums);
    // While the beat is being found there is none to click, count or snap to.
    QCOMPARE(win.text_of(QStringLiteral("Song tempo")), FINDING);
    QVERIFY(beat_controls_enabled(win.ui, false));
    QVERIFY(win.search_ended());
    QCOMPARE(win.text_of(QStringLiteral("Song tempo")), QStringLiteral("120.0 BPM"));
    QVERIFY(beat_controls_enabled(win.ui, true));
    const BeatGrid grid = *win.session().beat_grid();
    QCOMPARE(qobject_cast<WaveformView*>(win.ui.widget(QStringLiteral("Bass waveform")))->beat_grid(), grid);

    win.ui.slider(QStringLiteral("Tempo"))->setValue(80);
    QCOMPARE(win.text_of(QStringLiteral("Song tempo")), QStringLiteral("120.0 BPM, playing at 96.0"));

    // The playhead reads in bars and beats.
    win.session().seek(grid.time_of_beat(9.5));
    QCOMPARE(win.text_of(QStringLiteral("Bar")), QStringLiteral("bar 3.2"));
}

void TestMixerPractice::no_beat_no_click()
{
    Window win(songs_->tone);
    QVERIFY(win.search_ended());
    QCOMPARE(win.text_of(QStringLiteral("Song tempo")), QStringLiteral("No steady beat"));
    QVERIFY(beat_controls_enabled(win.ui, false));
    QCOMPARE(win.text_of(QStringLiteral("Bar")), QString());
}

void TestMixerPractice::beat_controls_reach_the_model()
{
    Window win(songs_->drums);
    QVERIFY(win.search_ended());
    MixerSession& s = win.session();
    const BeatGrid grid = *s.beat_grid();

    // "Downbeat Here" makes the nearest beat the first of a bar.
    s.seek(grid.time_of_beat(2.1));
    QVERIFY(win.ui.click(QStringLiteral("Downbeat Here")));
    QCOMPARE(s.beat_grid()->downbeat_s, grid.time_of_beat(2.0));

    win.ui.set_checked(QStringLiteral("Click"), true);
    win.ui.slider(QStringLiteral("Count-in level"))->setValue(-20);
    QCOMPARE(s.click(), (ClickSettings{true, CLICK_DEFAULT_DB, false, -20.0}));
    win.ui.set_checked(QStringLiteral("Count-in"), true);
    win.ui.slider(QStringLiteral("Click level"))->setValue(-6);
    QCOMPARE(s.click(), (ClickSettings{true, -6.0, true, -20.0}));

    QVERIFY(win.ui.click(QStringLiteral("Loop 2 bars")));
    QVERIFY(s.loop());
    QVERIFY(near(s.loop()->end - s.loop()->start, 2 * grid.bar_seconds()));
    win.ui.set_checked(QStringLiteral("Snap to beats"), false);
    QVERIFY(!s.snap());
}

void TestMixerPractice::keys_move_by_beats_and_set_loop_ends()
{
    Window win(songs_->drums);
    QVERIFY(win.search_ended());
    MixerSession& s = win.session();
    const BeatGrid grid = *s.beat_grid();
    const auto at_beat = [&](double beat) { return near(s.playhead_s(), grid.time_of_beat(beat)); };

    // Left and Right a beat, with Shift a bar.
    s.seek(grid.time_of_beat(4.0));
    win.key(Qt::Key_Right);
    QVERIFY(at_beat(5.0));
    win.key(Qt::Key_Left);
    QVERIFY(at_beat(4.0));
    win.key(Qt::Key_Right, Qt::ShiftModifier);
    QVERIFY(at_beat(8.0));
    win.key(Qt::Key_Left, Qt::ShiftModifier);
    QVERIFY(at_beat(4.0));

    // [ and ] set the loop's ends at the playhead.
    s.seek(grid.time_of_beat(6.0));
    win.key(Qt::Key_BracketLeft);
    QVERIFY(s.loop() && near(s.loop()->start, grid.time_of_beat(6.0)));
    s.seek(grid.time_of_beat(10.0));
    win.key(Qt::Key_BracketRight);
    QVERIFY(near(s.loop()->start, grid.time_of_beat(6.0)));
    QVERIFY(near(s.loop()->end, grid.time_of_beat(10.0)));
}

void TestMixerPractice::m_and_s_act_on_the_selected_row()
{
    Window win(songs_->drums);
    MixerSession& s = win.session();
    win.key(Qt::Key_M);  // no row selected yet
    QCOMPARE(s.all_controls(), (std::vector<StemControls>(2)));

    // A click on a row's name selects it.
    QTest::mouseClick(win.ui.label_showing(QStringLiteral("Bass")), Qt::LeftButton);
    win.key(Qt::Key_M);
    win.key(Qt::Key_S);
    QCOMPARE(s.controls(1), (StemControls{true, true, 0.0, false}));
    QVERIFY(win.ui.button(QStringLiteral("Mute Bass"))->isChecked());
    QVERIFY(win.ui.button(QStringLiteral("Solo Bass"))->isChecked());
    win.key(Qt::Key_S);
    QVERIFY(!s.controls(1).solo);

    // So does its number.
    win.key(Qt::Key_1);
    win.key(Qt::Key_M);
    QVERIFY(s.controls(0).mute);
    QVERIFY(win.ui.button(QStringLiteral("Mute Drums"))->isChecked());
    QVERIFY(s.controls(1).mute);
    win.key(Qt::Key_9);  // no ninth row: the first stays selected
    win.key(Qt::Key_M);
    QVERIFY(!s.controls(0).mute);
}

void TestMixerPractice::space_plays()
{
    Window win(songs_->tone);
    MixerSession& s = win.session();
    QVERIFY(!s.is_playing());
    win.key(Qt::Key_Space);
    // Offscreen, with or without a sound server: it plays, or says why not.
    QTRY_VERIFY(s.is_playing() || !s.status().isEmpty());
    if (s.is_playing()) {
        win.key(Qt::Key_Space);
        QTRY_VERIFY(!s.is_playing());
    } else {
        QCOMPARE(win.text_of(QStringLiteral("Mixer status")), s.status());
    }
}

void TestMixerPractice::fader_moves_finely_near_0_db()
{
    Window win(songs_->drums);
    auto* fader = qobject_cast<FaderSlider*>(win.ui.slider(QStringLiteral("Bass level")));
    QVERIFY(fader);
    const QLineEdit* level = win.ui.field(QStringLiteral("Bass level in dB"));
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
    const double coarse = win.session().controls(1).level_db;
    QVERIFY2(coarse < -8.0 && coarse > -20.0, qPrintable(QString::number(coarse)));
    QCOMPARE(level->text(), level_text(coarse));
    // Double-click: 0 dB.
    QTest::mouseDClick(fader, Qt::LeftButton, {}, handle());
    QCOMPARE(win.session().controls(1).level_db, 0.0);
    QCOMPARE(level->text(), QStringLiteral("0.0 dB"));
    // With Shift, the same drag goes a tenth as far.
    drag(-67, Qt::ShiftModifier);
    const double fine = win.session().controls(1).level_db;
    QVERIFY2(fine < 0.0 && fine > -3.0, qPrintable(QString::number(fine)));
}

QTEST_MAIN(TestMixerPractice)
#include "test_mixer_practice.moc"
