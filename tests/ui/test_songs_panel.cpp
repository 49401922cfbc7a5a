// The window's "Songs" list: the same songs as `stemdesk-cli songs`, a song
// opened as the current one (the list, the pads and the Mixer follow), the
// list following the disk, and a song moved to the system's trash only
// after a question.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTreeWidget>
#include <QtTest>

#include <filesystem>

#include "core/tools.h"
#include "jobs/song_jobs.h"
#include "mixer/mix_engine.h"
#include "session/song_library.h"
#include "session/stem_session.h"
#include "support/test_support.h"
#include "support/ui/dialog_fixture.h"
#include "jobs/song_queue.h"
#include "practice/mixer_session.h"
#include "session/song_record.h"
#include "ui/mixer/mixer_window.h"
#include "ui/preview_panel.h"
#include "ui/songs_panel.h"
#include "ui/url_demucs_dialog.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// Upper bound for the waits below. The QTRY macros poll and go on as soon as their condition
// holds, so only a failing test takes this long.
constexpr int SCAN_LIMIT_MS = 20000;

// Makes a song as the panel expects to find it: a folder with one WAV file per stem. A failed
// QVERIFY returns from this helper only, so the test is marked as failed but its caller still runs
// on.
void write_song(const QString& folder, const QStringList& names)
{
    QVERIFY(QDir().mkpath(folder));
    for (const QString& name : names)
        write_tone_wav(QDir(folder).filePath(name), 1.0, 8000, 1);
}

// Finds the list by its accessible name. The result needs no null check, since qFatal ends the
// program when there is no such list.
QTreeWidget* songs_list(URLDemucsDialog& dlg)
{
    for (QTreeWidget* tree : dlg.findChildren<QTreeWidget*>()) {
        if (tree->accessibleName() == QLatin1String("Songs list"))
            return tree;
    }
    qFatal("no songs list");
}

// Column 0 of the top-level rows, in the order of the tree. A row merely hidden would still be
// counted, so the filter check below passes only if songs filtered out leave the tree.
QStringList song_names(URLDemucsDialog& dlg)
{
    QStringList names;
    const QTreeWidget* tree = songs_list(dlg);
    for (int row = 0; row < tree->topLevelItemCount(); ++row)
        names.append(tree->topLevelItem(row)->text(0));
    return names;
}

// Selects a row as a user would before pressing a button. The name must match exactly one row, so
// wait for the list to fill before calling this; on failure the earlier selection stays.
void choose(URLDemucsDialog& dlg, const QString& name)
{
    QTreeWidget* tree = songs_list(dlg);
    const QList<QTreeWidgetItem*> found = tree->findItems(name, Qt::MatchExactly);
    QVERIFY(found.size() == 1);
    tree->setCurrentItem(found.first());
}

const QStringList FOUR = {"drums.wav", "bass.wav", "other.wav", "vocals.wav"};

}  // namespace

// Each test creates its TempHome before the window, and locals are destroyed in reverse order, so
// the home outlives the window that reads it. Keep that order in new tests.
class TestSongsPanel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void lists_what_the_command_lists();
    void opening_a_song_makes_it_current();
    void follows_the_disk();
    void names_a_folder_it_cannot_list();
    void separated_again_as_it_was_made();
    void trash_after_a_question_data();
    void trash_after_a_question();
};

void TestSongsPanel::initTestCase()
{
    init_system_for_tests();
}

void TestSongsPanel::lists_what_the_command_lists()
{
    TempHome home;
    write_song(QDir(home.recordings()).filePath(QStringLiteral("Chanson/htdemucs/Chanson")), FOUR);
    // One folder deeper than the first song and under another model's name: the depth is not
    // fixed, and the last folder gives the name shown.
    write_song(QDir(home.recordings()).filePath(QStringLiteral("Band/Set/mdx/Opener")), FOUR);
    DialogUnderTest d;
    // Both parts matter: the count rules out a panel that has found nothing yet, the flag a list
    // that may still change.
    QTRY_VERIFY_WITH_TIMEOUT(!d.dlg.songs_panel().scanning() && song_names(d.dlg).size() == 2, SCAN_LIMIT_MS);
#ifdef STEMDESK_CLI_PATH
    QProcess cli;
    // The command inherits this process's environment, and it has to find the same recordings
    // folder for the comparison below to hold.
    cli.start(QStringLiteral(STEMDESK_CLI_PATH), {QStringLiteral("songs"), QStringLiteral("--json")});
    QVERIFY(cli.waitForFinished(60000));
    QJsonArray listed;
    for (const LibrarySong& song : d.dlg.songs_panel().listed())
        listed.append(song.to_json());
    // Arrays compare in order, so the songs, their fields and their sequence must all agree.
    // Output that is not JSON parses to an empty array and fails here.
    QCOMPARE(listed, QJsonDocument::fromJson(cli.readAllStandardOutput()).array());
#endif
    // "band" is not in the name "Opener", only in its parent folder "Band", so the filter looks
    // beyond the name shown and ignores case.
    d.ui.type("Filter", QStringLiteral("band"), false);
    QCOMPARE(song_names(d.dlg), QStringList{"Opener"});
    QVERIFY(d.ui.label(QStringLiteral("Folders not listed"))->isHidden());
}

