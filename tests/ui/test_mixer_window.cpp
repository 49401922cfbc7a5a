// The mixer window offscreen, without playing: rows built from a track
// list, every control with a tooltip and acting on the engine, waveforms
// that arrive in the background and seek or select a loop when clicked or
// dragged, "Export Mix…" through the prompts seam, and the mixer opened
// from the main window on the session's stems.

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include "mixer/mix_engine.h"
#include "audio/waveform_overview.h"
#include "audio/sound_file.h"
#include "session/stem_session.h"
#include "support/ui/dialog_fixture.h"
#include "support/mix_stems.h"
#include "support/test_support.h"
#include "support/ui/window_support.h"
#include "ui/mixer/fader_slider.h"
#include "ui/mixer/mixer_window.h"
#include "ui/mixer/waveform_view.h"
#include "ui/preview_panel.h"

using namespace stemdesk;

namespace {

struct Stems {
    QTemporaryDir dir;
    QList<MixerTrack> tracks;

    Stems()
    {
        using test::StemFile;
        const QString d = dir.path();
        tracks = {
            {QStringLiteral("Vocals"), test::write_stem(d, StemFile{QStringLiteral("vocals.wav"), 44100, 2, 2.0}),
             test::write_stem(d + QStringLiteral("/repaired"),
                              StemFile{QStringLiteral("vocals_repaired.wav"), 48000, 2, 2.0, SoundFileFormat::wav_pcm_24, 880.0})},
            {QStringLiteral("Drums"),
             test::write_stem(d, StemFile{QStringLiteral("drums.flac"), 48000, 1, 1.5, SoundFileFormat::flac_pcm_16, 110.0}),
             QString()},
            {QStringLiteral("Bass"), test::write_stem(d, StemFile{QStringLiteral("bass.wav"), 48000, 2, 1.0, SoundFileFormat::wav_pcm_16, 55.0}),
             QString()}};
    }
};

// A mixer window whose prompts go to `log`, shown offscreen.
struct Window {
    // Declared before the window, so it is built first and destroyed last: the prompts handed to
    // the window hold a pointer to it.
    test::RecordingPrompts::Log log;
    MixerWindow w;

    explicit Window(const QList<MixerTrack>& tracks) : w(tracks)
    {
        // Set before the window is shown and clicked, so the questions and boxes the tests provoke
        // are recorded in the log rather than opened as real dialogs that would block.
        w.set_prompts(std::make_unique<test::RecordingPrompts>(&log));
        w.show();
    }
};

// The x on a row's waveform at `seconds`.
QPoint at_time(const WaveformView* wave, double seconds)
{
    // The view's own mapping gives x, so the tests need not know the width; half the height keeps
    // the point well inside the widget.
    return {wave->x_of(seconds), wave->height() / 2};
}

using Act = std::function<void(const MixerWindow::Row&)>;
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
    void rows_from_track_list();
    // Qt Test pairs a slot ending in _data with the slot of the same name without the ending, and
    // runs that one once per table row. Renaming one means renaming the other.
    void row_controls_change_the_engine_data();
    void row_controls_change_the_engine();
    void waveforms_arrive_and_follow_ab();
    void click_seeks_and_drag_selects_a_loop();
    void export_mix_writes_the_chosen_file_data();
    void export_mix_writes_the_chosen_file();
    void in_out_markers_move_by_drag();
    void opened_from_the_main_window();

private:
    // Null until initTestCase() has found the mixer usable; it stays null when the tests are
    // skipped.
    std::unique_ptr<Stems> stems_;
};

void TestMixerWindow::initTestCase()
{
    // A skip raised in initTestCase() skips the whole class, so no test function gets to
    // dereference the null stems_.
    const QString reason = test::mixer_missing_reason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
    test::init_system_for_tests();
    // Written once and shared by the tests, so a test must not change these files; the export test
    // writes to a folder of its own for that reason.
    stems_ = std::make_unique<Stems>();
}

