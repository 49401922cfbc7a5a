// The quick-play pads and the segment row of the main window, short of
// hearing anything: which pads are usable, which file a pad or a segment
// hands to the player, the messages, and the segment's end watch.
// test_playback plays the same paths for real.

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

#include "ui/playback.h"
#include "support/stem_files.h"
#include "support/test_support.h"
#include "support/dialog_fixture.h"
#include "ui/draggable_stem_list_widget.h"
#include "ui/url_demucs_dialog.h"

using namespace stemdesk;

namespace {

// Adds a lookup from pad key to buttons to the recorded window. The tests build their own
// instance, so no list, map or segment state carries over from one row to the next.
struct Window : test::WindowUnderTest {
    // Pad keys in pad order with their Play and Stop buttons.
    QList<std::tuple<QString, QPushButton*, QPushButton*>> pads() const
    {
        // usable_pads() reports keys in this order and the tests compare whole lists, so the
        // expected lists must follow it too: "drums" before "kick", "bass" before "vocals".
        return {{"drums", dlg.drum_play_btn, dlg.drum_stop_btn}, {"bass", dlg.bass_play_btn, dlg.bass_stop_btn},
                {"vocals", dlg.voc_play_btn, dlg.voc_stop_btn},  {"melody", dlg.melody_play_btn, dlg.melody_stop_btn},
                {"kick", dlg.kick_play_btn, dlg.kick_stop_btn},  {"snare", dlg.snare_play_btn, dlg.snare_stop_btn},
                {"hihat", dlg.hh_play_btn, dlg.hh_stop_btn},     {"perc", dlg.perc_play_btn, dlg.perc_stop_btn}};
    }
    // The keys of the usable pads; Stop always follows Play.
    QStringList usable_pads() const
    {
        QStringList keys;
        for (const auto& [key, play, stop] : pads()) {
            // A mismatch replaces the whole result with one sentence that equals no expected list,
            // so the comparison fails and its output names the pad.
            if (play->isEnabled() != stop->isEnabled())
                return {QStringLiteral("Stop differs from Play on ") + key};
            if (play->isEnabled())
                keys.append(key);
        }
        return keys;
    }
    QPushButton* play_button(const QString& key) const
    {
        for (const auto& [k, play, stop] : pads()) {
            if (k == key)
                return play;
        }
        // Callers use the result without a check, so they must pass a key that pads() contains, as
        // the rows of missing_pad_data do.
        return nullptr;
    }
};

using Step = std::function<void(URLDemucsDialog&, const QTemporaryDir&)>;

}  // namespace

// Lets a Step be stored in a test table column, which holds its values by meta type. The macro has
// to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Step)

class TestPads : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void pads_follow_map_and_list_data();
    void pads_follow_map_and_list();
    void pad_hands_its_file_to_the_player();
    void missing_pad_data();
    void missing_pad();
    void segment_refused_data();
    void segment_refused();
    void segment_sets_the_watch();
    void player_opens_any_file_name_data();
    void player_opens_any_file_name();
    void position_watch_data();
    void position_watch();
    void stop_ends_the_segment();
};

// Qt Test runs this once before the other slots, so the theme and the capability flags are in
// place before the first Window is built.
void TestPads::initTestCase()
{
    test::init_system_for_tests();
}

// Each row stores a function rather than data, because neither the window nor the folder exists
// yet when the table is filled. The test calls it later with its own window and folder.
void TestPads::pads_follow_map_and_list_data()
{
    QTest::addColumn<Step>("step");
    QTest::addColumn<QStringList>("usable");
    QTest::newRow("nothing yet") << Step([](URLDemucsDialog&, const QTemporaryDir&) {}) << QStringList{};
    // One file makes two pads usable: drums_kick.wav is the kick, and its text also contains
    // "drums", which is enough for the drums pad.
    QTest::newRow("kick detail added") << Step([](URLDemucsDialog& d, const QTemporaryDir& dir) {
        d._add_preview_items({test::write_file(dir.path(), QStringLiteral("drums_kick.wav"))});
    }) << QStringList{"drums", "kick"};
    // The drums pad is usable again through the text of the items. The percussion file belongs to
    // the pad with the key "perc".
    QTest::newRow("drum details of every kind") << Step([](URLDemucsDialog& d, const QTemporaryDir& dir) {
        QStringList paths;
        for (const char* name : {"drums_snare.wav", "drums_hihat.wav", "drums_percussion.wav"})
            paths.append(test::write_file(dir.path(), QString::fromUtf8(name)));
        d._add_preview_items(paths);
    }) << QStringList{"drums", "snare", "hihat", "perc"};
    // other.wav is what makes the melody pad usable.
    QTest::newRow("stems from a folder") << Step([](URLDemucsDialog& d, const QTemporaryDir& dir) {
        for (const char* name : {"vocals.wav", "bass.wav", "other.wav"})
            test::write_file(dir.filePath(QStringLiteral("stems")), QString::fromUtf8(name));
        d._load_stems_from_folder(dir.filePath(QStringLiteral("stems")));
    }) << QStringList{"bass", "vocals", "melody"};
    // The map is changed behind the window's back, so the buttons must be refreshed by hand. The
    // file is called v.wav, so only the key can connect it to the vocals pad.
    QTest::newRow("map entry without a list item") << Step([](URLDemucsDialog& d, const QTemporaryDir& dir) {
        d._stems.insert(QStringLiteral("vocals"), test::write_file(dir.path(), QStringLiteral("v.wav")));
        d._update_buttons_state();
    }) << QStringList{"vocals"};
    // Both sources of a pad are taken away, the file first and then the list. Nothing refreshes
    // the buttons after the clear, so the row also expects _clear_preview_list() to do that.
    QTest::newRow("list cleared, map file gone") << Step([](URLDemucsDialog& d, const QTemporaryDir& dir) {
        const QString bass = test::write_file(dir.path(), QStringLiteral("bass.wav"));
        d._populate_preview_list_from_map({{QStringLiteral("bass"), bass}});
        QFile::remove(bass);
        d._clear_preview_list();
    }) << QStringList{};
}

