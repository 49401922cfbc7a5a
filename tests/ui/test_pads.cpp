// The quick-play pads and the segment row of the main window, short of
// hearing anything: which pads are usable, which file a pad or a segment
// hands to the player, the messages, and the segment's end watch.
// test_playback plays the same paths for real.

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>

#include "mixer/song_remainder.h"
#include "session/song_record.h"
#include "support/mix_stems.h"
#include "support/stem_files.h"
#include "support/test_support.h"
#include "support/ui/dialog_fixture.h"
#include "support/ui/list_actions.h"
#include "ui/playback.h"
#include "ui/preview_panel.h"
#include "ui/preview_player.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// The pads' keys and titles, in pad order.
const QList<std::pair<QString, QString>> PADS = {
    {"drums", "Drums"}, {"bass", "Bass"},   {"vocals", "Vocals"}, {"melody", "Melody"},
    {"kick", "Kick"},   {"snare", "Snare"}, {"hihat", "Hi-Hats"}, {"perc", "Percussion"}};

// Drives the main window by the titles on its buttons and fields, and reaches past them to the
// player so that tests can read the source and the watch directly.
struct Window : WindowUnderTest {
    // The keys of the usable pads, in pad order. Nothing plays here, so no
    // pad's Stop may be usable.
    QStringList usable_pads() const
    {
        QStringList keys;
        for (const auto& [key, title] : PADS) {
            // A usable Stop returns a list holding one sentence in place of the keys, so the
            // caller's comparison fails and prints which pad was wrong.
            if (ui.can_click(QStringLiteral("Stop ") + title))
                return {QStringLiteral("Stop usable with nothing playing on ") + key};
            if (ui.can_click(QStringLiteral("Play ") + title))
                keys.append(key);
        }
        return keys;
    }
    // Types the segment's times.
    void set_segment(const QString& start, const QString& end)
    {
        ui.type(QStringLiteral("Segment start"), start, false);
        ui.type(QStringLiteral("Segment end"), end, false);
    }
    QMediaPlayer* player() const { return dlg.preview_panel().player().media_player(); }
    const PreviewPlayer& preview_player() const { return dlg.preview_panel().player(); }
};

using Step = std::function<void(Window&, const QTemporaryDir&)>;

}  // namespace

// QTest::addColumn and QFETCH carry values by their meta type, which a std::function lacks until
// it is declared. The macro has to stand at global scope, hence after the unnamed namespace is
// closed.
Q_DECLARE_METATYPE(Step)

class TestPads : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this slot once before the others, then the rest in declaration order. A slot
    // ending in _data fills the table for the slot of the same name, which runs once per row.
    void initTestCase();
    void pads_follow_the_list_data();
    void pads_follow_the_list();
    void pad_hands_its_file_to_the_player();
    void missing_pad_data();
    void missing_pad();
    void segment_refused_data();
    void segment_refused();
    void segment_sets_the_watch();
    void player_opens_any_file_name_data();
    void player_opens_any_file_name();
    void stop_ends_the_segment();
    void a_silent_stem_gets_no_pad();
    void the_list_says_what_the_stems_leave_out();
};

void TestPads::initTestCase()
{
    init_system_for_tests();
}