void TestMixerWindow::rows_from_track_list()
{
    QList<MixerTrack> tracks = stems_->tracks;
    // A path that is never written, appended to a copy of the list so that the shared one keeps
    // its three tracks.
    tracks.append({QStringLiteral("Piano"), stems_->dir.filePath(QStringLiteral("missing piano.wav")), QString()});
    Window win(tracks);
    MixerWindow& w = win.w;
    QCOMPARE(w.windowTitle(), QStringLiteral("Mixer"));
    QVERIFY(!w.isModal());
    QCOMPARE(w.row_count(), 4);
    QCOMPARE(w.row(0).name_lbl->text(), QStringLiteral("Vocals"));
    QCOMPARE(w.row(2).name_lbl->text(), QStringLiteral("Bass"));
    // The button pointer is null on a row whose track has no repaired path, so code that walks the
    // rows has to test it first, as the tooltip loop below does.
    QVERIFY(w.row(0).ab_btn);
    QVERIFY(!w.row(1).ab_btn && !w.row(2).ab_btn);
    // The total is the longest stem's length, the 2 s vocals, not that of the 1.5 s drums or the 1
    // s bass.
    QCOMPARE(w.position_lbl()->text(), QStringLiteral("0:00 / 0:02"));
    QCOMPARE(w.loop_lbl()->text(), QStringLiteral("No loop"));
    QVERIFY(!w.clear_loop_btn()->isEnabled());

    // The unreadable file: its row says so, the window names it, the rest plays.
    QVERIFY(w.row(3).name_lbl->text().startsWith(QStringLiteral("Piano")));
    QVERIFY(w.row(3).name_lbl->toolTip().contains(QStringLiteral("missing piano.wav")));
    QVERIFY(w.status_lbl()->text().contains(QStringLiteral("missing piano.wav")));
    QVERIFY(w.engine().open_error(0).isEmpty());

    // Every control says what it does.
    QList<QWidget*> controls = {w.play_btn(), w.stop_btn(), w.clear_loop_btn(), w.export_btn(), w.position_lbl(),
                                w.loop_lbl()};
    for (int i = 0; i < w.row_count(); ++i) {
        const MixerWindow::Row& r = w.row(i);
        controls += {r.name_lbl, r.wave, r.mute_btn, r.solo_btn, r.level_slider, r.level_edit};
        if (r.ab_btn)
            controls.append(r.ab_btn);
    }
    for (QWidget* c : controls)
        QVERIFY2(!c->toolTip().isEmpty(), qPrintable(c->metaObject()->className()));
}

