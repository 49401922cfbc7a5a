// Fetching a link in the window, with the real yt-dlp against a loopback
// web server: the checks before a fetch (which change nothing), a fetched
// song as the window shows it, a failed fetch that leaves the song on
// screen whole, the newest request winning, Cancel, and Paste.

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QSlider>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cmath>
#include <memory>

#include "core/tools.h"
#include "core/work_folder.h"
#include "jobs/song_jobs.h"
#include "support/http_server.h"
#include "support/media.h"
#include "support/scoped_env.h"
#include "support/test_support.h"
#include "support/ui/dialog_fixture.h"
#include "ui/source_panel.h"
#include "ui/url_demucs_dialog.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// The tests drive a real window through its labelled controls, as a user would, and compare what
// the session, the stem list, the progress bar and the status line say before and after a fetch.
// The server, the temporary folder and the environment are set up once in initTestCase and shared
// by all tests, and the data functions build their links from that server. Tests that watch what a
// fetch keeps or replaces first put a song with three stems on screen. A fetch ends through the
// event loop, so a test has to wait for it before it looks at the result.
constexpr int FETCH_LIMIT_MS = 90000;
constexpr double SONG_SECONDS = 25.0;

// Polls while running the event loop, which is what lets the finished download be handed to the
// window. On a timeout the macro returns from this helper, not from the test that called it.
void wait_for_fetch(DialogUnderTest& d)
{
    QTRY_VERIFY_WITH_TIMEOUT(!d.dlg.jobs().fetching(), FETCH_LIMIT_MS);
}

// A song on screen with its stems listed, to see what a fetch keeps of it.
struct SongOnScreen {
    // Holds the song and its stems, and deletes them when it goes out of scope, so the struct has
    // to live as long as the test uses the files.
    QTemporaryDir dir;
    QString source;
    QStringList rows;
};

void put_song_on_screen(DialogUnderTest& d, SongOnScreen& song)
{
    // The accented letters and the blank come back in the progress bar text that
    // failed_fetch_keeps_the_song expects.
    song.source = song.dir.filePath(QStringLiteral("earlier \u00e9t\u00e9.wav"));
    write_tone_wav(song.source, 2.0);
    QVERIFY(load_and_wait(d.dlg, song.source));
    QStringList files;
    for (const char* name : {"drums.wav", "vocals.wav", "bass.wav"}) {
        files.append(song.dir.filePath(QString::fromLatin1(name)));
        write_tone_wav(files.last(), 0.5);
    }
    // The stems must be listed before the rows are copied, or the later comparisons would have an
    // empty list to compare with.
    set_separated_stems(d.dlg, files);
    song.rows = d.ui.rows();
    QCOMPARE(song.rows.size(), 3);
}

}  // namespace

class TestUrlDownload : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void start_checks_data();
    void start_checks();
    void fetched_song_on_screen_data();
    void fetched_song_on_screen();
    void failed_fetch_keeps_the_song_data();
    void failed_fetch_keeps_the_song();
    void a_local_load_ends_the_download();
    void cancel_as_the_download_ends();
    void paste_data();
    void paste();

private:
    // Declared first and so destroyed last: the server object is gone before the folder it serves
    // is deleted.
    QTemporaryDir root_;
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<ScopedEnv> env_;
    std::unique_ptr<LoopbackHttpServer> server_;
    // Kept as a plain path because the tests look for work folders in it by name.
    QString tmp_;
};