// A stem the song's record calls silent is marked so in the list and gets
// no pad; the list still plays it.
// Below the list, the level of what the separation left out of the stems,
// where the song is kept beside them; nothing for stems without it.
void TestPads::the_list_says_what_the_stems_leave_out()
{
    QTemporaryDir dir;
    const QString song = dir.filePath(QStringLiteral("Song/htdemucs/Song"));
    const QString other = dir.filePath(QStringLiteral("Other"));
    // Both folders hold a stem, but only the first also gets the kept song and a level, so the
    // second shows the case with nothing to report.
    for (const QString& folder : {song, other})
        test::write_stem(folder, test::StemFile{QStringLiteral("vocals.wav")});
    test::write_stem(song, test::StemFile{KEPT_SONG_FILE, 48000, 2, 1.0, SoundFileFormat::flac_pcm_24});
    QVERIFY(write_remainder_level(song, -31.24).isEmpty());
    Window w;
    w.dlg.session().load_folder(song);
    QLabel* remainder = w.ui.label(QStringLiteral("Remainder"));
    // isHidden reads the label's own flag; isVisible would also be false for a label that is on,
    // as long as its window is not shown.
    QVERIFY(!remainder->isHidden());
    // The expected ending comes from remainder_text itself, so this checks that the level reached
    // the label, not how -31.24 is rounded or worded.
    QVERIFY2(remainder->text().endsWith(remainder_text(-31.24)), qPrintable(remainder->text()));
    // Loaded into the same session, so a label left over from the first song would be caught.
    w.dlg.session().load_folder(other);
    QVERIFY(remainder->isHidden());
}

void TestPads::a_silent_stem_gets_no_pad()
{
    QTemporaryDir dir;
    const QString song = dir.filePath(QStringLiteral("Song/htdemucs/Song"));
    for (const char* name : {"drums.wav", "bass.wav", "vocals.wav", "other.wav"})
        test::write_stem(song, test::StemFile{QString::fromLatin1(name)});
    SongRecord r;
    r.silent = {QStringLiteral("bass")};
    // The record is written before the folder is loaded, so that it is there for the load to find.
    // An empty string means no error.
    QCOMPARE(write_song_record(song, r), QString());
    Window w;
    w.dlg.session().load_folder(song);
    QVERIFY(w.ui.rows().contains(QStringLiteral("Bass \u2014 bass.wav (silent)")));
    // Four files less the silent bass leave three pads; other.wav is the one behind "melody". The
    // keys come in pad order, whatever the order of the list.
    QCOMPARE(w.usable_pads(), (QStringList{"drums", "vocals", "melody"}));
    // The row is looked up by its text because its place in the list is not fixed here. The
    // contains check above rules out an index of -1.
    w.ui.select_row(int(w.ui.rows().indexOf(QStringLiteral("Bass \u2014 bass.wav (silent)"))));
    QVERIFY(w.ui.can_click(QStringLiteral("Play Segment")));
}

void TestPads::pads_follow_the_list_data()
{
    // Each row carries the action that fills the list. It gets the window and the folder as
    // arguments, since neither exists yet when the table is built.
    QTest::addColumn<Step>("step");
    QTest::addColumn<QStringList>("usable");
    QTest::newRow("nothing yet") << Step([](Window&, const QTemporaryDir&) {}) << QStringList{};
    // One file makes two pads usable: its name holds "drums" as well as the kick detail. A QVERIFY
    // that fails in a step returns from the lambda only; the test is marked failed but still goes
    // on to compare the pads.
    QTest::newRow("kick detail added by hand") << Step([](Window& w, const QTemporaryDir& dir) {
        QVERIFY(add_files_by_hand(w, {write_file(dir.path(), QStringLiteral("drums_kick.wav"))}));
    }) << QStringList{"drums", "kick"};
    QTest::newRow("drum details of every kind added by hand") << Step([](Window& w, const QTemporaryDir& dir) {
        QStringList paths;
        for (const char* name : {"drums_snare.wav", "drums_hihat.wav", "drums_percussion.wav"})
            paths.append(write_file(dir.path(), QString::fromUtf8(name)));
        QVERIFY(add_files_by_hand(w, paths));
    }) << QStringList{"drums", "snare", "hihat", "perc"};
    // Written as vocals, bass, other, but expected as bass, vocals, melody, because usable_pads
    // walks the pads and not the files.
    QTest::newRow("stems from a folder") << Step([](Window& w, const QTemporaryDir& dir) {
        for (const char* name : {"vocals.wav", "bass.wav", "other.wav"})
            write_file(dir.filePath(QStringLiteral("stems")), QString::fromUtf8(name));
        QVERIFY(add_stems_folder(w, dir.filePath(QStringLiteral("stems"))));
    }) << QStringList{"bass", "vocals", "melody"};
    QTest::newRow("drums with details from a folder") << Step([](Window& w, const QTemporaryDir& dir) {
        for (const char* name : {"drums.wav", "drums_kick.wav", "drums_hihat.wav"})
            write_file(dir.filePath(QStringLiteral("stems")), QString::fromUtf8(name));
        QVERIFY(add_stems_folder(w, dir.filePath(QStringLiteral("stems"))));
    }) << QStringList{"drums", "kick", "hihat"};
    // Starts with a usable bass pad, so the empty result shows that clearing took it away again.
    QTest::newRow("list cleared") << Step([](Window& w, const QTemporaryDir& dir) {
        set_separated_stems(w.dlg, {write_file(dir.path(), QStringLiteral("bass.wav"))});
        QVERIFY(w.ui.click(QStringLiteral("Clear List")));
    }) << QStringList{};
}

