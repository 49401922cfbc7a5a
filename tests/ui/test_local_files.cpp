// Local files in the window, with the real ffmpeg: what a load shows (and
// that a failed one changes nothing), choosing, dropping, saving a copy,
// and what is refused.

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

#include "core/file_names.h"
#include "core/time_text.h"
#include "session/song_rules.h"
#include "core/tools.h"
#include "jobs/song_queue.h"
#include "support/media.h"
#include "support/scoped_env.h"
#include "support/ui/dialog_fixture.h"
#include "support/test_support.h"
#include "support/ui/window_support.h"
#include "ui/draggable_stem_list_widget.h"
#include "jobs/song_jobs.h"
#include "ui/source_panel.h"
#include "ui/url_demucs_dialog.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// Names with a leading dash, blanks and accents, as users have them.
const QString LONG_MP3 = QStringLiteral("-Caf\u00e9 del Mar (live).mp3");
// Shares its base name with the FLAC below, so both give the output subfolder "six_seconds" in the
// drop rows.
const QString SIX_WAV = QStringLiteral("six seconds.wav");
const QString SIX_FLAC = QStringLiteral("six seconds.flac");
const QString VIDEO = QStringLiteral("clip \u00e0 1.mp4");
const QString TEXT = QStringLiteral("notes.txt");
const QString BROKEN = QStringLiteral("broken.mp3");
const QString NOISE = QStringLiteral("noise.mp3");
// Both lengths must stay above the 10 seconds of the default range, and the expected bar texts
// spell them out as 0:30 and 0:12. A change here needs the same change in the table of
// loading_a_file_shows_it_data.
constexpr double LONG_SECONDS = 30.0;
constexpr double VIDEO_SECONDS = 12.0;

// Calls the handler directly, without the event loop, so whatever the dialog does synchronously is
// done on return. The event only borrows the mime data: the caller keeps ownership and must keep
// it alive through the call.
void drop(URLDemucsDialog& dlg, QMimeData* mime)
{
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    dlg.dropEvent(&event);
}

}  // namespace

// QtTest runs initTestCase once, then fills each test's table from the _data slot of the same name
// and runs the test once per row. The media files are shared by all rows, while every test builds
// a fresh dialog, so no session, queue or log carries over. Files that tests create themselves
// belong outside media_, because one drop row hands over that whole folder.
class TestLocalFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void loading_a_file_shows_it_data();
    void loading_a_file_shows_it();
    void choose_file_data();
    void choose_file();
    void drag_enter();
    void drop_data();
    void drop();
    void save_copy_data();
    void save_copy();
    void refuses_what_is_not_a_file_data();
    void refuses_what_is_not_a_file();

private:
    // Valid only once initTestCase has set media_. The _data slots may use it because QtTest calls
    // them after that.
    QString media(const QString& name) const { return QDir(media_).filePath(name); }

    // Declared first and therefore destroyed last: env_ and home_ are gone before the folder that
    // TMPDIR was pointed at is removed.
    QTemporaryDir root_;
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<ScopedEnv> env_;
    QString media_;
    QString tmp_;
};

