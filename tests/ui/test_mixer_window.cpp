// The Mixer window offscreen, without playing, driven as a user drives it
// (controls found by their names, clicks, drags and typing): rows built
// from a track list and the file each plays, every control with a
// tooltip, the rows' controls shown back from the model, waveforms that
// arrive in the background, follow A/B, seek and select loops, "Export
// Mix…" through the prompts seam, the song's own times, and the Mixer
// opened from the main window. What the model does with each change is
// tested on the model (tests/core/test_mixer_session.cpp).

#include <QAbstractSlider>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>

#include "audio/sound_file.h"
#include "audio/waveform_overview.h"
#include "mixer/mix_rules.h"
#include "practice/mixer_session.h"
#include "session/stem_session.h"
#include "support/mix_stems.h"
#include "support/test_support.h"
#include "support/ui/dialog_fixture.h"
#include "support/ui/window_driver.h"
#include "support/ui/window_support.h"
#include "ui/mixer/fader_slider.h"
#include "ui/mixer/mixer_window.h"
#include "ui/mixer/waveform_view.h"
#include "ui/preview_panel.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// Vocals with a repaired version at another rate (2 s, the longest row),
// mono FLAC drums (1.5 s) and bass (1 s): tones, so no beats to snap to.
struct Stems {
    QTemporaryDir dir;
    QList<MixerTrack> tracks;

    Stems()
    {
        const QString d = dir.path();
        tracks = {
            {QStringLiteral("Vocals"), write_stem(d, StemFile{QStringLiteral("vocals.wav"), 44100, 2, 2.0}),
             write_stem(d + QStringLiteral("/repaired"), StemFile{QStringLiteral("vocals_repaired.wav"), 48000, 2, 2.0,
                                                                  SoundFileFormat::wav_pcm_24, 880.0})},
            {QStringLiteral("Drums"),
             write_stem(d, StemFile{QStringLiteral("drums.flac"), 48000, 1, 1.5, SoundFileFormat::flac_pcm_16, 110.0}),
             QString()},
            {QStringLiteral("Bass"),
             write_stem(d, StemFile{QStringLiteral("bass.wav"), 48000, 2, 1.0, SoundFileFormat::wav_pcm_16, 55.0}),
             QString()}};
    }
};

// 2 s at 44.1 kHz convert to 96001 frames at the mix rate.
constexpr std::int64_t SONG_FRAMES = 96001;

// A Mixer window shown offscreen, its message boxes and file dialogs
// recorded, ~/recordings in a home of its own.
struct Window {
    TempHome home;
    RecordingPrompts::Log log;
    MixerWindow w;
    WindowDriver ui{&w};

    explicit Window(const QList<MixerTrack>& tracks, double song_start_s = 0.0) : w(tracks, QString(), song_start_s)
    {
        w.set_prompts(std::make_unique<RecordingPrompts>(&log));
        w.show();
        if (!QTest::qWaitForWindowExposed(&w))
            qWarning("the mixer was not shown");
    }
    MixerSession& session() const { return w.session(); }
    WaveformView* wave(const QString& row) const
    {
        return qobject_cast<WaveformView*>(ui.widget(row + QStringLiteral(" waveform")));
    }
    QString text_of(const QString& label) const { return ui.label(label)->text(); }
};

const QStringList ROWS = {QStringLiteral("Vocals"), QStringLiteral("Drums"), QStringLiteral("Bass")};

// The x on a row's waveform at `seconds`.
QPoint at_time(const WaveformView* wave, double seconds)
{
    // The view's own mapping gives x, so the tests need not know the width; half the height keeps
    // the point well inside the widget.
    return {wave->x_of(seconds), wave->height() / 2};
}

// A drag with the left button from one time to another, through the middle.
void drag(WaveformView* wave, double from_s, double to_s)
{
    QTest::mousePress(wave, Qt::LeftButton, {}, at_time(wave, from_s));
    QTest::mouseMove(wave, at_time(wave, (from_s + to_s) / 2));
    QTest::mouseMove(wave, at_time(wave, to_s));
    QTest::mouseRelease(wave, Qt::LeftButton, {}, at_time(wave, to_s));
}