void TestPads::pads_follow_the_list()
{
    QFETCH(Step, step);
    QFETCH(QStringList, usable);
    // Declared before the window, so the window is destroyed first and has let go of its files
    // when the folder is deleted.
    QTemporaryDir dir;
    Window w;
    step(w, dir);
    QCOMPARE(w.usable_pads(), usable);
    // The segment row's own Stop; usable_pads has already looked at the eight pads' Stops.
    QVERIFY(!w.ui.can_click(QStringLiteral("Stop")));
}

void TestPads::pad_hands_its_file_to_the_player()
{
    QTemporaryDir dir;
    Window w;
    // The name itself holds the em dash that the list puts between a stem's title and its file
    // name, so a row's text cannot simply be cut at the last dash.
    const QString vocals = write_file(dir.filePath(QStringLiteral("stems")), QStringLiteral("Émilie — Vocal ボーカル 🎤.wav"));
    const QString kick = write_file(dir.filePath(QStringLiteral("details")), QStringLiteral("drums_kick.wav"));
    set_separated_stems(w.dlg, {vocals});
    QVERIFY(add_files_by_hand(w, {kick}));
    // A separated stem is listed with its title in front, a file added by hand under its bare
    // name.
    QCOMPARE(w.ui.rows(), (QStringList{QStringLiteral("Vocals — Émilie — Vocal ボーカル 🎤.wav"), "drums_kick.wav"}));

    // No drums stem: the first item whose text holds "drums".
    QVERIFY(w.ui.click(QStringLiteral("Play Drums")));
    QCOMPARE(w.player()->source(), QUrl::fromLocalFile(kick));
    QVERIFY(w.ui.click(QStringLiteral("Play Vocals")));
    QCOMPARE(w.player()->source(), QUrl::fromLocalFile(vocals));

    // A pad leaves a running segment's watch in place.
    w.dlg.preview_panel().player().play_segment(vocals, 0, 45000);
    QVERIFY(w.ui.click(QStringLiteral("Play Kick")));
    QCOMPARE(w.player()->source(), QUrl::fromLocalFile(kick));
    QVERIFY(w.preview_player().segment_active());
    // The watch belongs to the player and not to a file: the end set for the vocals, 45000 ms, now
    // applies to the kick.
    QCOMPARE(w.preview_player().segment_end_ms(), std::optional<qint64>(45000));

    // A stem taken off the list leaves its pad.
    w.ui.select_row(0);
    QVERIFY(w.ui.click(QStringLiteral("Remove Selected")));
    QVERIFY(!w.ui.can_click(QStringLiteral("Play Vocals")));
    QVERIFY(w.log.shown.isEmpty());
}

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
    // The message names the pad by its key with the first letter raised, not by its title: "Hihat"
    // where the button says "Hi-Hats", and "Perc" below for "Percussion".
    QTest::newRow("hihat") << "hihat" << "No 'Hihat' audio.";
    QTest::newRow("perc") << "perc" << "No 'Perc' audio.";
}

