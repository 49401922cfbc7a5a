// A typical request end to end: a link is fetched by the real yt-dlp from a
// loopback server, separated by the stand-in separator into ~/recordings,
// and shown in the preview list; a local file loaded during a second
// separation is a new song, which ends that separation with nothing taken.

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QtTest>

#include "core/tools.h"
#include "jobs/song_jobs.h"
#include "support/duck_fixtures.h"
#include "support/http_server.h"
#include "support/media.h"
#include "support/scoped_env.h"
#include "support/test_support.h"
#include "support/ui/dialog_fixture.h"
#include "support/ui/list_support.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

constexpr int JOB_LIMIT_MS = 90000;

}  // namespace

class TestTypicalRequest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void link_to_stems();
};

void TestTypicalRequest::initTestCase()
{
    init_system_for_tests();
    QVERIFY2(HAS_FFMPEG && HAS_DOWNLOADER, "ffmpeg, ffprobe and yt-dlp are needed");
}

void TestTypicalRequest::link_to_stems()
{
    QTemporaryDir root;
    TempHome home;
    ScopedCapabilities caps;
    ScopedEnv env;
    const QString tmp = root.filePath(QStringLiteral("tmp"));
    const QString srv = root.filePath(QStringLiteral("srv"));
    QVERIFY(QDir().mkpath(tmp) && QDir().mkpath(srv));
    env.set("TMPDIR", tmp);
    use_standin_command(env);
    QVERIFY(make_tone_mp3(QDir(srv).filePath(QStringLiteral("song.mp3")), 20.0));
    const LoopbackHttpServer server(srv);
    QVERIFY2(server.ok(), qPrintable(server.error()));

    DialogUnderTest d;
    URLDemucsDialog& dlg = d.dlg;
    const WindowDriver& ui = d.ui;
    const RecordingPrompts::Log& log = d.log;

    // Fetched; the audio becomes the song, in a working folder of its own.
    ui.type(QStringLiteral("URL"), server.url(QStringLiteral("song.mp3")));
    QVERIFY(dlg.jobs().fetching());
    QVERIFY(wait_for_jobs(dlg, JOB_LIMIT_MS));
    QCOMPARE(log.titles(), QStringList());
    const QFileInfo source(dlg.session().source_path());
    QVERIFY2(source.isFile(), qPrintable(source.filePath()));
    QCOMPARE(QFileInfo(source.path()).path(), tmp);
    QVERIFY2(source.dir().dirName().startsWith(QStringLiteral("stemdesk-")), qPrintable(source.filePath()));
    QCOMPARE(ui.field(QStringLiteral("Output subfolder"))->text(), QStringLiteral("song"));  // the page's title
    QVERIFY(ui.can_click(QStringLiteral("Extract Stems")));

    // Separated into ~/recordings/song and shown.
    QVERIFY(ui.click(QStringLiteral("Extract Stems")));
    QVERIFY(wait_for_jobs(dlg, JOB_LIMIT_MS));
    QCOMPARE(log.titles(), QStringList());
    const QString stems_dir = QDir(home.recordings()).filePath(QStringLiteral("song/htdemucs/song"));
    QCOMPARE(dlg.session().stems_dir(), stems_dir);
    QCOMPARE(ui.rows(), (QStringList{"Vocals \u2014 vocals.wav", "Drums \u2014 drums.wav", "Bass \u2014 bass.wav",
                                     "Melody \u2014 other.wav"}));
    for (const QString& path : item_paths(ui.list(QStringLiteral("Preview list")))) {
        QCOMPARE(QFileInfo(path).path(), stems_dir);
        QVERIFY(QFileInfo(path).isFile());
    }
    QVERIFY(ui.can_click(QStringLiteral("Refresh Stems Folder")));
    QCOMPARE(ui.bar_text(QStringLiteral("Stems progress")), QStringLiteral("Extraction complete \u2192 ") + stems_dir);
    // The stems' pads are ready; the drum-detail pads wait for their files.
    // Their Stop buttons wait for something to play.
    QStringList pads = ui.playable_pads();
    pads.sort();
    QCOMPARE(pads, (QStringList{"Bass", "Drums", "Melody", "Vocals"}));
    QVERIFY(!ui.can_click(QStringLiteral("Stop Drums")));
    QVERIFY(!ui.can_click(QStringLiteral("Stop Melody")));

    // A local file loaded while the next separation runs is a new song: the
    // separation ends, nothing of it is taken or left behind, and the old
    // song's stems leave the window (their files stay).
    const QString local = root.filePath(QStringLiteral("local take.wav"));
    write_tone_wav(local, 4.0);
    env.set("STEMDESK_STANDIN_DELAY", QStringLiteral("0.2"));  // the separation takes a while
    QVERIFY(ui.click(QStringLiteral("Extract Stems")));
    QVERIFY(load_and_wait(dlg, local));
    QVERIFY(wait_for_jobs(dlg, JOB_LIMIT_MS));
    QCOMPARE(log.titles(), QStringList());
    QCOMPARE(dlg.session().source_path(), local);
    QCOMPARE(ui.rows(), QStringList());
    QVERIFY(dlg.session().stems_dir().isEmpty());
    QVERIFY(!ui.can_click(QStringLiteral("Refresh Stems Folder")));
    QCOMPARE(ui.bar_text(QStringLiteral("Stems progress")), QStringLiteral("Cancelled"));
    QVERIFY(ui.can_click(QStringLiteral("Extract Stems")));
    QCOMPARE(ui.field(QStringLiteral("Output subfolder"))->text(), QStringLiteral("local_take"));
    QCOMPARE(folder_entries(QFileInfo(stems_dir).path()), QStringList{QStringLiteral("song")});
    // The stems, the song kept beside them, what they leave out, its record.
    QCOMPARE(folder_entries(stems_dir), (QStringList{"bass.wav", "drums.wav", "mix.flac", "other.wav",
                                                     "stemdesk-remainder.json", "stemdesk-song.json", "vocals.wav"}));
    // The fetched song's working folder went with it.
    QCOMPARE(QDir(tmp).entryList({QStringLiteral("stemdesk-*")}, QDir::AllEntries | QDir::Hidden), QStringList());
}

QTEST_MAIN(TestTypicalRequest)
#include "test_typical_request.moc"