// What a user does to a row, by the row's name.
using Act = std::function<void(const WindowDriver&, const QString&)>;
using Check = std::function<bool(const StemControls&)>;

}  // namespace

// Qt's meta-type system has to know both function types before a test table can carry them in its
// columns and QFETCH can read them back. The macro specialises a Qt template, so it stands outside
// the unnamed namespace and ahead of the first addColumn<Act>.
Q_DECLARE_METATYPE(Act)
Q_DECLARE_METATYPE(Check)

class TestMixerWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void rows_from_the_track_list();
    void row_controls_show_the_model_data();
    void row_controls_show_the_model();
    void waveforms_arrive_and_follow_ab();
    void click_seeks_and_drag_selects_a_loop();
    void export_mix_data();
    void export_mix();
    void export_proposes_the_last_folder();
    void times_are_the_songs_own();
    void deleted_while_a_level_is_typed();
    void in_out_markers_move_by_drag();
    void opened_from_the_main_window();

private:
    // Null until initTestCase() has found the mixer usable; it stays null when the tests are
    // skipped.
    std::unique_ptr<Stems> stems_;
};

void TestMixerWindow::initTestCase()
{
    const QString reason = mixer_missing_reason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    init_system_for_tests();
    stems_ = std::make_unique<Stems>();
}

void TestMixerWindow::rows_from_the_track_list()
{
    QList<MixerTrack> tracks = stems_->tracks;
    tracks.append({QStringLiteral("Piano"), stems_->dir.filePath(QStringLiteral("missing piano.wav")), QString()});
    Window win(tracks);
    const WindowDriver& ui = win.ui;
    QCOMPARE(win.w.windowTitle(), QStringLiteral("Mixer"));
    QVERIFY(!win.w.isModal());

    // One row per track; the one with a repaired version plays it and says so.
    QList<QLabel*> names;
    for (const QString& name : {QStringLiteral("Vocals (repaired)"), QStringLiteral("Drums"), QStringLiteral("Bass"),
                                QStringLiteral("Piano ⚠")})
        names.append(ui.label_showing(name));
    QCOMPARE(ui.button(QStringLiteral("Vocals original or repaired"))->text(), QStringLiteral("B"));
    QStringList control_names;
    for (const WindowDriver::Control& c : ui.controls())
        control_names.append(c.name);
    for (const QString& row : {QStringLiteral("Drums"), QStringLiteral("Bass"), QStringLiteral("Piano")}) {
        QVERIFY(control_names.contains(QStringLiteral("Mute ") + row));
        QVERIFY(!control_names.contains(row + QStringLiteral(" original or repaired")));
    }
    QCOMPARE(win.text_of(QStringLiteral("Playhead")), QStringLiteral("0:00 / 0:02"));
    QCOMPARE(win.text_of(QStringLiteral("Loop")), QStringLiteral("No loop"));
    QVERIFY(!ui.can_click(QStringLiteral("Clear Loop")));

    // The unreadable file: its row names it, and so does the window.
    QVERIFY(names[3]->toolTip().contains(QStringLiteral("missing piano.wav")));
    QVERIFY(win.text_of(QStringLiteral("Mixer status")).contains(QStringLiteral("missing piano.wav")));
    QVERIFY(!win.text_of(QStringLiteral("Mixer status")).contains(QStringLiteral("vocals")));

    // Every control says what it does, and so do the readouts.
    for (const WindowDriver::Control& c : ui.controls())
        QVERIFY2(!c.widget->toolTip().isEmpty(), qPrintable(c.name));
    QList<QWidget*> readouts(names.begin(), names.end());
    for (const QString& name : {QStringLiteral("Playhead"), QStringLiteral("Bar"), QStringLiteral("Loop"),
                                QStringLiteral("Song tempo")})
        readouts.append(ui.label(name));
    for (const QString& row : ROWS)
        readouts.append(win.wave(row));
    for (QWidget* r : readouts)
        QVERIFY2(!r->toolTip().isEmpty(), qPrintable(r->accessibleName()));
}

