// Real playback into an audio output (under CTest a PulseAudio null sink,
// see pulse_fixture.sh): segments start at their start and stop at the
// first position report at or after their end, pads obey a running
// segment's end, what plays is marked with its time where it was started
// (a pad, the segment row, a list item played with Space) and stopped
// there, the preview window plays, follows the duration, seeks on release
// and jumps where its seek bar is clicked, and a folder of stems with
// musicians' file names loads, plays from the pads and drags out.
// Without any audio output every test skips.

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

#include "session/pad_rules.h"
#include "support/stem_files.h"
#include "support/test_support.h"
#include "support/ui/audio_output.h"
#include "support/ui/dialog_fixture.h"
#include "support/ui/list_actions.h"
#include "support/ui/list_support.h"
#include "support/ui/playing_marks.h"
#include "ui/draggable_stem_list_widget.h"
#include "ui/preview_panel.h"
#include "ui/preview_player.h"
#include "ui/preview_popup.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// Generous: a shared machine may play the null sink slower than real time.
constexpr int WAIT_MS = 60000;

// The pads' titles in the order of QUICK_PAD_KEYS.
const QStringList PAD_TITLES = {"Drums", "Bass", "Vocals", "Melody", "Kick", "Snare", "Hi-Hats", "Percussion"};

struct Window : WindowUnderTest {
    // The preview panel alone: its Stop is the segment row's, whatever
    // other windows (the preview window) have their own.
    WindowDriver panel{&dlg.preview_panel()};

    QMediaPlayer* player() const { return dlg.preview_panel().player().media_player(); }
    const PreviewPlayer& preview_player() const { return dlg.preview_panel().player(); }
    QListWidget* list() const { return ui.list(QStringLiteral("Preview list")); }
    // Lists `file` as the current item and types the segment's times.
    void prepare_segment(const QString& file, const QString& start, const QString& end)
    {
        QVERIFY(add_files_by_hand(*this, {file}));
        ui.select_row(list()->count() - 1);
        ui.type(QStringLiteral("Segment start"), start, false);
        ui.type(QStringLiteral("Segment end"), end, false);
    }
    void press_space() const
    {
        list()->setFocus();
        QTest::keyClick(list(), Qt::Key_Space);
    }
};

// Five seconds of tone; a different pitch per file.
QString tone(const QString& folder, const QString& name, double freq_hz = 440.0)
{
    if (!QDir().mkpath(folder))
        return QString();
    const QString path = QDir(folder).filePath(name);
    write_tone_wav(path, 5.0, 48000, 2, freq_hz);
    return path;
}

// The positions the player reported, leaving out the zeros of stopping and
// of changing the source.
QList<qint64> reported(const QSignalSpy& spy)
{
    QList<qint64> out;
    for (const QList<QVariant>& args : spy) {
        const qint64 ms = args.at(0).toLongLong();
        if (ms > 0)
            out.append(ms);
    }
    return out;
}

QString joined(const QList<qint64>& values)
{
    QStringList parts;
    for (qint64 v : values)
        parts.append(QString::number(v));
    return parts.join(u' ');
}

}  // namespace

class TestPlayback : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void segment_plays_from_start_to_end_data();
    void segment_plays_from_start_to_end();
    void pad_during_a_segment_stops_at_its_end();
    void segment_past_the_end_of_its_file();
    void new_song_leaves_a_segment_playing();
    void playing_is_marked_and_stopped_where_it_plays_data();
    void playing_is_marked_and_stopped_where_it_plays();
    void preview_window_plays_and_seeks();
    void musicians_folder_end_to_end();
};

void TestPlayback::initTestCase()
{
    init_system_for_tests();
}

void TestPlayback::init()
{
    const QString reason = missing_audio_output_reason();
    if (!reason.isEmpty())
        QSKIP(qPrintable(reason));
}

void TestPlayback::segment_plays_from_start_to_end_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain name") << "take.wav";
    QTest::newRow("musician's name") << QStringLiteral("Émilie — テイク 🎶 (final).wav");
}