// A failed check in here stops the whole class, as QtTest then runs none of the tests. The order
// matters: folders first, then TMPDIR, then the media.
void TestLocalFiles::initTestCase()
{
    init_system_for_tests();
    QVERIFY2(HAS_FFMPEG, "ffmpeg and ffprobe are needed");
    home_ = std::make_unique<TempHome>();
    env_ = std::make_unique<ScopedEnv>();
    media_ = root_.filePath(QStringLiteral("media"));
    tmp_ = root_.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(media_));
    QVERIFY(QDir().mkpath(tmp_));
    // Set after the folder exists. root_ itself was created with the test object, before this, so
    // it does not lie inside tmp_.
    env_->set("TMPDIR", tmp_);

    QVERIFY(make_tone_mp3(media(LONG_MP3), LONG_SECONDS));
    write_tone_wav(media(SIX_WAV), 6.0, 44100);
    // Made from the WAV, which must therefore be written first.
    QVERIFY(run_ffmpeg({QStringLiteral("-i"), media(SIX_WAV), media(SIX_FLAC)}));
    QVERIFY(make_test_video(media(VIDEO), VIDEO_SECONDS));
    for (const auto& [name, bytes] : {std::pair{TEXT, QByteArray("just some words\n")},
                                      std::pair{BROKEN, QByteArray(4096, '\x5a')}}) {
        // The file object ends with each round, which flushes and closes it before a test reads
        // the file.
        QFile f(media(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The name ends in .mp3 but the content is noise, so a load that judged by the suffix alone
    // would wrongly accept it.
    QVERIFY(write_noise(media(NOISE), 200 * 1024));
}

void TestLocalFiles::loading_a_file_shows_it_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("use_range");
    QTest::addColumn<QString>("bar");       // the intake bar afterwards
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<bool>("new_song");

    QTest::newRow("a long mp3, the default range")
        << LONG_MP3 << true << "Local ready: " + LONG_MP3 + " \u2014 keeping 0:00\u20130:10 of 0:30" << QStringList{}
        << true;
    QTest::newRow("the range off") << LONG_MP3 << false << "Local ready: " + LONG_MP3 + " \u2014 keeping all of 0:30"
                                   << QStringList{} << true;
    // The range is on, but its end at 0:10 lies past the end of the file at 0:06, so nothing is
    // cut off and the bar says "all of". This row also loads the file that is already on screen,
    // and that still counts as a new song: the stems listed before must go.
    QTest::newRow("a short file: the range cut to it")
        << SIX_WAV << true << "Local ready: " + SIX_WAV + " \u2014 keeping all of 0:06" << QStringList{} << true;
    QTest::newRow("a video") << VIDEO << true << "Local ready: " + VIDEO + " \u2014 keeping 0:00\u20130:10 of 0:12"
                             << QStringList{} << true;
    // The song on screen stays on the bar too; the status line says the load failed.
    const QString earlier = "Local ready: " + SIX_WAV + " \u2014 keeping all of 0:06";
    // The expected bar is that of the first song, not of the refused file, since a failed load
    // leaves the bar alone.
    QTest::newRow("no audio: the song on screen stays whole")
        << TEXT << true << earlier << QStringList{"No Audio"} << false;
    QTest::newRow("random bytes named .mp3: refused at the load")
        << NOISE << true << earlier << QStringList{"No Audio"} << false;
}

// Loads two songs in a row: first the six second WAV with four stems set on it, then the file of
// the row. The second load must either replace everything of the first or leave all of it in
// place.
void TestLocalFiles::loading_a_file_shows_it()
{
    QFETCH(QString, file);
    QFETCH(bool, use_range);
    QFETCH(QString, bar);
    QFETCH(QStringList, titles);
    QFETCH(bool, new_song);

    DialogUnderTest d;
    // The song on screen: its stems listed, its pads and its buttons usable.
    const QString earlier = media(SIX_WAV);
    QVERIFY(load_and_wait(d.dlg, earlier));
    QTemporaryDir stems;
    QStringList files;
    for (const char* name : {"drums.wav", "bass.wav", "vocals.wav", "other.wav"}) {
        files.append(stems.filePath(QString::fromLatin1(name)));
        write_tone_wav(files.last(), 0.5);
    }
    set_separated_stems(d.dlg, files);
    // Taken after the stems are set, as the state a failed load is compared with.
    const QStringList rows = d.ui.rows();
    QCOMPARE(rows.size(), 4);
    // Switched between the two loads, so it is the second load that has to respect it.
    d.ui.set_checked("Use only this range", use_range);

    // The refused files pass this check too, so true means that the load has ended, not that it
    // succeeded. The titles and the bar below tell the two apart.
    QVERIFY(load_and_wait(d.dlg, media(file)));
    QCOMPARE(d.log.titles(), titles);
    QCOMPARE(d.ui.bar_text("Intake progress"), bar);
    if (new_song) {
        // Everything of the old song goes together.
        QCOMPARE(d.dlg.session().source().shown_name, file);
        QCOMPARE(d.ui.rows(), QStringList());
        QCOMPARE(d.ui.playable_pads(), QStringList());
        QVERIFY(!d.ui.can_click("Fix Kick Ducking"));
        QVERIFY(!d.ui.can_click("Extract Kick"));
        QVERIFY(!d.ui.can_click("Open Mixer"));
        QVERIFY(!d.ui.can_click("Open Stems Folder"));
        QVERIFY(d.ui.can_click("Extract Stems"));
        QCOMPARE(d.ui.status(), bar);
        // The name is derived from the file without its last suffix: "six seconds.wav" gives
        // "six_seconds".
        QCOMPARE(d.ui.field("Output subfolder")->text(), subfolder_name_from(QFileInfo(file).completeBaseName()));
    } else {
        // Nothing of it changed.
        QCOMPARE(d.dlg.session().source_path(), earlier);
        QCOMPARE(d.ui.rows(), rows);
        // The pads follow the order of the files set above, and other.wav is the one shown as
        // "Melody".
        QCOMPARE(d.ui.playable_pads(), (QStringList{"Drums", "Bass", "Vocals", "Melody"}));
        QVERIFY(d.ui.can_click("Fix Kick Ducking"));
        QVERIFY(d.ui.can_click("Open Mixer"));
        QVERIFY(d.ui.status().startsWith(QStringLiteral("Load failed: No audio found in %1.").arg(file)));
    }
    // The bar follows the range while the song is on screen.
    if (new_song && use_range) {
        // No second load happens here: typing the end alone must rewrite the bar. For the 30
        // second song it then ends in "keeping 0:00–0:04 of 0:30". With the range off the bar
        // would speak of the whole song, hence the condition.
        d.ui.type("Range end", QStringLiteral("0:04"));
        QVERIFY(d.ui.bar_text("Intake progress").endsWith(QStringLiteral("keeping 0:00\u20130:04 of ") +
                                                         fmt_hms_from_seconds(*d.dlg.session().source().duration_s)));
    }
}

void TestLocalFiles::choose_file_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("source");
    QTest::newRow("a WAV chosen is loaded as it is") << media(SIX_WAV) << media(SIX_WAV);
    // An empty path is what a cancelled file dialog returns.
    QTest::newRow("cancel") << "" << "";
}