void TestMixerWindow::row_controls_show_the_model_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<Act>("act");
    QTest::addColumn<Check>("check");      // the row's controls in the model
    QTest::addColumn<QString>("name");     // what the row's name shows
    QTest::addColumn<QString>("level");    // what its level field shows
    QTest::addColumn<QList<bool>>("dimmed");  // which rows are drawn as not heard
    const auto click = [](const QString& button) {
        return Act([button](const WindowDriver& ui, const QString& row) { ui.click(button.arg(row)); });
    };
    const auto fader = [](int position) {
        return Act([position](const WindowDriver& ui, const QString& row) {
            ui.slider(row + QStringLiteral(" level"))->setValue(position);
        });
    };
    const auto typed = [](const QString& text) {
        return Act([text](const WindowDriver& ui, const QString& row) { ui.type(row + QStringLiteral(" level in dB"), text); });
    };
    const auto is = [](StemControls expected) {
        return Check([expected](const StemControls& c) { return c == expected; });
    };
    // At the fader's bottom: silence.
    const auto silent = [](bool repaired) {
        return Check([repaired](const StemControls& c) {
            return c.level_db <= LEVEL_MIN_DB && !c.mute && !c.solo && c.repaired == repaired;
        });
    };
    const QString mute = QStringLiteral("Mute %1");
    const QString solo = QStringLiteral("Solo %1");
    const QString vocals = QStringLiteral("Vocals (repaired)");
    QTest::newRow("M mutes") << "Drums" << click(mute) << is({true, false, 0.0, false}) << "Drums" << "0.0 dB"
                             << QList<bool>{false, true, false};
    QTest::newRow("S solos") << "Bass" << click(solo) << is({false, true, 0.0, false}) << "Bass" << "0.0 dB"
                             << QList<bool>{true, true, false};
    QTest::newRow("fader down 6 dB") << "Vocals" << fader(FaderSlider::fader_position(-6.0))
                                     << is({false, false, -6.0, true}) << vocals << "-6.0 dB"
                                     << QList<bool>{false, false, false};
    QTest::newRow("fader at the top") << "Bass" << fader(FaderSlider::POSITIONS) << is({false, false, 6.0, false})
                                      << "Bass" << "+6.0 dB" << QList<bool>{false, false, false};
    QTest::newRow("fader at the bottom") << "Drums" << fader(0) << silent(false) << "Drums" << "−∞ dB"
                                         << QList<bool>{false, true, false};
    QTest::newRow("typed level") << "Vocals" << typed(QStringLiteral("-4,5 dB")) << is({false, false, -4.5, true})
                                 << vocals << "-4.5 dB" << QList<bool>{false, false, false};
    QTest::newRow("typed silence") << "Bass" << typed(QStringLiteral("-inf")) << silent(false) << "Bass" << "−∞ dB"
                                   << QList<bool>{false, false, true};
    // What was typed and not taken goes back to the level.
    QTest::newRow("typed nonsense is refused") << "Drums" << typed(QStringLiteral("loud")) << is({})
                                               << "Drums" << "0.0 dB" << QList<bool>{false, false, false};
    QTest::newRow("A/B to the original") << "Vocals" << click(QStringLiteral("%1 original or repaired"))
                                         << is({}) << "Vocals (original)" << "0.0 dB"
                                         << QList<bool>{false, false, false};
}

void TestMixerWindow::row_controls_show_the_model()
{
    QFETCH(QString, row);
    QFETCH(Act, act);
    QFETCH(Check, check);
    QFETCH(QString, name);
    QFETCH(QString, level);
    QFETCH(QList<bool>, dimmed);
    Window win(stems_->tracks);
    const WindowDriver& ui = win.ui;
    const std::vector<StemControls> before = win.session().all_controls();
    const auto index = static_cast<int>(ROWS.indexOf(row));
    act(ui, row);

    const StemControls c = win.session().controls(index);
    QVERIFY(check(c));
    QVERIFY(ui.label_showing(name));
    QCOMPARE(ui.field(row + QStringLiteral(" level in dB"))->text(), level);
    QCOMPARE(ui.slider(row + QStringLiteral(" level"))->value(), FaderSlider::fader_position(c.level_db));
    QCOMPARE(ui.button(QStringLiteral("Mute ") + row)->isChecked(), c.mute);
    QCOMPARE(ui.button(QStringLiteral("Solo ") + row)->isChecked(), c.solo);
    for (int other = 0; other < ROWS.size(); ++other) {
        if (other != index)
            QCOMPARE(win.session().controls(other), before[static_cast<std::size_t>(other)]);
        QCOMPARE(win.wave(ROWS[other])->dimmed(), dimmed[other]);
    }
}