void TestPlayback::segment_plays_from_start_to_end()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    Window w;
    const QString file = tone(dir.path(), name);
    w.prepare_segment(file, QStringLiteral("0:01"), QStringLiteral("0:02"));
    QSignalSpy positions(w.player(), &QMediaPlayer::positionChanged);

    QVERIFY(w.ui.click(QStringLiteral("Play Segment")));
    QVERIFY(w.log.shown.isEmpty());
    QVERIFY(w.preview_player().segment_active());
    QTRY_COMPARE_WITH_TIMEOUT(w.player()->playbackState(), QMediaPlayer::PlayingState, WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(!w.preview_player().segment_active(), WAIT_MS);
    QCOMPARE(w.player()->playbackState(), QMediaPlayer::StoppedState);
    QCOMPARE(w.player()->source(), QUrl::fromLocalFile(file));

    // Started at 1 s, never before; stopped by the first report at or
    // after 2 s, with no report after it.
    const QList<qint64> ms = reported(positions);
    QVERIFY2(!ms.isEmpty(), "no position reports");
    QVERIFY2(ms.first() >= 1000 && ms.first() < 1500, qPrintable(joined(ms)));
    QVERIFY2(ms.last() >= 2000, qPrintable(joined(ms)));
    for (qsizetype i = 0; i + 1 < ms.size(); ++i)
        QVERIFY2(ms[i] >= 1000 && ms[i] < 2000, qPrintable(joined(ms)));
    QCOMPARE(w.preview_player().segment_end_ms(), std::optional<qint64>(2000));
}

void TestPlayback::pad_during_a_segment_stops_at_its_end()
{
    QTemporaryDir dir;
    Window w;
    const QString take = tone(dir.path(), QStringLiteral("take.wav"));
    const QString drums = tone(dir.filePath(QStringLiteral("stems")), QStringLiteral("ドラム drums 🥁.wav"), 220.0);
    set_separated_stems(w.dlg, {drums});
    w.prepare_segment(take, QStringLiteral("1"), QStringLiteral("2"));

    QVERIFY(w.ui.click(QStringLiteral("Play Segment")));
    QTRY_VERIFY_WITH_TIMEOUT(w.player()->position() >= 1000, WAIT_MS);
    QVERIFY(w.preview_player().segment_active());

    QSignalSpy positions(w.player(), &QMediaPlayer::positionChanged);
    QVERIFY(w.ui.click(QStringLiteral("Play Drums")));
    QCOMPARE(w.player()->source(), QUrl::fromLocalFile(drums));
    QTRY_VERIFY_WITH_TIMEOUT(!w.preview_player().segment_active(), WAIT_MS);
    QCOMPARE(w.player()->playbackState(), QMediaPlayer::StoppedState);
    QCOMPARE(w.player()->source(), QUrl::fromLocalFile(drums));

    // The stem played from its beginning up to the segment's end.
    const QList<qint64> ms = reported(positions);
    QVERIFY2(ms.size() >= 2, qPrintable(joined(ms)));
    QVERIFY2(ms.first() < 1000, qPrintable(joined(ms)));
    QVERIFY2(ms.last() >= 2000, qPrintable(joined(ms)));
    QVERIFY2(ms[ms.size() - 2] < 2000, qPrintable(joined(ms)));
}

void TestPlayback::segment_past_the_end_of_its_file()
{
    QTemporaryDir dir;
    Window w;
    w.prepare_segment(tone(dir.path(), QStringLiteral("short.wav")), QStringLiteral("0:04"), QStringLiteral("0:10"));

    QVERIFY(w.ui.click(QStringLiteral("Play Segment")));
    QTRY_COMPARE_WITH_TIMEOUT(w.player()->mediaStatus(), QMediaPlayer::EndOfMedia, WAIT_MS);
    QCOMPARE(w.player()->playbackState(), QMediaPlayer::StoppedState);
    // Stopped by the media, not by the watch: still watching until a Stop.
    QVERIFY(w.preview_player().segment_active());
    QCOMPARE(w.preview_player().segment_end_ms(), std::optional<qint64>(10000));
    QVERIFY(w.panel.click(QStringLiteral("Stop")));
    QVERIFY(!w.preview_player().segment_active());
}