void TestUrlDownload::initTestCase()
{
    init_system_for_tests();
    // A failed check here makes Qt Test skip all the test functions, so a machine without the
    // tools reports one clear cause.
    QVERIFY2(HAS_FFMPEG, "ffmpeg and ffprobe are needed");
    QVERIFY2(HAS_DOWNLOADER, "yt-dlp is needed (Debian package yt-dlp)");
    home_ = std::make_unique<TempHome>();
    env_ = std::make_unique<ScopedEnv>();
    tmp_ = root_.filePath(QStringLiteral("tmp"));
    const QString srv = root_.filePath(QStringLiteral("srv"));
    // The two folders differ only in case, so the test needs a file system that tells them apart.
    // On one that does not, the second copy below fails, since QFile::copy does not overwrite.
    for (const QString& dir : {tmp_, srv + QStringLiteral("/youtube"), srv + QStringLiteral("/YouTube")})
        QVERIFY(QDir().mkpath(dir));
    // Set once the folder exists and before any window is made. Qt's temporary folders follow
    // TMPDIR on Unix too, so those made later land here, while root_ itself was made before the
    // change.
    env_->set("TMPDIR", tmp_);
    // 25 seconds leave room for the range 0:12–0:20 and give the whole song its "0:25" on the bar.
    QVERIFY(make_tone_mp3(srv + QStringLiteral("/song.mp3"), SONG_SECONDS));
    write_tone_wav(srv + QStringLiteral("/a.wav"), 2.0, 48000, 2, 440.0);
    QVERIFY(QFile::copy(srv + QStringLiteral("/song.mp3"), srv + QStringLiteral("/youtube/song.mp3")));
    QVERIFY(QFile::copy(srv + QStringLiteral("/song.mp3"), srv + QStringLiteral("/YouTube/song.mp3")));
    // Started last, when its files are in place. Its address is known only from here on, which is
    // why the data functions ask it for links.
    server_ = std::make_unique<LoopbackHttpServer>(srv);
    QVERIFY2(server_->ok(), qPrintable(server_->error()));
}

void TestUrlDownload::start_checks_data()
{
    QTest::addColumn<bool>("downloader");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("use_range");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    // The full list of messages expected, each as "kind: title: text". An empty list means that
    // none may appear.
    QTest::addColumn<QStringList>("messages");
    // Whether a fetch runs after the click. A warning and a started fetch can go together.
    QTest::addColumn<bool>("starts");

    const QString song = server_->url(QStringLiteral("song.mp3"));
    QTest::newRow("downloader missing")
        << false << song << true << "0:00" << "0:10"
        << QStringList{"critical: Missing: The downloader yt-dlp is missing. Install yt-dlp to fetch audio from web pages."}
        << false;
    // Three blanks rather than an empty string: a link of blanks counts as no link.
    QTest::newRow("blank URL") << true << "   " << true << "0:00" << "0:10"
                               << QStringList{"warning: URL Required: Paste URL"} << false;
    QTest::newRow("not a web link")
        << true << "file:///etc/passwd" << true << "0:00" << "0:10"
        << QStringList{"warning: Not a Link: 'file:///etc/passwd' is not a web link. Only http:// and https:// links "
                       "are fetched."}
        << false;
    // The loopback address is no YouTube page, but its path holds the name in small letters. That
    // brings the warning, and the fetch goes on all the same.
    QTest::newRow("site named but pattern not matched: warns, then fetches")
        << true << server_->url(QStringLiteral("youtube/song.mp3")) << true << "0:00" << "0:10"
        << QStringList{"warning: URL Looks Wrong: Invalid YouTube link?"} << true;
    QTest::newRow("site named in capitals only: no warning")
        << true << server_->url(QStringLiteral("YouTube/song.mp3")) << true << "0:00" << "0:10" << QStringList{}
        << true;
    QTest::newRow("range without an end") << true << song << true << "0:00" << ""
                                          << QStringList{"warning: Invalid Range: Need Start/End times or uncheck range."}
                                          << false;
    // The end must lie past the start, so equal times are refused: 10 is not greater than 10.
    QTest::newRow("range ending at its start")
        << true << song << true << "0:10" << "0:10"
        << QStringList{"warning: Invalid Range: End must be > Start: the range reads 0:10\u20130:10."} << false;
    QTest::newRow("an inverted range")
        << true << song << true << "0:15" << "0:05"
        << QStringList{"warning: Invalid Range: End must be > Start: the range reads 0:15\u20130:05."} << false;
    // With the check box off, neither "abc" nor the missing end is looked at, and the whole song
    // is fetched.
    QTest::newRow("unreadable range ignored when off") << true << song << false << "abc" << "" << QStringList{}
                                                       << true;
}