// A folder whose name is not UTF-8 text (a Latin-1 "é") cannot be opened
// through Qt: the panel says it is left out, and why.
// A song made here says how it was made, and can be queued again with
// the same part, model and options; one made elsewhere cannot.
void TestSongsPanel::separated_again_as_it_was_made()
{
    TempHome home;
    const QString made_here = QDir(home.recordings()).filePath(QStringLiteral("Chanson/htdemucs_6s/Chanson"));
    write_song(made_here, FOUR);
    // This song gets no record, so it stands for one made elsewhere.
    write_song(QDir(home.recordings()).filePath(QStringLiteral("Other/htdemucs/Other")), FOUR);
    SongRecord r;
    r.source_name = QStringLiteral("Chanson d'été");
    r.source_link = QStringLiteral("https://example.org/chanson");
    r.part = true;
    r.start_s = 10.0;
    r.length_s = 40.0;
    r.separator = QStringLiteral("Demucs");
    r.model = QStringLiteral("htdemucs_6s");
    r.made = QDateTime::currentDateTimeUtc();
    // The result is an error text, empty when the record was written.
    QCOMPARE(write_song_record(made_here, r), QString());
    DialogUnderTest d;
    d.dlg.queue().set_running_allowed(false);  // queued, not fetched
    QTRY_VERIFY_WITH_TIMEOUT(!d.dlg.songs_panel().scanning() && song_names(d.dlg).size() == 2, SCAN_LIMIT_MS);

    choose(d.dlg, QStringLiteral("Other"));
    QVERIFY(!d.ui.can_click("Separate Again with These Settings"));
    choose(d.dlg, QStringLiteral("Chanson"));
    // Only the start is compared; the text goes on after the semicolon. The range shown is start
    // plus length: 10 s + 40 s ends at 0:50.
    QVERIFY(d.ui.label(QStringLiteral("How it was made"))->text().startsWith(
        QStringLiteral("From https://example.org/chanson (Chanson d'été), 0:10–0:50; Demucs htdemucs_6s;")));
    QVERIFY(d.ui.click("Separate Again with These Settings"));
    QCOMPARE(d.dlg.queue().songs().size(), 1);
    const QueuedSong& queued = d.dlg.queue().songs().first();
    QCOMPARE(queued.source, r.source_link);
    QCOMPARE(queued.options.model, r.model);
    QCOMPARE(queued.options.start_ms, std::optional<qint64>(10000));
    // The record holds a start and a length in seconds, the queue a start and an end in
    // milliseconds: (10 + 40) * 1000 = 50000.
    QCOMPARE(queued.options.end_ms, std::optional<qint64>(50000));
}

void TestSongsPanel::names_a_folder_it_cannot_list()
{
    TempHome home;
    write_song(QDir(home.recordings()).filePath(QStringLiteral("Chanson/htdemucs/Chanson")), FOUR);
    // A lone byte E9 is "é" in Latin-1 but an incomplete sequence in UTF-8. The path is built from
    // bytes, since a QString could not carry that name to the disk unchanged.
    const std::string latin1 = (QFile::encodeName(home.recordings()) + QByteArrayLiteral("/Caf\xe9")).toStdString();
    std::filesystem::create_directories(latin1 + "/htdemucs/x");
    // Removed through std::filesystem for the same reason. The guard runs after the window is gone
    // and before the TempHome is destroyed.
    const auto remove_it = qScopeGuard([&] { std::filesystem::remove_all(latin1); });
    DialogUnderTest d;
    // The other song is still listed: one unreadable name does not stop the scan.
    QTRY_VERIFY_WITH_TIMEOUT(!d.dlg.songs_panel().scanning() && song_names(d.dlg).size() == 1, SCAN_LIMIT_MS);
    const QLabel* note = d.ui.label(QStringLiteral("Folders not listed"));
    QTRY_VERIFY(!note->isHidden());
    // U+FFFD is what the bad byte becomes when the name is decoded for display.
    QCOMPARE(note->text(), QStringLiteral("Not listed, since its name is not UTF-8 text: %1. Rename it to see its songs.")
                               .arg(QDir(home.recordings()).filePath(QStringLiteral("Caf\ufffd"))));
}