void TestMixerWindow::waveforms_arrive_and_follow_ab()
{
    Window win(stems_->tracks);
    for (const QString& row : ROWS)
        QTRY_VERIFY(win.wave(row)->overview());
    WaveformView* vocals = win.wave(QStringLiteral("Vocals"));
    // The row plays its repaired file (48 kHz) and shows it.
    QTRY_COMPARE(vocals->overview()->sample_rate, 48000);
    QCOMPARE(vocals->duration(), frames_to_seconds(SONG_FRAMES));
    QCOMPARE(win.wave(QStringLiteral("Bass"))->overview()->seconds(), 1.0);  // half the view

    const QString ab = QStringLiteral("Vocals original or repaired");
    QVERIFY(win.ui.click(ab));
    QCOMPARE(win.ui.button(ab)->text(), QStringLiteral("A"));
    // The original's overview may still be on its way: the view is empty
    // until it comes.
    QTRY_VERIFY(vocals->overview() && vocals->overview()->sample_rate == 44100);
    QVERIFY(win.ui.click(ab));
    QCOMPARE(win.ui.button(ab)->text(), QStringLiteral("B"));
    QCOMPARE(vocals->overview()->sample_rate, 48000);
}

void TestMixerWindow::click_seeks_and_drag_selects_a_loop()
{
    Window win(stems_->tracks);
    MixerSession& s = win.session();
    WaveformView* drums = win.wave(QStringLiteral("Drums"));
    const double px = drums->duration() / (drums->width() - 1);  // seconds per pixel

    QTest::mouseClick(drums, Qt::LeftButton, {}, at_time(drums, 1.25));
    QVERIFY(std::abs(s.playhead_s() - 1.25) <= px);
    QCOMPARE(win.text_of(QStringLiteral("Playhead")), QStringLiteral("0:01 / 0:02"));
    for (const QString& row : ROWS)  // one playhead across all rows
        QCOMPARE(win.wave(row)->playhead(), s.playhead_s());

    // Dragging the playhead scrubs, on another row too.
    WaveformView* bass = win.wave(QStringLiteral("Bass"));
    QTest::mousePress(bass, Qt::LeftButton, {}, at_time(bass, bass->playhead()));
    QTest::mouseMove(bass, at_time(bass, 0.5));
    QVERIFY(std::abs(s.playhead_s() - 0.5) <= px);
    QTest::mouseRelease(bass, Qt::LeftButton, {}, at_time(bass, 0.5));
    QVERIFY(!s.loop());

    // Dragging elsewhere selects a loop, shown on every row and in "Loop".
    drag(drums, 1.65, 0.95);
    const std::optional<TimeSpan> loop = s.loop();
    QVERIFY(loop);
    QVERIFY(std::abs(loop->start - 0.95) <= px);
    QVERIFY(std::abs(loop->end - 1.65) <= px);
    for (const QString& row : ROWS)
        QCOMPARE(win.wave(row)->loop(), loop);
    QCOMPARE(win.text_of(QStringLiteral("Loop")), QStringLiteral("Loop 0:00.9 – 0:01.6"));

    QVERIFY(win.ui.click(QStringLiteral("Stop")));  // back to the loop's start
    QCOMPARE(s.playhead_s(), loop->start);
    QVERIFY(win.ui.click(QStringLiteral("Clear Loop")));
    QVERIFY(!s.loop());
    for (const QString& row : ROWS)
        QVERIFY(!win.wave(row)->loop());
    QCOMPARE(win.text_of(QStringLiteral("Loop")), QStringLiteral("No loop"));
    QVERIFY(!win.ui.can_click(QStringLiteral("Clear Loop")));
    QVERIFY(win.ui.click(QStringLiteral("Stop")));
    QCOMPARE(s.playhead_s(), 0.0);
}