void TestPads::missing_pad()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QTemporaryDir dir;
    Window w;
    // Listed, then deleted: the pad stays usable, since the list's text is
    // not checked against the disk, and answers "Missing".
    const QString file = write_file(dir.path(), key + QStringLiteral(".wav"));
    QVERIFY(add_files_by_hand(w, {file}));
    QVERIFY(QFile::remove(file));
    // The result of find_if is used without a check for the end, so every key in the table must
    // also be in PADS.
    const QString pad = QStringLiteral("Play ") + std::find_if(PADS.cbegin(), PADS.cend(), [&](const auto& p) {
                            return p.first == key;
                        })->second;
    const QUrl before = w.player()->source();

    QVERIFY(w.ui.click(pad));
    // The whole list is compared, so exactly one message may appear, for example "information:
    // Missing: No 'Kick' audio."
    QCOMPARE(messages(w.log), QStringList{"information: Missing: " + text});
    QCOMPARE(w.player()->source(), before);
}

void TestPads::segment_refused_data()
{
    QTest::addColumn<bool>("deleted");  // the current item's file deleted
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("message");
    const QString no_file = QStringLiteral("information: No File: Select item.");
    const QString invalid = QStringLiteral("warning: Invalid Range: Enter valid times.");
    // The times are valid here, 30 s to 45 s, so only the deleted file can be the reason for the
    // refusal.
    QTest::newRow("current item's file deleted") << true << "0:30" << "45" << no_file;
    // Both spellings mean 45 s; a segment's end must lie after its start, not on it.
    QTest::newRow("equal times") << false << "0:45" << "45" << invalid;
    QTest::newRow("end before start") << false << "1:00" << "0:59.9" << invalid;
    QTest::newRow("no end") << false << "0:30" << "" << invalid;
    // A start of nothing but spaces is refused as well, rather than read as zero.
    QTest::newRow("no start") << false << "  " << "45" << invalid;
    QTest::newRow("unreadable time") << false << "half past" << "45" << invalid;
}

void TestPads::segment_refused()
{
    QFETCH(bool, deleted);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, message);
    QTemporaryDir dir;
    Window w;
    const QString earlier = dir.filePath(QStringLiteral("earlier.wav"));
    write_tone_wav(earlier, 1.0);
    const QString file = write_file(dir.path(), QStringLiteral("take — テイク.wav"));
    QVERIFY(add_files_by_hand(w, {file}));
    QVERIFY(!w.ui.can_click(QStringLiteral("Play Segment")));  // no current item
    w.ui.select_row(0);
    // Deleted only after it was listed and selected, so the item stays current and the button can
    // still be clicked; the refusal comes from the click.
    if (deleted)
        QVERIFY(QFile::remove(file));
    w.set_segment(start, end);
    // An earlier segment is being watched.
    w.dlg.preview_panel().player().play_segment(earlier, 0, 700);

    QVERIFY(w.ui.click(QStringLiteral("Play Segment")));
    QCOMPARE(messages(w.log), QStringList{message});
    // A refused segment must change nothing: the source and the watched end of 700 ms are still
    // those of the earlier one.
    QCOMPARE(w.player()->source(), QUrl::fromLocalFile(earlier));
    QVERIFY(w.preview_player().segment_active());
    QCOMPARE(w.preview_player().segment_end_ms(), std::optional<qint64>(700));
}

void TestPads::segment_sets_the_watch()
{
    QTemporaryDir dir;
    Window w;
    const QString file = dir.filePath(QStringLiteral("曲 — Song 🎶.wav"));
    // Sixty seconds, so that 0:30 to 45 lies inside the file; one channel at 8000 Hz keeps it to
    // 480,000 samples.
    write_tone_wav(file, 60.0, 8000, 1);
    QVERIFY(add_files_by_hand(w, {file}));
    w.ui.select_row(0);
    w.set_segment(QStringLiteral("0:30"), QStringLiteral("45"));

    QVERIFY(w.ui.click(QStringLiteral("Play Segment")));
    QVERIFY(w.log.shown.isEmpty());
    QCOMPARE(w.player()->source(), QUrl::fromLocalFile(file));
    QVERIFY(w.preview_player().segment_active());
    // The typed "45" is read as seconds and kept in milliseconds: 45 × 1000 = 45000.
    QCOMPARE(w.preview_player().segment_end_ms(), std::optional<qint64>(45000));
    QVERIFY(w.ui.click(QStringLiteral("Stop")));
}