void TestPlayback::new_song_leaves_a_segment_playing()
{
    QTemporaryDir dir;
    Window w;
    w.prepare_segment(tone(dir.path(), QStringLiteral("take.wav")), QStringLiteral("1"), QStringLiteral("2"));

    QVERIFY(w.ui.click(QStringLiteral("Play Segment")));
    QTRY_VERIFY_WITH_TIMEOUT(w.player()->position() >= 1000, WAIT_MS);
    w.dlg.session().set_source(SongSource{});  // a new song ends the watch
    QVERIFY(!w.preview_player().segment_active());
    // No longer cut at 2 s.
    QTRY_VERIFY_WITH_TIMEOUT(w.player()->position() >= 2500, WAIT_MS);
    QCOMPARE(w.player()->playbackState(), QMediaPlayer::PlayingState);
    QVERIFY(w.panel.click(QStringLiteral("Stop")));
    QCOMPARE(w.player()->playbackState(), QMediaPlayer::StoppedState);
}

void TestPlayback::playing_is_marked_and_stopped_where_it_plays_data()
{
    QTest::addColumn<QString>("owner");   // the pad's key, "segment" or "list"
    QTest::addColumn<bool>("row_stop");  // stopped by the segment row's Stop rather than where it started
    for (const QString& key : QUICK_PAD_KEYS)
        QTest::addRow("%s pad", qPrintable(key)) << key << false;
    QTest::addRow("bass pad, stopped by the row's Stop") << QStringLiteral("bass") << true;
    QTest::addRow("segment") << QStringLiteral("segment") << true;
    QTest::addRow("list item, Space twice") << QStringLiteral("list") << false;
}

void TestPlayback::playing_is_marked_and_stopped_where_it_plays()
{
    QFETCH(QString, owner);
    QFETCH(bool, row_stop);
    QTemporaryDir dir;
    Window w;
    // Files for all eight pads, so that every pad is usable.
    QStringList files;
    for (const char* name : {"drums.wav", "bass.wav", "vocals.wav", "melody.wav", "drums_kick.wav",
                             "drums_snare.wav", "drums_hihat.wav", "drums_percussion.wav"})
        files.append(tone(dir.path(), QString::fromUtf8(name)));
    QVERIFY(add_files_by_hand(w, files));
    const qsizetype pad_index = QUICK_PAD_KEYS.indexOf(owner);
    const QString pad = pad_index >= 0 ? PAD_TITLES[pad_index] : QString();
    QVERIFY(!w.panel.can_click(QStringLiteral("Stop")));

    if (owner == QLatin1String("segment")) {
        w.prepare_segment(files[0], QStringLiteral("0:01"), QStringLiteral("0:04"));
        QVERIFY(w.ui.click(QStringLiteral("Play Segment")));
    } else if (owner == QLatin1String("list")) {
        w.ui.select_row(2);
        w.press_space();
    } else {
        QVERIFY(w.ui.click(QStringLiteral("Play ") + pad));
        QCOMPARE(w.player()->source(), QUrl::fromLocalFile(files[pad_index]));
    }
    QTRY_VERIFY_WITH_TIMEOUT(w.player()->position() >= 1100, WAIT_MS);
    QCOMPARE(w.player()->playbackState(), QMediaPlayer::PlayingState);

    // Marked where it was started, with its time (a pad's own, or the row
    // under the list for what the list plays); only there (and on the
    // row's Stop) can it be stopped.
    const QString where = pad.isEmpty() ? QStringLiteral("list") : pad;
    QCOMPARE(framed_pads(&w.dlg), pad.isEmpty() ? QStringList() : QStringList{pad});
    for (const QString& title : PAD_TITLES)
        QCOMPARE(w.ui.can_click(QStringLiteral("Stop ") + title), title == pad);
    QTRY_VERIFY_WITH_TIMEOUT(shown_times(&w.dlg).value(where).startsWith(QStringLiteral("\u25B6 0:0")), WAIT_MS);
    QCOMPARE(shown_times(&w.dlg).keys(), QStringList{where});
    QCOMPARE(marked_rows(w.list()), owner == QLatin1String("list") ? QList<int>{2} : QList<int>{});
    QVERIFY(w.panel.can_click(QStringLiteral("Stop")));

    if (row_stop)
        QVERIFY(w.panel.click(QStringLiteral("Stop")));
    else if (owner == QLatin1String("list"))
        w.press_space();
    else
        QVERIFY(w.ui.click(QStringLiteral("Stop ") + pad));
    QCOMPARE(w.player()->playbackState(), QMediaPlayer::StoppedState);
    QVERIFY(!w.preview_player().segment_active());
    QVERIFY(!w.preview_player().segment_end_ms());
    QCOMPARE(framed_pads(&w.dlg), QStringList());
    for (const QString& title : PAD_TITLES)
        QVERIFY(!w.ui.can_click(QStringLiteral("Stop ") + title));
    QCOMPARE(shown_times(&w.dlg), (QMap<QString, QString>{}));
    QCOMPARE(marked_rows(w.list()), QList<int>{});
    QVERIFY(!w.panel.can_click(QStringLiteral("Stop")));
}