void TestUrlDownload::start_checks()
{
    QFETCH(bool, downloader);
    QFETCH(QString, url);
    QFETCH(bool, use_range);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QStringList, messages);
    QFETCH(bool, starts);

    // Made before HAS_DOWNLOADER is overwritten, because that is a global which the other tests
    // need as initTestCase found it.
    ScopedCapabilities caps;
    HAS_DOWNLOADER = downloader;
    DialogUnderTest d;
    SongOnScreen song;
    put_song_on_screen(d, song);
    // Comparing the number as well as the path would also show a reload of the same file.
    const int nonce = d.dlg.session().source_nonce();

    // The false leaves out the Return that would start the fetch at once, so the range can be
    // filled in before the button is clicked.
    d.ui.type("URL", url, false);
    d.ui.set_checked("Use only this range", use_range);
    d.ui.type("Range start", start);
    d.ui.type("Range end", end);
    QVERIFY(d.ui.click("Fetch from URL"));

    // Compared with no waiting in between: the checks and their messages are over by the time the
    // click returns.
    QCOMPARE(test::messages(d.log), messages);
    // Nothing of the song on screen changes while a fetch runs or when one is refused.
    QCOMPARE(d.dlg.session().source_nonce(), nonce);
    QCOMPARE(d.dlg.session().source_path(), song.source);
    QCOMPARE(d.ui.rows(), song.rows);
    QVERIFY(d.ui.can_click("Extract Stems"));
    QCOMPARE(d.dlg.jobs().fetching(), starts);
    // The button is off while a fetch runs, and stays on after a refusal so that the user can
    // correct the entry and try again.
    QCOMPARE(d.ui.can_click("Fetch from URL"), !starts);
    // For a refused request there is nothing to wait for, and the song on screen has been checked
    // above.
    if (!starts)
        return;
    wait_for_fetch(d);
    QCOMPARE(test::messages(d.log), messages);  // nothing further
    // The session takes over the link only with the fetched song, exactly as it was typed.
    QCOMPARE(d.dlg.session().source().link, url);
}

void TestUrlDownload::fetched_song_on_screen_data()
{
    QTest::addColumn<bool>("use_range");
    // The same text is expected on the progress bar and in the status line.
    QTest::addColumn<QString>("bar");
    QTest::addColumn<int>("slider_min");
    QTest::addColumn<int>("slider_max");

    // Nothing is typed for this row, so it also pins the range a new window starts with, 0:00 to
    // 0:10.
    QTest::newRow("the default range") << true << "Fetched: song \u2014 keeping 0:00\u20130:10 (the part fetched)" << 0
                                       << 10;
    // Typed as the plain numbers 12 and 20, which are read as seconds and shown as 0:12 and 0:20.
    QTest::newRow("a range further in: the sliders in the song's time")
        << true << "Fetched: song \u2014 keeping 0:12\u20130:20 (the part fetched)" << 12 << 20;
    QTest::newRow("the whole song") << false << "Fetched: song \u2014 keeping all of 0:25" << 0 << 25;
}