// One row per user action: which mixer row it is done to, the action, a check on that row's engine
// controls, the text its level field must then show, and the dimming expected of the three rows in
// order.
void TestMixerWindow::row_controls_change_the_engine_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<Act>("act");
    QTest::addColumn<Check>("check");
    QTest::addColumn<QString>("level_text");
    QTest::addColumn<QList<bool>>("dimmed");  // which rows are drawn as not heard
    // This runs before any window exists, so the action keeps a pointer to the member and picks
    // the actual button once the test hands it a row.
    const auto click = [](QPushButton* MixerWindow::Row::*button) {
        return Act([button](const MixerWindow::Row& r) { QTest::mouseClick(r.*button, Qt::LeftButton); });
    };
    // Takes a slider position, not decibels; a level has to go through fader_position() first, as
    // the -6 dB row does.
    const auto fader = [](int value) { return Act([value](const MixerWindow::Row& r) { r.level_slider->setValue(value); }); };
    const auto typed = [](const QString& text) {
        return Act([text](const MixerWindow::Row& r) {
            // With the old text selected, the first key typed replaces it; otherwise "-4,5 dB"
            // would be inserted into "0.0 dB". Return then enters the value.
            r.level_edit->selectAll();
            QTest::keyClicks(r.level_edit, text);
            QTest::keyClick(r.level_edit, Qt::Key_Return);
        });
    };
    QTest::newRow("M mutes") << 1 << click(&MixerWindow::Row::mute_btn)
                             << Check([](const StemControls& c) { return c.mute && !c.solo; }) << "0.0 dB"
                             << QList<bool>{false, true, false};
    // Rows 0 and 1 are dimmed here while the test still expects their controls at the defaults:
    // they fall silent through row 2's solo, not through a mute set on them.
    QTest::newRow("S solos") << 2 << click(&MixerWindow::Row::solo_btn)
                             << Check([](const StemControls& c) { return c.solo && !c.mute; }) << "0.0 dB"
                             << QList<bool>{true, true, false};
    // The check is an exact comparison, so the position that stands for -6 dB must convert back to
    // -6.0 with no rounding remainder.
    QTest::newRow("fader down 6 dB") << 0 << fader(FaderSlider::fader_position(-6.0))
                                     << Check([](const StemControls& c) { return c.level_db == -6.0; }) << "-6.0 dB"
                                     << QList<bool>{false, false, false};
    QTest::newRow("fader at the top") << 2 << fader(FaderSlider::POSITIONS)
                                      << Check([](const StemControls& c) { return c.level_db == 6.0; }) << "+6.0 dB"
                                      << QList<bool>{false, false, false};
    // The lowest position means minus infinity rather than a very low level, and a row at that
    // level is dimmed as a muted one is. The sign is checked because isinf() accepts both
    // infinities. The expected text uses the typographic minus, unlike the hyphen in "-6.0 dB".
    QTest::newRow("fader at the bottom") << 1 << fader(0)
                                         << Check([](const StemControls& c) { return std::isinf(c.level_db) && c.level_db < 0; })
                                         << "−∞ dB" << QList<bool>{false, true, false};
    // A decimal comma and a trailing unit are both accepted; the field then shows the value in its
    // own form, with a point.
    QTest::newRow("typed level") << 0 << typed(QStringLiteral("-4,5 dB"))
                                 << Check([](const StemControls& c) { return c.level_db == -4.5; }) << "-4.5 dB"
                                 << QList<bool>{false, false, false};
    QTest::newRow("typed silence") << 2 << typed(QStringLiteral("-inf"))
                                   << Check([](const StemControls& c) { return std::isinf(c.level_db); }) << "−∞ dB"
                                   << QList<bool>{false, false, true};
    // The refused text does not stay in the field: it goes back to the level the engine still has.
    QTest::newRow("typed nonsense is refused") << 1 << typed(QStringLiteral("loud"))
                                               << Check([](const StemControls& c) { return c.level_db == 0.0; })
                                               << "0.0 dB" << QList<bool>{false, false, false};
    QTest::newRow("A/B to B") << 0 << click(&MixerWindow::Row::ab_btn)
                              << Check([](const StemControls& c) { return c.repaired; }) << "0.0 dB"
                              << QList<bool>{false, false, false};
}

// Each table row gets a fresh window, so the controls start at their defaults. The checks follow
// the action without waiting, which means the engine, the level field, the fader and the dimming
// must all be up to date when the widget's signal returns.
void TestMixerWindow::row_controls_change_the_engine()
{
    QFETCH(int, row);
    QFETCH(Act, act);
    QFETCH(Check, check);
    QFETCH(QString, level_text);
    QFETCH(QList<bool>, dimmed);
    Window win(stems_->tracks);
    MixerWindow& w = win.w;
    act(w.row(row));
    QVERIFY(check(w.engine().controls(row)));
    QCOMPARE(w.row(row).level_edit->text(), level_text);
    // The fader must agree with the engine whichever control was used: after "-4,5 dB" is typed it
    // has to stand at fader_position(-4.5).
    QCOMPARE(w.row(row).level_slider->value(), FaderSlider::fader_position(w.engine().controls(row).level_db));
    for (int other = 0; other < w.row_count(); ++other) {
        if (other != row)
            QCOMPARE(w.engine().controls(other), StemControls{});
        // Dimming is compared on every row, the changed one included, since a mute or solo decides
        // which rows are heard.
        QCOMPARE(w.row(other).wave->dimmed(), dimmed[other]);
    }
}