void TestSongsPanel::opening_a_song_makes_it_current()
{
    TempHome home;
    const QString folder = QDir(home.recordings()).filePath(QStringLiteral("Chanson/htdemucs/Chanson"));
    write_song(folder, FOUR + QStringList{"drums_kick.wav"});
    DialogUnderTest d;
    // Another song on screen first, with its own stems and the Mixer open.
    QTemporaryDir other;
    write_song(other.path(), {"drums.wav", "vocals.wav"});
    set_separated_stems(d.dlg, {other.filePath("drums.wav"), other.filePath("vocals.wav")});
    QVERIFY(d.ui.click("Open Mixer"));
    // One song, not two: the stems on screen lie in a temporary folder outside the recordings.
    QTRY_VERIFY_WITH_TIMEOUT(song_names(d.dlg).size() == 1, SCAN_LIMIT_MS);

    choose(d.dlg, QStringLiteral("Chanson"));
    QVERIFY(d.ui.click("Open in Mixer"));
    QCOMPARE(d.dlg.session().source().shown_name, QStringLiteral("Chanson"));
    QCOMPARE(d.dlg.session().stems_dir(), folder);
    QCOMPARE(d.ui.status(), QStringLiteral("Opened Chanson: 5 files in %1").arg(folder));
    // Rows follow the stems' roles, not the order the files were written in, and the pads below
    // have an order of their own.
    QCOMPARE(d.ui.rows(), (QStringList{"Vocals \u2014 vocals.wav", "Drums \u2014 drums.wav", "Bass \u2014 bass.wav",
                                       "Melody \u2014 other.wav", "Kick \u2014 drums_kick.wav"}));
    QCOMPARE(d.ui.playable_pads(), (QStringList{"Drums", "Bass", "Vocals", "Melody", "Kick"}));
    QVERIFY(d.dlg.preview_panel().mixer());
    // The Mixer opened with two tracks; it now has the new song's five without being opened again.
    QCOMPARE(d.dlg.preview_panel().mixer()->session().tracks().size(), 5);
    QVERIFY(!d.ui.can_click("Extract Stems"));  // no audio to separate: the stems are the song
    QVERIFY(d.ui.can_click("Fix Kick Ducking"));
}

void TestSongsPanel::follows_the_disk()
{
    TempHome home;
    DialogUnderTest d;
    // Wait for the first scan to end, so that the empty list means nothing was found.
    QTRY_VERIFY_WITH_TIMEOUT(!d.dlg.songs_panel().scanning(), SCAN_LIMIT_MS);
    QCOMPARE(song_names(d.dlg), QStringList());
    // A song that arrives, in a subfolder that did not exist.
    write_song(QDir(home.recordings()).filePath(QStringLiteral("New One/htdemucs/New_One")), FOUR);
    // Nothing is clicked here: the panel has to notice the change by itself.
    QTRY_COMPARE_WITH_TIMEOUT(song_names(d.dlg), QStringList{"New_One"}, SCAN_LIMIT_MS);
    // And one that goes.
    QVERIFY(QDir(QDir(home.recordings()).filePath(QStringLiteral("New One"))).removeRecursively());
    QTRY_COMPARE_WITH_TIMEOUT(song_names(d.dlg), QStringList(), SCAN_LIMIT_MS);
}

void TestSongsPanel::trash_after_a_question_data()
{
    // The number is the position of the chosen button in the question, and the test runs once per
    // row.
    QTest::addColumn<int>("answer");  // 0 "Move to Trash", 1 "Keep It"
    QTest::newRow("moved") << 0;
    QTest::newRow("kept") << 1;
}

void TestSongsPanel::trash_after_a_question()
{
    QFETCH(int, answer);
    TempHome home;
    QVERIFY(QDir().mkpath(QDir(home.path()).filePath(QStringLiteral(".local/share"))));  // as every desktop has
    const QString folder = QDir(home.recordings()).filePath(QStringLiteral("Gone Soon/htdemucs/Gone_Soon"));
    write_song(folder, FOUR);
    DialogUnderTest d;
    QTRY_VERIFY_WITH_TIMEOUT(song_names(d.dlg).size() == 1, SCAN_LIMIT_MS);
    choose(d.dlg, QStringLiteral("Gone_Soon"));
    // Opened first, so that the trash has to clear the stems on screen as well as the entry in the
    // list.
    QVERIFY(d.ui.click("Open Song"));
    // The answer must be waiting before the click, which raises the question.
    d.log.ask_answers.push_back(answer);
    QVERIFY(d.ui.click("Move to Trash…"));
    QCOMPARE(d.log.asked.last().what, QStringLiteral("ask"));
    QCOMPARE(d.log.asked.last().filter, QStringLiteral("Move to Trash|Keep It"));
    if (answer == 1) {
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(d.ui.rows().size(), 4);
        return;
    }
    // In the trash, not deleted; gone from both lists.
    QVERIFY(!QFileInfo::exists(folder));
    // The trash holds the song under its last folder name alone, without "Gone Soon/htdemucs"
    // above it.
    const QDir trash(QDir(home.path()).filePath(QStringLiteral(".local/share/Trash/files")));
    QVERIFY(QFileInfo(trash.filePath(QStringLiteral("Gone_Soon/vocals.wav"))).isFile());
    // Checked at once, while the Songs list below is given time to catch up with the disk.
    QCOMPARE(d.ui.rows(), QStringList());
    QTRY_COMPARE_WITH_TIMEOUT(song_names(d.dlg), QStringList(), SCAN_LIMIT_MS);
}

// Supplies main() with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is declared in this source file, not in a header.
QTEST_MAIN(TestSongsPanel)
#include "test_songs_panel.moc"