void TestPads::pads_follow_map_and_list()
{
    QFETCH(Step, step);
    QFETCH(QStringList, usable);
    QTemporaryDir dir;
    Window w;
    step(w.dlg, dir);
    QCOMPARE(w.usable_pads(), usable);
    // The general Stop button is expected to be enabled in every row, even with nothing to play.
    QVERIFY(w.dlg.stop_btn->isEnabled());
}

// The three parts share one window and build on each other: the second removes the list item that
// the first part added, and the third needs the kick item still listed.
void TestPads::pad_hands_its_file_to_the_player()
{
    QTemporaryDir dir;
    Window w;
    const QString vocals = test::write_file(dir.path(), QStringLiteral("Émilie — ボーカル 🎤.wav"));
    const QString kick = test::write_file(dir.path(), QStringLiteral("drums_kick.wav"));
    w.dlg._stems.insert(QStringLiteral("vocals"), vocals);
    // The order matters: vocals becomes row 0, which is the row removed further down.
    w.dlg._add_preview_items({vocals, kick});

    // No "drums" in the map: the first item whose text holds "drums".
    w.dlg.drum_play_btn->click();
    QCOMPARE(w.dlg._player->source(), QUrl::fromLocalFile(kick));

    // A stem taken off the list still plays from the map.
    w.dlg.preview_list->setCurrentRow(0);
    // Only the list item goes. The map entry set at the start remains, and the vocals pad has to
    // find its file there.
    w.dlg._remove_selected_preview_item();
    QVERIFY(w.dlg.voc_play_btn->isEnabled());
    w.dlg.voc_play_btn->click();
    QCOMPARE(w.dlg._player->source(), QUrl::fromLocalFile(vocals));

    // A pad leaves a running segment's watch in place.
    w.dlg._seg_active = true;
    // The watch is set by hand, without playing a segment, so any change after the click comes
    // from the pad alone.
    w.dlg._seg_end_ms = 45000;
    w.dlg.kick_play_btn->click();
    QCOMPARE(w.dlg._player->source(), QUrl::fromLocalFile(kick));
    QVERIFY(w.dlg._seg_active);
    QCOMPARE(w.dlg._seg_end_ms, std::optional<qint64>(45000));
    QVERIFY(w.log.shown.isEmpty());
}

// The message uses the pad's key with a capital first letter, hence "Hihat" and "Perc" and not the
// mixer's "Hi-Hat" and "Percussion".
void TestPads::missing_pad_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::newRow("drums") << "drums" << "No 'Drums' audio.";
    QTest::newRow("bass") << "bass" << "No 'Bass' audio.";
    QTest::newRow("vocals") << "vocals" << "No 'Vocals' audio.";
    QTest::newRow("melody") << "melody" << "No 'Melody' audio.";
    QTest::newRow("kick") << "kick" << "No 'Kick' audio.";
    QTest::newRow("snare") << "snare" << "No 'Snare' audio.";
    QTest::newRow("hihat") << "hihat" << "No 'Hihat' audio.";
    QTest::newRow("perc") << "perc" << "No 'Perc' audio.";
}