void TestPads::player_opens_any_file_name_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "drums.wav";
    QTest::newRow("spaces and brackets") << "Lead Vocal (take 3) [final].wav";
    // In a URL string "%" starts an escape, "#" a fragment and "?" a query, so this name is cut or
    // changed if the path is taken for a URL without encoding.
    QTest::newRow("url characters") << "50% mix #2 ?.wav";
    QTest::newRow("accents and em dash") << QStringLiteral("Émilie — Überbass.wav");
    QTest::newRow("japanese") << QStringLiteral("ドラム・ステム.wav");
    QTest::newRow("emoji") << QStringLiteral("🥁 drums 🔥.wav");
    // The length is counted in UTF-8 bytes, not characters: a kana takes three and the guitar
    // four. 255 bytes is the usual limit for a file name on Linux.
    QTest::newRow("255 bytes") << name_of_utf8_length(QStringLiteral("ベース 🎸 "), QStringLiteral(".wav"));
}

void TestPads::player_opens_any_file_name()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("曲 — Song 🎶"));
    QVERIFY(QDir().mkpath(folder));
    const QString file = folder + u'/' + name;
    write_tone_wav(file, 3.0, 8000, 1);
    QMediaPlayer player;
    // Connected before the first source is set, so that no error of any of the three loads is
    // missed.
    QSignalSpy errors(&player, &QMediaPlayer::errorOccurred);

    set_local_source(&player, file);
    QCOMPARE(player.source(), QUrl::fromLocalFile(file));
    // The source is set even for a file that cannot be opened, while the duration is known only
    // after loading, which runs in the background. Waiting for 3.0 s = 3000 ms therefore shows
    // that the file was really read.
    QTRY_COMPARE_WITH_TIMEOUT(player.duration(), qint64(3000), 10000);
    QCOMPARE(player.error(), QMediaPlayer::NoError);
    QCOMPARE(errors.count(), 0);

    // The next source replaces the first, whatever their names.
    const QString plain = dir.filePath(QStringLiteral("plain.wav"));
    write_tone_wav(plain, 1.0, 8000, 1);
    set_local_source(&player, plain);
    QCOMPARE(player.source(), QUrl::fromLocalFile(plain));
    // The two files differ in length, so 1000 or 3000 ms tells which one is loaded.
    QTRY_COMPARE_WITH_TIMEOUT(player.duration(), qint64(1000), 10000);
    set_local_source(&player, file);
    QTRY_COMPARE_WITH_TIMEOUT(player.duration(), qint64(3000), 10000);
    QCOMPARE(errors.count(), 0);
}

void TestPads::stop_ends_the_segment()
{
    Window w;
    // play_segment starts the watch even though the file does not exist. With nothing to play, no
    // position can reach 2000 ms, so only the Stop below can end the watch.
    w.dlg.preview_panel().player().play_segment(QStringLiteral("/nonexistent/take.wav"), 0, 2000);
    QVERIFY(w.preview_player().segment_active());
    QVERIFY(w.ui.click(QStringLiteral("Stop")));
    QVERIFY(!w.preview_player().segment_active());
    // Stop also forgets the end, not just the active state, so no old end is left to read.
    QVERIFY(!w.preview_player().segment_end_ms());
    QCOMPARE(w.player()->playbackState(), QMediaPlayer::StoppedState);
}

QTEST_MAIN(TestPads)
#include "test_pads.moc"