void TestMixerWindow::export_mix_data()
{
    QTest::addColumn<bool>("loop");         // 0.5 s to 1 s
    QTest::addColumn<int>("choice");        // the answer to "whole song or loop", -1: closed
    QTest::addColumn<QString>("answer");    // below a temporary folder; empty: cancelled
    QTest::addColumn<QString>("message");   // "kind: title", empty: none
    QTest::addColumn<std::int64_t>("frames");  // written; 0: no file
    QTest::newRow("no loop: the whole song") << false << 0 << "practice.wav" << "information: Mix Exported"
                                             << SONG_FRAMES;
    QTest::newRow("loop set, whole song") << true << 0 << "whole.wav" << "information: Mix Exported" << SONG_FRAMES;
    QTest::newRow("loop only, name without extension") << true << 1 << "loop take" << "information: Mix Exported"
                                                       << std::int64_t{24000};
    QTest::newRow("question closed") << true << -1 << "never.wav" << "" << std::int64_t{0};
    QTest::newRow("save cancelled") << false << 0 << "" << "" << std::int64_t{0};
    QTest::newRow("folder missing") << false << 0 << "no such folder/mix.wav" << "critical: Export Error"
                                    << std::int64_t{0};
}

void TestMixerWindow::export_mix()
{
    QFETCH(bool, loop);
    QFETCH(int, choice);
    QFETCH(QString, answer);
    QFETCH(QString, message);
    QFETCH(std::int64_t, frames);
    QTemporaryDir out;
    Window win(stems_->tracks);
    QVERIFY(win.ui.click(QStringLiteral("Mute Drums")));
    if (loop)
        win.session().set_loop(0.5, 1.0);
    win.log.ask_answers.push_back(choice);
    win.log.file_answers.push_back(answer.isEmpty() ? QString() : out.filePath(answer));
    QSignalSpy finished(&win.session(), &MixerSession::export_finished);

    QVERIFY(win.ui.click(QStringLiteral("Export Mix…")));
    QStringList asked;
    for (const RecordingPrompts::Asked& a : win.log.asked)
        asked.append(a.what);
    const QStringList expected_asks = !loop ? QStringList{QStringLiteral("save_file")}
                                      : choice < 0 ? QStringList{QStringLiteral("ask")}
                                                   : QStringList{QStringLiteral("ask"), QStringLiteral("save_file")};
    QCOMPARE(asked, expected_asks);
    if (loop) {
        QCOMPARE(win.log.asked[0].title, QStringLiteral("Export Mix…"));
        QCOMPARE(win.log.asked[0].filter, QStringLiteral("Whole song|Loop only (0:00–0:01)"));
    }
    if (asked.last() == QStringLiteral("save_file")) {
        // The first export is proposed among the recordings, not the stems.
        const RecordingPrompts::Asked& save = win.log.asked.last();
        QCOMPARE(save.title, QStringLiteral("Export Mix…"));
        QCOMPARE(save.dir_or_name, QDir(win.home.recordings()).filePath(win.session().suggested_export_name(QStringLiteral("wav"))));
        QVERIFY(save.dir_or_name.endsWith(QStringLiteral(" - no drums.wav")));
        QCOMPARE(save.filter, QStringLiteral("WAV 24-bit (*.wav);;FLAC (*.flac);;MP3 (*.mp3)"));
    }
    if (message.isEmpty()) {
        QVERIFY(!win.session().exporting());
        QVERIFY(win.ui.can_click(QStringLiteral("Export Mix…")));
        QVERIFY(win.log.shown.isEmpty());
        QVERIFY(QDir(out.path()).isEmpty());
        return;
    }
    QVERIFY(!win.ui.can_click(QStringLiteral("Export Mix…")));  // one export at a time
    QVERIFY(finished.wait(60000));
    QVERIFY(win.ui.can_click(QStringLiteral("Export Mix…")));
    QCOMPARE(messages(win.log).size(), 1);
    QVERIFY2(messages(win.log)[0].startsWith(message + QStringLiteral(": ")), qPrintable(messages(win.log)[0]));
    QCOMPARE(win.log.shown[0].parent, &win.w);
    const QString written = finished.at(0).at(0).toString();
    if (frames == 0) {
        QVERIFY(!finished.at(0).at(1).toString().isEmpty());
        QVERIFY(QDir(out.path()).isEmpty());
        return;
    }
    QCOMPARE(written, out.filePath(answer.endsWith(QStringLiteral(".wav")) ? answer : answer + QStringLiteral(".wav")));
    QVERIFY(win.log.shown[0].text.contains(QDir::toNativeSeparators(written)));
    SoundFileReader reader(written);
    QCOMPARE(static_cast<std::int64_t>(reader.frames()), frames);
    QCOMPARE(reader.sample_rate(), 48000);
    QCOMPARE(reader.channels(), 2);
}