void TestPads::missing_pad()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QTemporaryDir dir;
    Window w;
    // Listed and in the map, then deleted: the pad stays usable, since the
    // list's text is not checked against the disk, and answers "Missing".
    const QString file = test::write_file(dir.path(), key + QStringLiteral(".wav"));
    w.dlg._stems.insert(key, file);
    w.dlg._populate_preview_list_from_map(w.dlg._stems);
    QVERIFY(QFile::remove(file));
    w.dlg._update_buttons_state();
    QVERIFY(w.play_button(key)->isEnabled());
    // Remembered so that the test can show that a pad without a file leaves the player's source as
    // it was.
    const QUrl before = w.dlg._player->source();

    w.play_button(key)->click();
    QCOMPARE(test::messages(w.log), QStringList{"information: Missing: " + text});
    QCOMPARE(w.dlg._player->source(), before);

    // Called with nothing at all, the same answer.
    Window empty;
    // Called directly, because the pads of an empty window are disabled and click() does nothing
    // on a disabled button.
    empty.dlg._play_quick_stem(key);
    QCOMPARE(test::messages(empty.log), QStringList{"information: Missing: " + text});
}

// A time is either minutes:seconds or plain seconds, so "0:45" and "45" are the same moment. A
// refused segment gives exactly one message: the first two rows have valid times and fail on the
// item, the others have a valid item and fail on the times.
void TestPads::segment_refused_data()
{
    QTest::addColumn<QString>("item");  // "none", "deleted" or "ok"
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("message");
    const QString no_file = QStringLiteral("information: No File: Select item.");
    const QString invalid = QStringLiteral("warning: Invalid Range: Enter valid times.");
    QTest::newRow("no current item") << "none" << "0:30" << "45" << no_file;
    QTest::newRow("current item's file deleted") << "deleted" << "0:30" << "45" << no_file;
    // Both sides are 45 seconds in different notations. An empty range is refused, so the end must
    // be strictly later than the start.
    QTest::newRow("equal times") << "ok" << "0:45" << "45" << invalid;
    // 60 seconds against 59.9: the fraction has to be read, and the times compared as numbers, not
    // as text.
    QTest::newRow("end before start") << "ok" << "1:00" << "0:59.9" << invalid;
    QTest::newRow("no end") << "ok" << "0:30" << "" << invalid;
    // Blanks alone count as no time and do not stand for the beginning of the file.
    QTest::newRow("no start") << "ok" << "  " << "45" << invalid;
    QTest::newRow("unreadable time") << "ok" << "half past" << "45" << invalid;
}

void TestPads::segment_refused()
{
    QFETCH(QString, item);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, message);
    QTemporaryDir dir;
    Window w;
    const QString earlier = dir.filePath(QStringLiteral("earlier.wav"));
    test::write_tone_wav(earlier, 1.0);
    const QString file = test::write_file(dir.path(), QStringLiteral("take — テイク.wav"));
    w.dlg._add_preview_items({file});
    // In the "none" case the item is still in the list but not current, so a filled list alone
    // must not be enough.
    if (item != QStringLiteral("none"))
        w.dlg.preview_list->setCurrentRow(0);
    // The file is deleted only after it was listed and selected, so the check has to look at the
    // disk when the segment is played.
    if (item == QStringLiteral("deleted"))
        QVERIFY(QFile::remove(file));
    w.dlg.start_edit->setText(start);
    w.dlg.end_edit->setText(end);
    // An earlier segment is being watched.
    w.dlg._player->setSource(QUrl::fromLocalFile(earlier));
    // Stands for a segment in progress. The values must survive the refusal, which means that all
    // checks have to come before the first change to the player or the watch.
    w.dlg._seg_active = true;
    w.dlg._seg_end_ms = 700;

    w.dlg._play_segment();
    QCOMPARE(test::messages(w.log), QStringList{message});
    QCOMPARE(w.dlg._player->source(), QUrl::fromLocalFile(earlier));
    QVERIFY(w.dlg._seg_active);
    QCOMPARE(w.dlg._seg_end_ms, std::optional<qint64>(700));
}

void TestPads::segment_sets_the_watch()
{
    QTemporaryDir dir;
    Window w;
    const QString file = dir.filePath(QStringLiteral("曲 — Song 🎶.wav"));
    // The tone lasts 60 seconds, so the range from 30 to 45 lies inside the file.
    test::write_tone_wav(file, 60.0, 8000, 1);
    w.dlg._add_preview_items({file});
    w.dlg.preview_list->setCurrentRow(0);
    w.dlg.start_edit->setText(QStringLiteral("0:30"));
    w.dlg.end_edit->setText(QStringLiteral("45"));

    w.dlg.play_btn->click();
    QVERIFY(w.log.shown.isEmpty());
    QCOMPARE(w.dlg._player->source(), QUrl::fromLocalFile(file));
    QVERIFY(w.dlg._seg_active);
    // The watch holds milliseconds: "45" is 45 seconds, or 45000. It is the end position in the
    // file, not the segment's length, which would be 15000.
    QCOMPARE(w.dlg._seg_end_ms, std::optional<qint64>(45000));
    // Ends the segment while the window and the temporary file still exist.
    w.dlg._stop_segment();
}