void TestUrlDownload::fetched_song_on_screen()
{
    QFETCH(bool, use_range);
    QFETCH(QString, bar);
    QFETCH(int, slider_min);
    QFETCH(int, slider_max);

    DialogUnderTest d;
    SongOnScreen song;
    put_song_on_screen(d, song);
    const QString link = server_->url(QStringLiteral("song.mp3"));
    d.ui.set_checked("Use only this range", use_range);
    // Only the row with 12 and 20 types a range; the others leave the fields as the window fills
    // them.
    if (slider_min > 0) {
        d.ui.type("Range start", QString::number(slider_min));
        d.ui.type("Range end", QString::number(slider_max));
    }
    // The link comes last because Return starts the fetch with the range as it stands at that
    // moment.
    d.ui.type("URL", link);  // Return fetches
    QVERIFY(d.dlg.jobs().fetching());
    wait_for_fetch(d);

    QCOMPARE(d.log.titles(), QStringList());
    const QString shown = bar;  // yt-dlp titles a plain file by its name
    QCOMPARE(d.ui.bar_text("Intake progress"), shown);
    QCOMPARE(d.ui.status(), shown);
    // The new song replaced the old one, all of it.
    QCOMPARE(d.ui.rows(), QStringList());
    QCOMPARE(d.ui.playable_pads(), QStringList());
    // The button that works on stems goes off with them, while the ones that need only a song stay
    // on.
    QVERIFY(!d.ui.can_click("Fix Kick Ducking"));
    QVERIFY(d.ui.can_click("Extract Stems"));
    QVERIFY(d.ui.can_click("Save Chosen Audio As…"));
    QVERIFY(d.ui.can_click("Fetch from URL"));
    // Named after the page's title (for a plain file, its name).
    QCOMPARE(d.ui.field("Output subfolder")->text(), QStringLiteral("song"));
    // Its working copy lives in a folder of its own in the temporary folder.
    QVERIFY(d.dlg.session().source_path().startsWith(tmp_ + QStringLiteral("/") + WORK_FOLDER_PREFIX));
    // The window has several sliders, so the right one is picked by its accessible name. It stays
    // null if none matches, and the check after the loop stops the test before it is used.
    QSlider* start = nullptr;
    for (QSlider* s : d.dlg.findChildren<QSlider*>()) {
        if (s->accessibleName() == QLatin1String("Range start slider"))
            start = s;
    }
    QVERIFY(start);
    // The sliders reach the song's last second whole.
    QCOMPARE(start->minimum(), slider_min);
    // Rounded up so that a started second can still be reached. A part of 8.04 seconds fetched
    // from 0:12 would give 12 + 9 = 21.
    QCOMPARE(start->maximum(), slider_min + static_cast<int>(std::ceil(*d.dlg.session().source().duration_s)));
    // Allows one second of difference, since a compressed file can run slightly longer than the
    // range asked for: 21 against 20 still passes.
    QVERIFY(std::abs(start->maximum() - slider_max) <= 1);
    // The next song takes the old working copy away with it.
    const QString working = d.dlg.session().source_path();
    // The path of the working copy was noted just before, because this load replaces it in the
    // session.
    QVERIFY(load_and_wait(d.dlg, song.source));
    QVERIFY(!QFileInfo::exists(working));
}

void TestUrlDownload::failed_fetch_keeps_the_song_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("says");  // the first line of the message

    QTest::newRow("404") << server_->url(QStringLiteral("missing.mp3"))
                         << "Nothing was found at " + server_->url(QStringLiteral("missing.mp3")) +
                                ": the server answered 404 (not found).";
    // The ending .invalid is reserved and never resolves, so this row fails on the name lookup and
    // needs no network.
    QTest::newRow("no such host") << "http://no-such-host.invalid/a.mp3"
                                  << "There is no such host as no-such-host.invalid (in "
                                     "http://no-such-host.invalid/a.mp3).";
}

void TestUrlDownload::failed_fetch_keeps_the_song()
{
    QFETCH(QString, url);
    QFETCH(QString, says);
    DialogUnderTest d;
    SongOnScreen song;
    put_song_on_screen(d, song);
    d.ui.set_checked("Use only this range", false);
    d.ui.type("URL", url);
    wait_for_fetch(d);

    QCOMPARE(d.log.titles(), QStringList{"Download Error"});
    // Only the first line is compared; whatever follows it in the message is left open.
    QCOMPARE(d.log.shown.first().text.section(QLatin1Char('\n'), 0, 0), says);
    // The song on screen stays on the bar; the status line says how the fetch ended.
    QCOMPARE(d.ui.bar_text("Intake progress"),
             QStringLiteral("Local ready: earlier \u00e9t\u00e9.wav \u2014 keeping all of 0:02"));
    QCOMPARE(d.ui.status(), QStringLiteral("Fetch failed: ") + says);
    QCOMPARE(d.dlg.session().source_path(), song.source);
    QCOMPARE(d.ui.rows(), song.rows);
    // The pads have an order of their own, not the order in which the files were added (drums,
    // vocals, bass).
    QCOMPARE(d.ui.playable_pads(), (QStringList{"Drums", "Bass", "Vocals"}));
    QVERIFY(d.ui.can_click("Fix Kick Ducking"));
    QVERIFY(d.ui.can_click("Open Mixer"));
}