void TestPlayback::preview_window_plays_and_seeks()
{
    QTemporaryDir dir;
    Window w;
    const QString first = tone(dir.path(), QStringLiteral("vocals.wav"));
    const QString chosen = tone(dir.filePath(QStringLiteral("曲 — Song")), QStringLiteral("Bass ベース 🎸.wav"), 110.0);
    QVERIFY(add_files_by_hand(w, {first, chosen}));
    QVERIFY(w.ui.click(QStringLiteral("Open Preview Window")));
    PreviewPopup* popup = w.dlg.preview_panel().popup();
    QVERIFY(popup);
    QSlider* slider = popup->controls().time_slider;

    w.ui.select_row(1);
    QCOMPARE(popup->controls().file_list->currentItem()->data(Qt::UserRole).toString(), chosen);
    popup->controls().play_btn->click();
    QCOMPARE(popup->media_player()->source(), QUrl::fromLocalFile(chosen));
    QTRY_COMPARE_WITH_TIMEOUT(popup->media_player()->playbackState(), QMediaPlayer::PlayingState, WAIT_MS);
    QTRY_COMPARE_WITH_TIMEOUT(slider->maximum(), 5000, WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(slider->value() > 0, WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(popup->controls().time_lbl->text().endsWith(QStringLiteral(" / 0:05")), WAIT_MS);

    // The main window's own player plays alongside.
    QVERIFY(w.ui.click(QStringLiteral("Play Vocals")));
    QTRY_COMPARE_WITH_TIMEOUT(w.player()->playbackState(), QMediaPlayer::PlayingState, WAIT_MS);
    QCOMPARE(popup->media_player()->playbackState(), QMediaPlayer::PlayingState);
    QVERIFY(w.panel.click(QStringLiteral("Stop")));

    // Held, the handle stays where the user put it while playback goes on;
    // its release seeks there.
    const qint64 before = popup->media_player()->position();
    QVERIFY2(before < 3000, qPrintable(QString::number(before)));
    slider->setSliderDown(true);
    slider->setSliderPosition(3500);
    QCOMPARE(popup->controls().time_lbl->text(), QStringLiteral("0:03 / 0:05"));
    QTRY_VERIFY_WITH_TIMEOUT(popup->media_player()->position() > before + 100, WAIT_MS);
    QCOMPARE(slider->value(), 3500);
    QVERIFY(popup->media_player()->position() < 3000);
    slider->setSliderDown(false);
    QTRY_VERIFY_WITH_TIMEOUT(popup->media_player()->position() >= 3500, WAIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(slider->value() >= 3500, WAIT_MS);

    // A click on the bar jumps there, also backwards.
    popup->show();
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    const QPoint quarter(slider->width() / 4, slider->height() / 2);
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, quarter);
    QTRY_VERIFY_WITH_TIMEOUT(popup->media_player()->position() < 3000, WAIT_MS);
    QVERIFY2(std::abs(slider->value() - 1250) <= 300, qPrintable(QString::number(slider->value())));

    // Closing only hides: playback goes on; Stop in the reopened window ends it.
    popup->close();
    QVERIFY(!popup->isVisible());
    QCOMPARE(popup->media_player()->playbackState(), QMediaPlayer::PlayingState);
    QVERIFY(w.ui.click(QStringLiteral("Open Preview Window")));
    QCOMPARE(w.dlg.preview_panel().popup(), popup);
    popup->controls().stop_btn->click();
    QCOMPARE(popup->media_player()->playbackState(), QMediaPlayer::StoppedState);
}

void TestPlayback::musicians_folder_end_to_end()
{
    QTemporaryDir dir;
    Window w;
    const QString folder = dir.filePath(QStringLiteral("Émilie — 夜の曲 🌙 (demo v2)"));
    const QString long_other = name_of_utf8_length(QStringLiteral("伴奏 accompaniment ✨ "), QStringLiteral(".wav"));
    const QString vocals = tone(folder, QStringLiteral("01 Émilie — Lead Vocal 🎤.wav"), 660.0);
    const QString drums = tone(folder + QStringLiteral("/ドラム"), QStringLiteral("ドラム Drums 🥁.wav"), 110.0);
    const QString bass = tone(folder, QStringLiteral("Bass ベース (DI).wav"), 55.0);
    const QString melody = tone(folder, long_other, 330.0);
    const QString kick = tone(dir.path(), QStringLiteral("drums_kick — キック 🦶.wav"), 60.0);
    const QString hihat = tone(dir.path(), QStringLiteral("Hi-Hat ハイハット.wav"), 8000.0);
    for (const QString& p : {vocals, drums, bass, melody, kick, hihat})
        QVERIFY(!p.isEmpty());

    QVERIFY(add_stems_folder(w, folder));
    QVERIFY(add_files_by_hand(w, {kick, hihat}));
    QCOMPARE(w.ui.rows(),
             (QStringList{QStringLiteral("Vocals — 01 Émilie — Lead Vocal 🎤.wav"),
                          QStringLiteral("Drums — ドラム Drums 🥁.wav"), QStringLiteral("Bass — Bass ベース (DI).wav"),
                          QStringLiteral("Melody — ") + long_other, QStringLiteral("drums_kick — キック 🦶.wav"),
                          QStringLiteral("Hi-Hat ハイハット.wav")}));

    const std::pair<const char*, QString> pads[] = {{"Drums", drums},   {"Bass", bass}, {"Vocals", vocals},
                                                    {"Melody", melody}, {"Kick", kick}, {"Hi-Hats", hihat}};
    for (const auto& [pad, file] : pads) {
        QVERIFY2(w.ui.click(QStringLiteral("Play ") + QLatin1String(pad)), pad);
        QCOMPARE(w.player()->source(), QUrl::fromLocalFile(file));
        QTRY_VERIFY_WITH_TIMEOUT(w.player()->position() >= 200, WAIT_MS);
        QCOMPARE(w.player()->error(), QMediaPlayer::NoError);
    }
    QVERIFY(!w.ui.can_click(QStringLiteral("Play Snare")));
    QVERIFY(!w.ui.can_click(QStringLiteral("Play Percussion")));
    QVERIFY(w.panel.click(QStringLiteral("Stop")));
    QVERIFY(w.log.shown.isEmpty());

    // Dragged out to a workstation: every file, as listed.
    w.dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.dlg));
    auto* list = qobject_cast<DraggableStemListWidget*>(w.list());
    QVERIFY(list);
    list->selectAll();
    QList<QUrl> expected;
    for (const QString& p : {vocals, drums, bass, melody, kick, hihat})
        expected.append(QUrl::fromLocalFile(p));
    QCOMPARE(drag_out(list), expected);
}

QTEST_MAIN(TestPlayback)
#include "test_playback.moc"