void TestPads::player_opens_any_file_name_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "drums.wav";
    QTest::newRow("spaces and brackets") << "Lead Vocal (take 3) [final].wav";
    // In a URL "%" starts an escape, "#" a fragment and "?" a query. Read as URL text, this name
    // would be cut off at "#2", so the path has to be converted as a local file.
    QTest::newRow("url characters") << "50% mix #2 ?.wav";
    QTest::newRow("accents and em dash") << QStringLiteral("Émilie — Überbass.wav");
    QTest::newRow("japanese") << QStringLiteral("ドラム・ステム.wav");
    QTest::newRow("emoji") << QStringLiteral("🥁 drums 🔥.wav");
    // 255 bytes is the usual limit for one file name on Linux file systems. It counts UTF-8 bytes,
    // so a name with kana and emoji reaches it with far fewer characters.
    QTest::newRow("255 bytes") << test::name_of_utf8_length(QStringLiteral("ベース 🎸 "), QStringLiteral(".wav"));
}

// Uses a bare QMediaPlayer in place of the window, so a failure points to set_local_source() or
// the media backend. The folder has a non-ASCII name too, so the whole path is tested and not just
// its last part.
void TestPads::player_opens_any_file_name()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("曲 — Song 🎶"));
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + u'/' + name;
    test::write_tone_wav(file, 3.0, 8000, 1);
    QMediaPlayer player;
    // Connected before the first source is set, so an error during loading is counted as well.
    QSignalSpy errors(&player, &QMediaPlayer::errorOccurred);

    set_local_source(&player, file);
    QCOMPARE(player.source(), QUrl::fromLocalFile(file));
    // Loading is asynchronous, so the duration is polled for up to ten seconds. The source() check
    // only repeats the URL; a duration of 3000 ms shows that the file was really opened and read.
    QTRY_COMPARE_WITH_TIMEOUT(player.duration(), qint64(3000), 10000);
    QCOMPARE(player.error(), QMediaPlayer::NoError);
    QCOMPARE(errors.count(), 0);

    // The next source replaces the first, whatever their names.
    const QString plain = dir.filePath(QStringLiteral("plain.wav"));
    // One second against three: the different lengths tell which of the two files the player has
    // loaded.
    test::write_tone_wav(plain, 1.0, 8000, 1);
    set_local_source(&player, plain);
    QCOMPARE(player.source(), QUrl::fromLocalFile(plain));
    QTRY_COMPARE_WITH_TIMEOUT(player.duration(), qint64(1000), 10000);
    set_local_source(&player, file);
    QTRY_COMPARE_WITH_TIMEOUT(player.duration(), qint64(3000), 10000);
    QCOMPARE(errors.count(), 0);
}

// The end itself counts as reached: 44999 keeps the segment active, 45000 ends it. Positions
// arrive in steps and may jump over the exact value, as 45321 does, so a test for equality would
// miss the end.
void TestPads::position_watch_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<qint64>("end");  // -1: no end
    QTest::addColumn<qint64>("position");
    QTest::addColumn<bool>("still_active");
    QTest::newRow("before the end") << true << qint64(45000) << qint64(44999) << true;
    QTest::newRow("at the end") << true << qint64(45000) << qint64(45000) << false;
    QTest::newRow("past the end") << true << qint64(45000) << qint64(45321) << false;
    QTest::newRow("no end") << true << qint64(-1) << qint64(99000) << true;
    QTest::newRow("not active") << false << qint64(45000) << qint64(99000) << false;
}

void TestPads::position_watch()
{
    QFETCH(bool, active);
    QFETCH(qint64, end);
    QFETCH(qint64, position);
    QFETCH(bool, still_active);
    Window w;
    w.dlg._seg_active = active;
    // With -1 the field keeps its initial state, which the last check expects to be without a
    // value.
    if (end >= 0)
        w.dlg._seg_end_ms = end;
    // The handler is called directly with a made-up position, so the rule is tested without media
    // or timing.
    w.dlg._on_position_changed(position);
    QCOMPARE(w.dlg._seg_active, still_active);
    // The end stays known until the next segment or a Stop.
    QCOMPARE(w.dlg._seg_end_ms.has_value(), end >= 0);
}

// Stop clears both the flag and the end. Reaching the end of a segment clears only the flag, as
// position_watch() shows.
void TestPads::stop_ends_the_segment()
{
    Window w;
    w.dlg._seg_active = true;
    w.dlg._seg_end_ms = 2000;
    w.dlg.stop_btn->click();
    QVERIFY(!w.dlg._seg_active);
    QVERIFY(!w.dlg._seg_end_ms);
    QCOMPARE(w.dlg._player->playbackState(), QMediaPlayer::StoppedState);
}

// These tests create widgets, so they need a main() with a full GUI application.
QTEST_MAIN(TestPads)
#include "test_pads.moc"