void TestLocalFiles::choose_file()
{
    QFETCH(QString, answer);
    QFETCH(QString, source);
    DialogUnderTest d;
    // Queued before the click, because the dialog is asked for while the click is being handled.
    d.log.file_answers.push_back(answer);
    QVERIFY(d.ui.click("Load Local Audio/Video…"));
    // The load goes on after the click returns. After a cancel nothing is loading and this passes
    // at once.
    QTRY_VERIFY_WITH_TIMEOUT(!d.dlg.jobs().loading(), 60000);

    QCOMPARE(d.log.asked.size(), 1);
    QCOMPARE(d.log.asked[0].what, QStringLiteral("open_file"));
    QCOMPARE(d.log.asked[0].title, QStringLiteral("Choose Audio/Video File"));
    QCOMPARE(d.log.asked[0].dir_or_name, d.dlg.session().recordings_dir());
    QCOMPARE(d.log.asked[0].filter,
             QStringLiteral("Media Files (*.wav *.flac *.mp3 *.m4a *.ogg *.opus *.webm *.mp4 *.mov *.mkv *.avi *.wma "
                            "*.aif *.aiff);;All Files (*)"));
    QCOMPARE(d.dlg.session().source_path(), source);
    QCOMPARE(d.dlg.session().source_nonce(), source.isEmpty() ? 0 : 1);
}

