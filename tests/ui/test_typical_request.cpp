// A typical request end to end: a link is fetched by the real yt-dlp from a
// loopback server, separated by the stand-in separator into ~/recordings,
// and shown in the preview list; a local file loaded during a second
// separation makes that separation's result be dropped.

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "core/tools.h"
#include "support/ui/dialog_fixture.h"
#include "support/http_server.h"
#include "support/media.h"
#include "support/scoped_env.h"
#include "support/test_support.h"
#include "support/ui/window_support.h"
#include "ui/draggable_stem_list_widget.h"
#include "ui/url_demucs_dialog.h"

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
    const RecordingPrompts::Log& log = d.log;

    // 1-3: fetch; the file becomes the source.
    source_ui(dlg).url_edit->setText(server.url(QStringLiteral("song.mp3")));
    source_ui(dlg).fetch_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(source_ui(dlg).fetch_btn->isEnabled(), JOB_LIMIT_MS);
    QCOMPARE(log.titles(), QStringList());
    QCOMPARE(dlg.session().source_path(), QDir(tmp).filePath(QStringLiteral("grabbed_audio.wav")));
    QCOMPARE(stems_ui(dlg).output_subfolder_edit->text(), QStringLiteral("song"));  // the page's title
    QVERIFY(stems_ui(dlg).sep_btn->isEnabled());

    // 4-5: separate into ~/recordings/song and show the stems.
    stems_ui(dlg).sep_btn->click();
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.stem_jobs_panel().separating(), JOB_LIMIT_MS);
    QCOMPARE(log.titles(), QStringList());
    const QString stems_dir = QDir(home.recordings()).filePath(QStringLiteral("song/htdemucs/song"));
    QCOMPARE(dlg.session().stems_dir(), stems_dir);
    const QStringList expected = {QStringLiteral("Vocals \u2014 vocals.wav"), QStringLiteral("Drums \u2014 drums.wav"),
                                  QStringLiteral("Bass \u2014 bass.wav"), QStringLiteral("Melody \u2014 other.wav")};
    QCOMPARE(preview_ui(dlg).preview_list->count(), expected.size());
    for (int row = 0; row < preview_ui(dlg).preview_list->count(); ++row) {
        const QListWidgetItem* item = preview_ui(dlg).preview_list->item(row);
        QCOMPARE(item->text(), expected[row]);
        const QString path = item->data(Qt::UserRole).toString();
        QCOMPARE(QFileInfo(path).path(), stems_dir);
        QVERIFY(QFileInfo(path).isFile());
    }
    QVERIFY(preview_ui(dlg).refresh_stems_btn->isEnabled());
    QCOMPARE(stems_ui(dlg).sep_prog->format(), QStringLiteral("Extraction complete \u2192 ") + stems_dir);
    // The stems' pads are ready; the drum-detail pads wait for their files.
    // Their Stop buttons wait for something to play.
    for (QPushButton* pad : {preview_ui(dlg).drum.play_btn, preview_ui(dlg).bass.play_btn, preview_ui(dlg).voc.play_btn,
                             preview_ui(dlg).melody.play_btn})
        QVERIFY(pad->isEnabled());
    for (QPushButton* stop : {preview_ui(dlg).drum.stop_btn, preview_ui(dlg).melody.stop_btn})
        QVERIFY(!stop->isEnabled());
    for (QPushButton* pad : {preview_ui(dlg).kick.play_btn, preview_ui(dlg).snare.play_btn, preview_ui(dlg).hh.play_btn, preview_ui(dlg).perc.play_btn})
        QVERIFY(!pad->isEnabled());

    // A local file loaded while the next separation runs: the separation
    // ends, and nothing of it is taken.
    const QString local = root.filePath(QStringLiteral("local take.wav"));
    write_tone_wav(local, 4.0);
    env.set("STEMDESK_STANDIN_DELAY", QStringLiteral("0.2"));  // the separation takes a while
    stems_ui(dlg).sep_btn->click();
    QVERIFY(load_and_wait(dlg, local));
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.stem_jobs_panel().separating(), JOB_LIMIT_MS);
    QCOMPARE(log.titles(), QStringList());
    QCOMPARE(dlg.session().source_path(), QDir(tmp).filePath(QStringLiteral("local_slice.wav")));
    QVERIFY(dlg.session().stems().isEmpty());
    QCOMPARE(preview_ui(dlg).preview_list->count(), 0);
    QCOMPARE(dlg.session().stems_dir(), stems_dir);
    QCOMPARE(stems_ui(dlg).sep_prog->format(), QStringLiteral("Cancelled"));
    QVERIFY(stems_ui(dlg).sep_btn->isEnabled());
}

QTEST_MAIN(TestTypicalRequest)
#include "test_typical_request.moc"