void TestMixerWindow::waveforms_arrive_and_follow_ab()
{
    Window win(stems_->tracks);
    MixerWindow& w = win.w;
    for (int i = 0; i < w.row_count(); ++i)
        QTRY_VERIFY(w.row(i).wave->overview());
    const WaveformView* vocals = w.row(0).wave;
    // The overview keeps the file's own rate, while the engine counts its frames at 48 kHz; the
    // two must not be mixed when converting to seconds.
    QCOMPARE(vocals->overview()->sample_rate, 44100);
    // 2 s at 44.1 kHz convert to 96001 frames (as the repair converts them).
    QCOMPARE(w.engine().length(), std::int64_t{96001});
    // A view spans the length of the whole song, not of its own file, so that the same x means the
    // same time on every row.
    QCOMPARE(vocals->duration(), frames_to_seconds(96001));
    QCOMPARE(w.row(2).wave->overview()->seconds(), 1.0);  // the shorter bass spans half the view

    QTest::mouseClick(w.row(0).ab_btn, Qt::LeftButton);
    QCOMPARE(w.row(0).ab_btn->text(), QStringLiteral("B"));
    // The repaired file's overview may still be on its way: the view is
    // empty until it comes.
    QTRY_VERIFY(vocals->overview() && vocals->overview()->sample_rate == 48000);
    // Back on A the overview is compared at once, with no QTRY: the original's overview has to be
    // kept while B is shown, not read again.
    QTest::mouseClick(w.row(0).ab_btn, Qt::LeftButton);
    QCOMPARE(w.row(0).ab_btn->text(), QStringLiteral("A"));
    QCOMPARE(vocals->overview()->sample_rate, 44100);
}

void TestMixerWindow::click_seeks_and_drag_selects_a_loop()
{
    Window win(stems_->tracks);
    MixerWindow& w = win.w;
    // Positions are turned into pixels below, so the window has to be up with its views laid out
    // first.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    WaveformView* drums = w.row(1).wave;
    // A view of n pixels has n - 1 steps between its first and last. A click cannot land closer
    // than the pixel grid allows, so the times below are compared within one step.
    const double px = drums->duration() / (drums->width() - 1);  // seconds per pixel

    QTest::mouseClick(drums, Qt::LeftButton, {}, at_time(drums, 1.25));
    QVERIFY(std::abs(frames_to_seconds(w.engine().position()) - 1.25) <= px);
    QCOMPARE(w.position_lbl()->text(), QStringLiteral("0:01 / 0:02"));
    for (int i = 0; i < w.row_count(); ++i)  // one playhead across all rows
        QCOMPARE(w.row(i).wave->playhead(), frames_to_seconds(w.engine().position()));

    // Dragging the playhead scrubs.
    WaveformView* bass = w.row(2).wave;
    // The press lands on the playhead itself, which is what makes this drag scrub instead of
    // selecting a loop. It stands near 1.25 s, past the end of the 1 s bass, and can be grabbed
    // there because the view spans the song.
    QTest::mousePress(bass, Qt::LeftButton, {}, at_time(bass, bass->playhead()));
    QTest::mouseMove(bass, at_time(bass, 0.5));
    // Checked before the button is released: the seek happens during the move.
    QVERIFY(std::abs(frames_to_seconds(w.engine().position()) - 0.5) <= px);
    QTest::mouseRelease(bass, Qt::LeftButton, {}, at_time(bass, 0.5));

    // Dragging elsewhere selects a loop on every row; play then stays in it.
    QTest::mousePress(drums, Qt::LeftButton, {}, at_time(drums, 1.6));
    // The drag runs from right to left, 1.6 s to 0.9 s, and the loop must still come out with its
    // start before its end.
    QTest::mouseMove(drums, at_time(drums, 1.2));
    QTest::mouseMove(drums, at_time(drums, 0.9));
    QTest::mouseRelease(drums, Qt::LeftButton, {}, at_time(drums, 0.9));
    const std::optional<FrameRange> loop = w.engine().loop();
    QVERIFY(loop);
    QVERIFY(std::abs(frames_to_seconds(loop->start) - 0.9) <= px);
    QVERIFY(std::abs(frames_to_seconds(loop->end) - 1.6) <= px);
    QCOMPARE(w.engine().position(), loop->start);  // 0.5 s lay outside it
    for (int i = 0; i < w.row_count(); ++i)
        QVERIFY(w.row(i).wave->loop());
    // The digits after the point depend on the pixel the drag ended on, so the comparison stops
    // before them.
    QVERIFY(w.loop_lbl()->text().startsWith(QStringLiteral("Loop 0:00.")));
    QVERIFY(w.clear_loop_btn()->isEnabled());

    w.stop_btn()->click();  // back to the loop's start
    QCOMPARE(w.engine().position(), loop->start);
    QTest::mouseClick(w.clear_loop_btn(), Qt::LeftButton);
    QVERIFY(!w.engine().loop());
    QVERIFY(!w.row(0).wave->loop());
    QVERIFY(!w.clear_loop_btn()->isEnabled());
    // With the loop gone the same button goes to the start of the song.
    w.stop_btn()->click();
    QCOMPARE(w.engine().position(), std::int64_t{0});
}

