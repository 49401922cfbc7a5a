// The window and stemdesk-cli name songs and lay out their stems by the
// same rules: the same songs, separated both ways, end in the same folders
// below their recordings folders.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "core/tools.h"
#include "jobs/song_jobs.h"
#include "session/stem_session.h"
#include "support/http_server.h"
#include "support/scoped_env.h"
#include "support/test_support.h"
#include "support/ui/dialog_fixture.h"
#include "ui/source_panel.h"
#include "ui/url_demucs_dialog.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// Upper limit for one waiting step, 90 seconds. The window's fetch and separation each get it; the
// command line does both in one process and gets twice as much.
constexpr int JOB_LIMIT_MS = 90000;

// A page on the loopback server with the song in it, titled `title`.
void write_page(const QString& path, const QByteArray& title)
{
    QFile page(path);
    QVERIFY(page.open(QIODevice::WriteOnly));
    // The relative "tune.wav" resolves against the page's address, so all pages share one sound
    // file and differ in the title alone.
    page.write("<html><head><title>" + title + "</title></head><body><audio src=\"tune.wav\"></audio></body></html>\n");
}

}  // namespace

class TestBothRoads : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void same_folders_data();
    void same_folders();

private:
    // These three are set up once and serve all rows. Members are destroyed in reverse order, so
    // the server goes before the folder it serves from.
    QTemporaryDir root_;
    std::unique_ptr<ScopedEnv> env_;
    std::unique_ptr<LoopbackHttpServer> server_;
};

void TestBothRoads::initTestCase()
{
#ifndef STEMDESK_CLI_PATH
    // A skip in initTestCase() skips all the test functions, so same_folders() never runs without
    // a program to start.
    QSKIP("built without stemdesk-cli");
#endif
    init_system_for_tests();
    QVERIFY2(HAS_FFMPEG && HAS_DOWNLOADER, "ffmpeg, ffprobe and yt-dlp are needed");
    env_ = std::make_unique<ScopedEnv>();
    use_standin_command(*env_);
    const QString srv = root_.filePath(QStringLiteral("srv"));
    QVERIFY(QDir().mkpath(srv));
    QVERIFY(QDir().mkpath(root_.filePath(QStringLiteral("songs"))));
    write_tone_wav(srv + QStringLiteral("/tune.wav"), 2.0);
    // The two escaped bytes are the UTF-8 form of "é".
    write_page(srv + QStringLiteral("/title.html"), "Our Song (Live at the Caf\xc3\xa9)");
    write_page(srv + QStringLiteral("/slash.html"), "Band / Song: Take 2");
    write_page(srv + QStringLiteral("/hostile.html"), "../../../../tmp/x/ESCAPE");
    server_ = std::make_unique<LoopbackHttpServer>(srv);
    QVERIFY2(server_->ok(), qPrintable(server_->error()));
}

void TestBothRoads::same_folders_data()
{
    QTest::addColumn<QString>("source");  // "page:NAME" on the server, "file:NAME" a local file
    QTest::addColumn<QString>("taken");   // a folder already in the recordings folder
    QTest::addColumn<QString>("stems");   // where both put the stems, below it

    // The space and brackets become underscores and "é" stays. The page rows also end in "__1_",
    // which the file rows do not have.
    QTest::newRow("a page's title") << "page:title.html" << ""
                                    << "Our_Song__Live_at_the_Caf\u00e9___1_/htdemucs/Our_Song__Live_at_the_Caf\u00e9___1_";
    // The extension is dropped, and the space and apostrophe each become one underscore.
    QTest::newRow("a file's name") << "file:Chanson d'\u00e9t\u00e9.wav" << ""
                                   << "Chanson_d_\u00e9t\u00e9/htdemucs/Chanson_d_\u00e9t\u00e9";
    // Only the outer folder gets the number; the inner one keeps the plain song name.
    QTest::newRow("a name already taken") << "file:Taken Song.wav" << "Taken_Song"
                                          << "Taken_Song_2/htdemucs/Taken_Song";
    // Each character is replaced on its own, without merging: " / " gives three underscores and ":
    // " gives two.
    QTest::newRow("a title with slashes") << "page:slash.html" << ""
                                          << "Band___Song__Take_2__1_/htdemucs/Band___Song__Take_2__1_";
    // The guitar emoji becomes a single underscore, although it takes two UTF-16 units in a
    // QString.
    QTest::newRow("unicode") << "file:\u66f2 \U0001F3B8.wav" << "" << "\u66f2__/htdemucs/\u66f2__";
    // The leading dots disappear and every slash becomes an underscore. The remaining ".." are
    // then just part of one folder name and lead nowhere.
    QTest::newRow("a hostile title stays below the recordings folder")
        << "page:hostile.html" << "" << "_.._.._.._tmp_x_ESCAPE__1_/htdemucs/_.._.._.._tmp_x_ESCAPE__1_";
}