void TestLocalFiles::drag_enter()
{
    DialogUnderTest d;
    // Files, and text (links, one a line), are taken; nothing else is.
    for (const bool with_urls : {true, false}) {
        QMimeData mime;
        if (with_urls)
            mime.setUrls({QUrl::fromLocalFile(media(SIX_WAV))});
        else
            mime.setData(QStringLiteral("application/x-other"), QByteArray("x"));
        QDragEnterEvent event(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Starts as the opposite of the expected result, so the test passes only if the handler
        // itself sets the state in both cases.
        event.setAccepted(!with_urls);
        d.dlg.dragEnterEvent(&event);
        QCOMPARE(event.isAccepted(), with_urls);
    }
}

void TestLocalFiles::drop_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("source");      // "" when the source does not change
    QTest::addColumn<QStringList>("listed");  // preview item texts afterwards
    QTest::addColumn<QString>("subfolder");
    QTest::addColumn<QStringList>("queued");  // the sources that joined the queue

    QTest::newRow("one song is loaded")
        << QList<QUrl>{QUrl::fromLocalFile(media(LONG_MP3))} << media(LONG_MP3) << QStringList{}
        << subfolder_name_from(base_name_without_ext(LONG_MP3)) << QStringList{};
    // Several files are queued as given, notes.txt included. The dialog's own source stays empty
    // and the subfolder keeps its initial "Session".
    QTest::newRow("three files join the queue")
        << QList<QUrl>{QUrl::fromLocalFile(media(LONG_MP3)), QUrl::fromLocalFile(media(SIX_WAV)),
                       QUrl::fromLocalFile(media(TEXT))}
        << "" << QStringList{} << "Session" << QStringList{media(LONG_MP3), media(SIX_WAV), media(TEXT)};
    // Dropping differs from choosing here: choose_file loads this same WAV as the source, while a
    // drop puts it in the preview list and leaves the source nonce at 0.
    QTest::newRow("a WAV goes to the list") << QList<QUrl>{QUrl::fromLocalFile(media(SIX_WAV))} << ""
                                            << QStringList{SIX_WAV} << "six_seconds" << QStringList{};
    QTest::newRow("a FLAC goes to the list") << QList<QUrl>{QUrl::fromLocalFile(media(SIX_FLAC))} << ""
                                             << QStringList{SIX_FLAC} << "six_seconds" << QStringList{};
    // The expectation comes from queue_sources_from_paths itself, so this row checks that a
    // dropped folder goes through the same rules, not which files those rules pick.
    QTest::newRow("a folder: its songs join the queue")
        << QList<QUrl>{QUrl::fromLocalFile(media_)} << "" << QStringList{} << "Session"
        << queue_sources_from_paths({media_});
    QTest::newRow("a web link joins the queue")
        << QList<QUrl>{QUrl(QStringLiteral("https://example.com/a.mp3"))} << "" << QStringList{} << "Session"
        << QStringList{"https://example.com/a.mp3"};
}

void TestLocalFiles::drop()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, source);
    QFETCH(QStringList, listed);
    QFETCH(QString, subfolder);
    QFETCH(QStringList, queued);
    DialogUnderTest d;
    // Must come before the drop: the songs then stay waiting in the queue, where they can be
    // compared, and no work starts on them.
    d.dlg.queue().set_running_allowed(false);
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    // Frees the mime data at the end of the test, as the drop event does not own it. The helper is
    // called as ::drop because a plain drop in here would name this test slot.
    const std::unique_ptr<QMimeData> owner(mime);
    ::drop(d.dlg, mime);
    QTRY_VERIFY_WITH_TIMEOUT(!d.dlg.jobs().loading(), 60000);

    QCOMPARE(d.dlg.session().source_path(), source);
    QCOMPARE(d.dlg.session().source_nonce(), source.isEmpty() ? 0 : 1);
    QCOMPARE(d.ui.rows(), listed);
    QCOMPARE(d.ui.field("Output subfolder")->text(), subfolder);
    QCOMPARE(d.log.titles(), QStringList());
    QStringList in_queue;
    for (const QueuedSong& song : d.dlg.queue().songs())
        in_queue.append(song.source);
    // Compared as a list, so the order of the queue counts as well as its content.
    QCOMPARE(in_queue, queued);
}

void TestLocalFiles::save_copy_data()
{
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<QString>("answer");  // the chosen target: "" cancels, "source" is the source itself
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<bool>("copied");

    QTest::newRow("nothing loaded") << false << "" << QStringList{"Nothing to Save"} << false;
    QTest::newRow("cancelled") << true << "" << QStringList{} << false;
    QTest::newRow("copied") << true << root_.filePath(QStringLiteral("out/kept \u00e9.mp3")) << QStringList{"Saved"}
                            << true;
    // "source" is a marker that save_copy replaces with the path of the loaded file.
    QTest::newRow("onto the source itself") << true << "source" << QStringList{"Save Error"} << false;
}