// The newest request wins: a file loaded during a download ends the
// download, and the file becomes the song.
void TestUrlDownload::a_local_load_ends_the_download()
{
    DialogUnderTest d;
    const QString local = root_.filePath(QStringLiteral("local.wav"));
    write_tone_wav(local, 2.0);
    d.ui.set_checked("Use only this range", false);
    d.ui.type("URL", server_->url(QStringLiteral("song.mp3")));
    // Makes sure a download is really running; without one the load below would prove nothing.
    QVERIFY(d.dlg.jobs().fetching());
    QVERIFY(load_and_wait(d.dlg, local));  // while the download runs
    // Gives a late end of the download the chance to arrive. If it still replaced the song, the
    // path below would differ.
    wait_for_fetch(d);
    QCOMPARE(d.dlg.session().source_path(), local);
    // A download ended by a newer request is not an error, so no message box may appear.
    QCOMPARE(d.log.titles(), QStringList());
    QCOMPARE(d.ui.bar_text("Intake progress"), QStringLiteral("Local ready: local.wav \u2014 keeping all of 0:02"));
}

// Cancel pressed when the download has just ended, its result not yet
// taken: the song is not made the source all the same.
void TestUrlDownload::cancel_as_the_download_ends()
{
    DialogUnderTest d;
    d.ui.set_checked("Use only this range", false);
    d.ui.type("URL", server_->url(QStringLiteral("a.wav")));
    // Without running the event loop, so that the result waits in the queue.
    const int ended = d.dlg.jobs().tracker().ended_count();
    QElapsedTimer waited;
    waited.start();
    // Sleeps instead of using QTRY, which would run the event loop and deliver the result too
    // early. The count therefore has to rise without that loop, and the time limit keeps a stuck
    // download from hanging the test.
    while (d.dlg.jobs().tracker().ended_count() == ended && waited.elapsed() < FETCH_LIMIT_MS)
        QThread::msleep(20);
    // Fails both when the time ran out and when more than one job ended.
    QCOMPARE(d.dlg.jobs().tracker().ended_count(), ended + 1);
    // The window has not yet heard that the download is over, so Cancel can still be clicked.
    QVERIFY(d.ui.click("Cancel intake"));
    // Only now does the event loop run and the waiting result reach the window, which must drop
    // it.
    wait_for_fetch(d);
    QVERIFY(!d.dlg.session().has_source());
    QCOMPARE(d.log.titles(), QStringList());
    QCOMPARE(d.ui.bar_text("Intake progress"), QStringLiteral("Cancelled"));
    QCOMPARE(d.ui.status(), QStringLiteral("Cancelled"));
    QVERIFY(!d.ui.can_click("Cancel intake"));
    // Nothing of the cancelled fetch is left in the temporary folder.
    QTRY_COMPARE(QDir(tmp_).entryList({WORK_FOLDER_PREFIX + QLatin1Char('*')}, QDir::Dirs), QStringList());
}

void TestUrlDownload::paste_data()
{
    QTest::addColumn<QString>("clipboard");
    QTest::newRow("a link") << "https://www.youtube.com/watch?v=abc";
    QTest::newRow("empty clipboard empties the field") << "";
}

void TestUrlDownload::paste()
{
    QFETCH(QString, clipboard);
    DialogUnderTest d;
    // Text already in the field shows that Paste replaces it rather than adding to it. No Return
    // is sent, so nothing is fetched.
    d.ui.type("URL", QStringLiteral("old text"), false);
    QApplication::clipboard()->setText(clipboard);
    QVERIFY(d.ui.click("Paste"));
    QCOMPARE(d.ui.field("URL")->text(), clipboard);
}

QTEST_MAIN(TestUrlDownload)
#include "test_url_download.moc"