void TestMixerWindow::export_mix_writes_the_chosen_file_data()
{
    QTest::addColumn<QString>("answer");  // below the temporary folder; empty: cancel
    QTest::addColumn<bool>("loop");
    QTest::addColumn<QString>("message");  // "kind: title", empty: none
    // Zero stands for no file written, both for a cancelled dialog and for a failed export.
    QTest::addColumn<std::int64_t>("frames");
    QTest::newRow("whole song") << "practice.wav" << false << "information: Mix Exported" << std::int64_t{96001};
    // The test sets the loop to frames 24000 to 48000; the end is exclusive, so 24000 frames are
    // written.
    QTest::newRow("the loop, name without extension") << "loop take" << true << "information: Mix Exported"
                                                      << std::int64_t{24000};
    QTest::newRow("cancelled") << "" << false << "" << std::int64_t{0};
    QTest::newRow("folder missing") << "no such folder/mix.wav" << false << "critical: Export Error" << std::int64_t{0};
}

void TestMixerWindow::export_mix_writes_the_chosen_file()
{
    QFETCH(QString, answer);
    QFETCH(bool, loop);
    QFETCH(QString, message);
    QFETCH(std::int64_t, frames);
    QTemporaryDir out;
    Window win(stems_->tracks);
    MixerWindow& w = win.w;
    // Muting the drums gives the suggested file name its "no drums" part, checked below.
    QTest::mouseClick(w.row(1).mute_btn, Qt::LeftButton);
    if (loop)
        w.engine().set_loop(FrameRange{24000, 48000});
    // Queued before the click, since the dialog is answered from the log while the click is
    // handled. An empty answer is a cancelled dialog.
    win.log.file_answers.push_back(answer.isEmpty() ? QString() : out.filePath(answer));
    // Created before the click, so that an export ending early is still counted.
    QSignalSpy finished(&w, &MixerWindow::export_finished);

    QTest::mouseClick(w.export_btn(), Qt::LeftButton);
    QCOMPARE(win.log.asked.size(), 1);
    QCOMPARE(win.log.asked[0].title, QStringLiteral("Export Mix…"));
    // The suggestion lies in the stems' folder and starts with that folder's name, here whatever
    // name the temporary folder was given.
    QCOMPARE(win.log.asked[0].dir_or_name,
             stems_->dir.filePath(QFileInfo(stems_->dir.path()).fileName() + QStringLiteral(" - no drums.wav")));
    QCOMPARE(win.log.asked[0].filter, QStringLiteral("WAV 24-bit (*.wav);;FLAC (*.flac);;MP3 (*.mp3)"));
    // A cancelled export starts nothing, so this row leaves before the wait for a signal that
    // would not come.
    if (answer.isEmpty()) {
        QVERIFY(w.export_btn()->isEnabled());
        QVERIFY(win.log.shown.isEmpty());
        QVERIFY(QDir(out.path()).isEmpty());
        return;
    }
    QVERIFY(finished.wait(60000));
    QVERIFY(w.export_btn()->isEnabled());
    QCOMPARE(win.log.shown.size(), 1);
    const auto& shown = win.log.shown[0];
    const QString kind = shown.kind == Prompts::Kind::Information ? QStringLiteral("information") : QStringLiteral("critical");
    QCOMPARE(kind + QStringLiteral(": ") + shown.title, message);
    QCOMPARE(shown.parent, &w);
    // The signal's first argument is the path, its second an error text that is filled when the
    // export fails. The path is read from the signal because it may differ from the answer: "loop
    // take" comes back with .wav added.
    const QString written = finished.at(0).at(0).toString();
    QVERIFY(shown.text.contains(QDir::toNativeSeparators(written)));
    // A failed export still names its target in the box and leaves nothing in the output folder.
    if (frames == 0) {
        QVERIFY(!finished.at(0).at(1).toString().isEmpty());
        QVERIFY(QDir(out.path()).isEmpty());
        return;
    }
    QVERIFY(written.endsWith(QStringLiteral(".wav")));
    SoundFileReader reader(written);
    QCOMPARE(static_cast<std::int64_t>(reader.frames()), frames);
    // The mix is 48 kHz stereo whatever the stems are; the vocals in it come from a 44.1 kHz file.
    QCOMPARE(reader.sample_rate(), 48000);
    QCOMPARE(reader.channels(), 2);
}