void TestMixerWindow::export_proposes_the_last_folder()
{
    QTemporaryDir out;
    const QString takes = out.filePath(QStringLiteral("takes"));
    QVERIFY(QDir().mkpath(takes));
    Window win(stems_->tracks);
    QSignalSpy finished(&win.session(), &MixerSession::export_finished);
    win.log.file_answers = {QDir(takes).filePath(QStringLiteral("first.flac")), QString()};
    QVERIFY(win.ui.click(QStringLiteral("Export Mix…")));
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.at(0).at(1).toString(), QString());

    // The next one opens where the last went, in the format chosen then.
    QVERIFY(win.ui.click(QStringLiteral("Export Mix…")));
    QCOMPARE(win.log.asked.size(), 2);
    QCOMPARE(win.log.asked[1].dir_or_name,
             QDir(takes).filePath(win.session().suggested_export_name(QStringLiteral("flac"))));
}

void TestMixerWindow::times_are_the_songs_own()
{
    // Stems cut from the song at 0:10.
    Window win(stems_->tracks, 10.0);
    QCOMPARE(win.text_of(QStringLiteral("Playhead")), QStringLiteral("0:10 / 0:12"));
    win.session().set_loop(0.5, 1.25);
    QCOMPARE(win.text_of(QStringLiteral("Loop")), QStringLiteral("Loop 0:10.5 – 0:11.2"));
    win.log.ask_answers.push_back(-1);
    QVERIFY(win.ui.click(QStringLiteral("Export Mix…")));
    QCOMPARE(win.log.asked.size(), 1);
    QCOMPARE(win.log.asked[0].filter, QStringLiteral("Whole song|Loop only (0:10–0:11)"));
}

void TestMixerWindow::deleted_while_a_level_is_typed()
{
    // As when the song's list is emptied under an open Mixer: the field
    // hands its text on as the window hides, and the model must still be
    // there to take it.
    auto win = std::make_unique<Window>(stems_->tracks);
    win->ui.type(QStringLiteral("Drums level in dB"), QStringLiteral("-3"), false);
    QVERIFY(win->ui.field(QStringLiteral("Drums level in dB"))->hasFocus());
    win.reset();
}

void TestMixerWindow::in_out_markers_move_by_drag()
{
    WaveformView view;
    view.resize(401, 40);
    view.set_duration(40.0);  // 0.1 s per pixel
    view.set_markers_enabled(true);
    view.set_markers(10.0, 30.0);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy moved(&view, &WaveformView::markers_moved);
    QSignalSpy seeks(&view, &WaveformView::seek_requested);
    QSignalSpy loops(&view, &WaveformView::loop_selected);

    drag(&view, 10.0, 15.0);
    QCOMPARE(view.markers(), (TimeSpan{15.0, 30.0}));
    QCOMPARE(moved.last(), (QList<QVariant>{15.0, 30.0}));
    drag(&view, 30.0, 5.0);  // the out marker stops at the in marker
    QCOMPARE(view.markers(), (TimeSpan{15.0, 15.0}));
    drag(&view, 15.0, 20.0);  // from both at once, a move right takes the out marker
    QCOMPARE(view.markers(), (TimeSpan{15.0, 20.0}));
    QCOMPARE(moved.last(), (QList<QVariant>{15.0, 20.0}));
    QVERIFY(seeks.isEmpty());
    QVERIFY(loops.isEmpty());

    // Set from outside (the range fields): clamped and ordered, no signal.
    const auto count = moved.size();
    view.set_markers(45.0, -3.0);
    QCOMPARE(view.markers(), (TimeSpan{0.0, 40.0}));
    QCOMPARE(moved.size(), count);
}