void TestLocalFiles::save_copy()
{
    QFETCH(bool, loaded);
    QFETCH(QString, answer);
    QFETCH(QStringList, titles);
    QFETCH(bool, copied);

    const QString source = media(LONG_MP3);
    QFile src(source);
    // Read before anything else touches the file, as the reference for both the source and the
    // copy.
    const QByteArray bytes = [&] {
        QFile f(source);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    // Setting a file time needs an open file. ReadWrite keeps the content, where WriteOnly alone
    // would empty it.
    QVERIFY(src.open(QIODevice::ReadWrite));
    // A whole second, long past, so a copy stamped with the time of copying cannot match it by
    // chance.
    const QDateTime stamp(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC);
    QVERIFY(src.setFileTime(stamp, QFileDevice::FileModificationTime));
    src.close();
    // Mode 0640 rather than the common 0644, so that permissions carried over can be told from the
    // usual defaults.
    QVERIFY(src.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    QVERIFY(QDir().mkpath(root_.filePath(QStringLiteral("out"))));

    DialogUnderTest d;
    if (loaded) {
        QVERIFY(load_and_wait(d.dlg, source));
        QCOMPARE(d.dlg.session().source_path(), source);
    }
    const QString target = answer == QLatin1String("source") ? source : answer;
    d.log.file_answers.push_back(target);
    QVERIFY(!loaded || d.ui.click("Save Chosen Audio As…"));
    if (!loaded)
        d.dlg.source_panel().save_download_copy();  // the button waits for a song; the call still answers

    QCOMPARE(d.log.titles(), titles);
    if (loaded) {
        QCOMPARE(d.log.asked.size(), 1);
        QCOMPARE(d.log.asked[0].title, QStringLiteral("Save Chosen Audio"));
        QCOMPARE(d.log.asked[0].dir_or_name, LONG_MP3);
        QCOMPARE(d.log.asked[0].filter,
                 QStringLiteral("Audio Files (*.wav *.mp3 *.m4a *.webm *.opus *.flac);;All Files (*)"));
    }
    // Matters most when the target is the source itself: opening the target for writing before
    // noticing that would leave the file empty.
    QFile again(source);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), bytes);  // the source is never harmed
    if (!copied)
        return;
    QCOMPARE(d.log.shown[0].text, QStringLiteral("Copied to:\n") + target);
    QFile out(target);
    QVERIFY(out.open(QIODevice::ReadOnly));
    QCOMPARE(out.readAll(), bytes);
    const QFileInfo info(target);
    // The copy carries the time and the permissions set on the source above, not just its bytes.
    QCOMPARE(info.lastModified().toUTC(), stamp);
    QCOMPARE(info.permissions(), QFileInfo(source).permissions());
}

void TestLocalFiles::refuses_what_is_not_a_file_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("dropped") << "drop";
    QTest::newRow("chosen as the source") << "choose";
    QTest::newRow("added to the list") << "add";
}

// A FIFO never ends: nothing may wait on it, and the user is told why.
void TestLocalFiles::refuses_what_is_not_a_file()
{
    QFETCH(QString, how);
    // The .wav suffix would pass a check by name, so the refusal has to rest on the kind of file.
    // It lies outside media_, so the dropped folder does not contain it.
    const QString fifo = root_.filePath(QStringLiteral("pipe.wav"));
    // The rows share one root_, so the first row to run creates the pipe and the later ones find
    // it there.
    if (!QFileInfo::exists(fifo))
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);

    DialogUnderTest d;
    if (how == QLatin1String("drop")) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(fifo)});
        ::drop(d.dlg, &mime);
    } else if (how == QLatin1String("choose")) {
        d.log.file_answers.push_back(fifo);
        QVERIFY(d.ui.click("Load Local Audio/Video…"));
        // Opening a pipe for reading blocks until a writer comes, and none does here. A load that
        // tried would run into this timeout.
        QTRY_VERIFY_WITH_TIMEOUT(!d.dlg.jobs().loading(), 60000);
    } else {
        // This picker takes several files, so its answer is a list of paths.
        d.log.files_answers.push_back({fifo});
        QVERIFY(d.ui.click("Add WAV Files…"));
    }
    // All three ways must give this one warning and no other. The drop and the add are checked
    // without a wait, so their message has to be there when the call returns.
    QCOMPARE(messages(d.log), QStringList{QStringLiteral("warning: Not a File: %1 is not a regular file.").arg(fifo)});
    QVERIFY(d.dlg.session().source_path().isEmpty());
    QCOMPARE(d.ui.rows(), QStringList());
    QCOMPARE(d.dlg.session().source_nonce(), 0);
}

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestLocalFiles)
#include "test_local_files.moc"