// The view is tested by itself, with no mixer or sound file behind it: the duration and the
// markers are set by hand.
void TestMixerWindow::in_out_markers_move_by_drag()
{
    WaveformView view;
    // 401 pixels make 400 steps, so 40 s fall on exact tenths: 10 s is x 100 and 15 s is x 150.
    // The exact comparisons below rely on it, and another width would need a tolerance.
    view.resize(401, 40);
    view.set_duration(40.0);  // 0.1 s per pixel
    view.set_markers_enabled(true);
    view.set_markers(10.0, 30.0);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy moved(&view, &WaveformView::markers_moved);
    QSignalSpy seeks(&view, &WaveformView::seek_requested);
    QSignalSpy loops(&view, &WaveformView::loop_selected);
    const auto drag = [&](double from_s, double to_s) {
        QTest::mousePress(&view, Qt::LeftButton, {}, at_time(&view, from_s));
        QTest::mouseMove(&view, at_time(&view, (from_s + to_s) / 2));
        QTest::mouseMove(&view, at_time(&view, to_s));
        QTest::mouseRelease(&view, Qt::LeftButton, {}, at_time(&view, to_s));
    };

    drag(10.0, 15.0);
    QCOMPARE(view.markers(), (TimeSpan{15.0, 30.0}));
    QCOMPARE(moved.last(), (QList<QVariant>{15.0, 30.0}));
    drag(30.0, 5.0);  // the out marker stops at the in marker
    QCOMPARE(view.markers(), (TimeSpan{15.0, 15.0}));
    drag(15.0, 20.0);  // from both at once, a move right takes the out marker
    QCOMPARE(view.markers(), (TimeSpan{15.0, 20.0}));
    QCOMPARE(moved.last(), (QList<QVariant>{15.0, 20.0}));
    // The presses landed on markers, so none of the three drags may count as a seek or a loop
    // selection as well.
    QVERIFY(seeks.isEmpty());
    QVERIFY(loops.isEmpty());

    // Set from outside (the range fields): clamped and ordered, no signal.
    const auto count = moved.size();
    // 45 is clamped to the 40 s duration and -3 to 0; the pair is then swapped, giving 0 to 40.
    view.set_markers(45.0, -3.0);
    QCOMPARE(view.markers(), (TimeSpan{0.0, 40.0}));
    QCOMPARE(moved.size(), count);
}