void TestMixerWindow::opened_from_the_main_window()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Chanson d'été/htdemucs/Chanson d'été"));
    const QString lead = write_stem(folder, StemFile{QStringLiteral("Lead Vocal.wav"), 48000, 2, 1.0});
    const QString drums =
        write_stem(folder, StemFile{QStringLiteral("drums.wav"), 48000, 2, 1.0, SoundFileFormat::wav_pcm_16, 110.0});
    const QString bass =
        write_stem(folder, StemFile{QStringLiteral("bass.wav"), 48000, 2, 1.0, SoundFileFormat::wav_pcm_16, 55.0});
    const QString repaired_folder = folder + QStringLiteral("/repaired");
    WindowUnderTest w;
    const QString open = QStringLiteral("Open Mixer");
    QVERIFY(!w.ui.can_click(open));  // nothing to mix yet

    // Separated, then the vocals repaired: the session keeps the original,
    // named otherwise than its role, as the repair's source.
    set_separated_stems(w.dlg, {lead, drums, bass});
    const QString vocals_repaired = write_stem(repaired_folder, StemFile{QStringLiteral("vocals_repaired.wav")});
    QVERIFY(w.dlg.session().merge_repair_result({{QStringLiteral("vocals"), vocals_repaired}},
                                                w.dlg.session().repair_inputs()));
    QVERIFY(w.ui.click(open));
    QPointer<MixerWindow> mixer = w.dlg.preview_panel().mixer();
    QVERIFY(mixer);
    QVERIFY(mixer->isVisible());
    QVERIFY(!mixer->isModal());
    QCOMPARE(mixer->session().tracks(), (QList<MixerTrack>{{QStringLiteral("Vocals"), lead, vocals_repaired},
                                                           {QStringLiteral("Drums"), drums, QString()},
                                                           {QStringLiteral("Bass"), bass, QString()}}));
    WindowDriver mixer_ui(mixer);
    QVERIFY(mixer_ui.label_showing(QStringLiteral("Vocals (repaired)")));
    QVERIFY(mixer_ui.label_showing(QStringLiteral("Bass")));

    // Again on the same stems: the same window. Its boxes and file dialogs
    // are the main window's.
    QVERIFY(w.ui.click(open));
    QCOMPARE(w.dlg.preview_panel().mixer(), mixer);
    QVERIFY(mixer_ui.click(QStringLiteral("Export Mix…")));  // cancelled
    QCOMPARE(w.log.asked.size(), 1);
    QCOMPARE(w.log.asked[0].title, QStringLiteral("Export Mix…"));

    // The bass repaired as well: the open Mixer keeps its window and shows
    // the new rows, the bass playing its repaired file.
    const QString bass_repaired = write_stem(repaired_folder, StemFile{QStringLiteral("bass_repaired.wav")});
    QVERIFY(w.dlg.session().merge_repair_result({{QStringLiteral("bass"), bass_repaired}},
                                                w.dlg.session().repair_inputs()));
    QCOMPARE(w.dlg.preview_panel().mixer(), mixer);
    QVERIFY(mixer->isVisible());
    QVERIFY(mixer_ui.label_showing(QStringLiteral("Bass (repaired)")));
    QCOMPARE(mixer_ui.button(QStringLiteral("Bass original or repaired"))->text(), QStringLiteral("B"));
    QCOMPARE(mixer->session().tracks()[2], (MixerTrack{QStringLiteral("Bass"), bass, bass_repaired}));

    // It goes with the main window.
    w.dlg.show();
    w.dlg.close();
    QVERIFY(!mixer->isVisible());

    // And with the stems: an emptied list leaves nothing to mix.
    QVERIFY(w.ui.click(QStringLiteral("Clear List")));
    QVERIFY(!mixer);
    QVERIFY(!w.dlg.preview_panel().mixer());
    QVERIFY(!w.ui.can_click(open));
}

// Supplies a main() with a QApplication, which widgets need. The moc output is included after it
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestMixerWindow)
#include "test_mixer_window.moc"