void TestBothRoads::same_folders()
{
    QFETCH(QString, source);
    QFETCH(QString, taken);
    QFETCH(QString, stems);
    // Takes everything after the first colon, so a later colon would stay in the name.
    const QString name = source.section(QLatin1Char(':'), 1);
    QString argument;
    if (source.startsWith(QLatin1String("file:"))) {
        argument = root_.filePath(QStringLiteral("songs/") + name);
        write_tone_wav(argument, 2.0);
    } else {
        argument = server_->url(name);
    }

    // The window.
    TempHome home;
    // The folder has to be there before the separation picks a name.
    if (!taken.isEmpty())
        QVERIFY(QDir().mkpath(QDir(home.recordings()).filePath(taken)));
    DialogUnderTest d;
    // The command line below is given no range, so the window must use the whole song too.
    d.ui.set_checked("Use only this range", false);
    if (source.startsWith(QLatin1String("file:"))) {
        QVERIFY(load_and_wait(d.dlg, argument));
    } else {
        d.ui.type("URL", argument);
        QTRY_VERIFY_WITH_TIMEOUT(!d.dlg.jobs().fetching(), JOB_LIMIT_MS);
    }
    QVERIFY(d.ui.click("Extract Stems"));
    QTRY_VERIFY_WITH_TIMEOUT(!d.dlg.jobs().separating(), JOB_LIMIT_MS);
    // No message box may have appeared on the way.
    QCOMPARE(d.log.titles(), QStringList());
    QCOMPARE(QDir(home.recordings()).relativeFilePath(d.dlg.session().stems_dir()), stems);

    // The command line, into a recordings folder of its own.
    QTemporaryDir out;
    // The second recordings folder starts in the same state as the first, otherwise the "_2" could
    // not match.
    if (!taken.isEmpty())
        QVERIFY(QDir().mkpath(out.filePath(taken)));
    QProcess cli;
#ifdef STEMDESK_CLI_PATH
    cli.start(QStringLiteral(STEMDESK_CLI_PATH), {QStringLiteral("separate"), QStringLiteral("--out"), out.path(), argument});
#endif
    QVERIFY(cli.waitForFinished(JOB_LIMIT_MS * 2));
    const QString said = QString::fromUtf8(cli.readAllStandardOutput());
    QCOMPARE(cli.exitCode(), 0);
    // The line break after the path matters: without it, a longer folder name that merely begins
    // with the expected one would pass.
    QVERIFY2(said.contains(QStringLiteral(" -> ") + QDir(out.path()).filePath(stems) + QLatin1Char('\n')), qPrintable(said));
    // Checks the disk as well, since the printed line alone does not prove that stems were
    // written.
    QVERIFY(QFileInfo(QDir(out.path()).filePath(stems + QStringLiteral("/vocals.wav"))).isFile());
}

QTEST_MAIN(TestBothRoads)
#include "test_both_roads.moc"