void TestMixerWindow::opened_from_the_main_window()
{
    using test::StemFile;
    QTemporaryDir dir;
    // The space, the apostrophe and the accents are part of the test: the paths must reach the
    // mixer's tracks unchanged.
    const QString folder = dir.filePath(QStringLiteral("Chanson d'été/htdemucs/Chanson d'été"));
    // The file is not called after its role, yet its row has to be named Vocals.
    const QString lead = test::write_stem(folder, StemFile{QStringLiteral("Lead Vocal.wav"), 48000, 2, 1.0});
    const QString drums = test::write_stem(folder, StemFile{QStringLiteral("drums.wav"), 48000, 2, 1.0,
                                                            SoundFileFormat::wav_pcm_16, 110.0});
    const QString bass = test::write_stem(folder, StemFile{QStringLiteral("bass.wav"), 48000, 2, 1.0,
                                                           SoundFileFormat::wav_pcm_16, 55.0});
    const QString repaired_folder = folder + QStringLiteral("/repaired");
    test::WindowUnderTest w;
    const QString open = QStringLiteral("Open Mixer");
    QVERIFY(!w.ui.can_click(open));  // nothing to mix yet

    // Separated, then the vocals repaired: the session keeps the original,
    // named otherwise than its role, as the repair's source.
    test::set_separated_stems(w.dlg, {lead, drums, bass});
    const QString vocals_repaired = test::write_stem(repaired_folder, StemFile{QStringLiteral("vocals_repaired.wav")});
    // The result maps a role to its repaired file and is handed over with the session's current
    // repair inputs.
    QVERIFY(w.dlg.session().merge_repair_result({{QStringLiteral("vocals"), vocals_repaired}},
                                                w.dlg.session().repair_inputs()));
    QCOMPARE(w.dlg.session().originals().value(QStringLiteral("vocals")), lead);
    QVERIFY(w.ui.click(open));
    MixerWindow* mixer = w.dlg.preview_panel().mixer();
    QVERIFY(mixer);
    QVERIFY(mixer->isVisible());
    QVERIFY(!mixer->isModal());
    // Compares label, original and repaired path of the tracks, in row order; the stems without a
    // repair have an empty third field.
    QCOMPARE(mixer->engine().tracks(), (QList<MixerTrack>{{QStringLiteral("Vocals"), lead, vocals_repaired},
                                                          {QStringLiteral("Drums"), drums, QString()},
                                                          {QStringLiteral("Bass"), bass, QString()}}));
    QVERIFY(mixer->row(0).ab_btn);
    QVERIFY(!mixer->row(2).ab_btn);

    // Again on the same stems: the same window. Its boxes and file dialogs
    // are the main window's.
    QVERIFY(w.ui.click(open));
    QCOMPARE(w.dlg.preview_panel().mixer(), mixer);
    mixer->export_btn()->click();  // cancelled
    QCOMPARE(w.log.asked.size(), 1);
    QCOMPARE(w.log.asked[0].title, QStringLiteral("Export Mix…"));

    // The bass repaired as well: the open mixer follows the list at once,
    // a window for the new stems in its place.
    QPointer<MixerWindow> old = mixer;
    const QString bass_repaired = test::write_stem(repaired_folder, StemFile{QStringLiteral("bass_repaired.wav")});
    QVERIFY(w.dlg.session().merge_repair_result({{QStringLiteral("bass"), bass_repaired}},
                                                w.dlg.session().repair_inputs()));
    // Checked straight after the merge, with no wait: the old window must already be destroyed
    // when the call returns. The raw pointer in mixer dangles from then on, so it is fetched anew
    // before its next use.
    QVERIFY(!old);
    mixer = w.dlg.preview_panel().mixer();
    QVERIFY(mixer);
    QVERIFY(mixer->isVisible());
    QVERIFY(mixer->row(2).ab_btn);
    QCOMPARE(mixer->engine().tracks()[2].original_path, bass);

    // It goes with the main window.
    w.dlg.show();
    // Closing the main window hides the mixer but does not delete it, so the pointer may still be
    // asked below.
    w.dlg.close();
    QVERIFY(!mixer->isVisible());

    // And with the stems: an emptied list leaves nothing to mix.
    QVERIFY(w.ui.click(QStringLiteral("Clear List")));
    QVERIFY(!w.dlg.preview_panel().mixer());
    QVERIFY(!w.ui.can_click(open));
}

// Supplies a main() with a QApplication, which widgets need. The moc output is included after it
// because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestMixerWindow)
#include "test_mixer_window.moc"
