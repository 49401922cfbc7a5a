// Fetching a page's audio: the checks before a fetch, the real yt-dlp
// against a loopback HTTP server, its failures, and the progress record.

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <optional>

#include "core/places.h"
#include "core/tools.h"
#include "jobs/download_worker.h"
#include "support/http_server.h"
#include "support/media.h"
#include "support/scoped_env.h"
#include "support/ui/dialog_fixture.h"
#include "support/test_support.h"
#include "support/ui/window_support.h"
#include "ui/draggable_stem_list_widget.h"
#include "ui/url_demucs_dialog.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

constexpr int FETCH_LIMIT_MS = 90000;
constexpr double SONG_SECONDS = 25.0;

}  // namespace

class TestUrlDownload : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void hook_data();
    void hook();
    void start_checks_data();
    void start_checks();
    void fetch_data();
    void fetch();
    void failures_data();
    void failures();
    void a_local_load_ends_the_download();
    void cancel_as_the_download_ends();
    void each_fetch_downloads_afresh();
    void paste_data();
    void paste();

private:
    QStringList grabbed_files() const;
    void wait_for_fetch(DialogUnderTest& d);

    QTemporaryDir root_;
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<ScopedEnv> env_;
    std::unique_ptr<LoopbackHttpServer> server_;
    QString tmp_;
};

void TestUrlDownload::initTestCase()
{
    init_system_for_tests();
    QVERIFY2(HAS_FFMPEG, "ffmpeg and ffprobe are needed");
    QVERIFY2(HAS_DOWNLOADER, "yt-dlp is needed (Debian package yt-dlp)");
    home_ = std::make_unique<TempHome>();
    env_ = std::make_unique<ScopedEnv>();
    // yt-dlp must take the folder's "%" literally and name it in UTF-8.
    tmp_ = root_.filePath(QStringLiteral("tmp 50%% (id) \u00e9t\u00e9"));
    const QString srv = root_.filePath(QStringLiteral("srv"));
    for (const QString& dir : {tmp_, srv + QStringLiteral("/youtube"), srv + QStringLiteral("/YouTube")})
        QVERIFY(QDir().mkpath(dir));
    env_->set("TMPDIR", tmp_);
    QVERIFY(make_tone_mp3(srv + QStringLiteral("/song.mp3"), SONG_SECONDS));
    write_tone_wav(srv + QStringLiteral("/a.wav"), 2.0, 48000, 2, 440.0);
    write_tone_wav(srv + QStringLiteral("/b.wav"), 3.0, 48000, 2, 660.0);
    QFile notes(srv + QStringLiteral("/notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("Chords: Am F C G\n");
    notes.close();
    QVERIFY(QFile::copy(srv + QStringLiteral("/song.mp3"), srv + QStringLiteral("/youtube/song.mp3")));
    QVERIFY(QFile::copy(srv + QStringLiteral("/song.mp3"), srv + QStringLiteral("/YouTube/song.mp3")));
    server_ = std::make_unique<LoopbackHttpServer>(srv);
    QVERIFY2(server_->ok(), qPrintable(server_->error()));
}

void TestUrlDownload::init()
{
    for (const QString& name : grabbed_files())
        QVERIFY(QFile::remove(QDir(tmp_).filePath(name)));
}

QStringList TestUrlDownload::grabbed_files() const
{
    return QDir(tmp_).entryList({QStringLiteral("grabbed_audio*")}, QDir::Files);
}

void TestUrlDownload::wait_for_fetch(DialogUnderTest& d)
{
    QTRY_VERIFY_WITH_TIMEOUT(source_ui(d.dlg).fetch_btn->isEnabled(), FETCH_LIMIT_MS);
    QTRY_VERIFY_WITH_TIMEOUT(!d.dlg.source_panel().fetching(), FETCH_LIMIT_MS);
}

void TestUrlDownload::hook_data()
{
    QTest::addColumn<QVariantMap>("record");
    QTest::addColumn<std::optional<int>>("pct");
    QTest::addColumn<QString>("text");

    const QString dl = QStringLiteral("Downloading\u2026");
    auto rec = [](const char* status, QVariantMap fields) {
        fields.insert(QStringLiteral("status"), QString::fromLatin1(status));
        return fields;
    };
    QTest::newRow("a quarter") << rec("downloading", {{"downloaded_bytes", "50"}, {"total_bytes", "200"}})
                               << std::optional<int>(25) << dl;
    QTest::newRow("a start rounds up to 1") << rec("downloading", {{"downloaded_bytes", 1}, {"total_bytes", 1000}})
                                            << std::optional<int>(1) << dl;
    QTest::newRow("all bytes stay below 100") << rec("downloading", {{"downloaded_bytes", 200}, {"total_bytes", 200}})
                                              << std::optional<int>(99) << dl;
    QTest::newRow("estimate when the total is unknown")
        << rec("downloading", {{"downloaded_bytes", "50"}, {"total_bytes_estimate", "100.0"}})
        << std::optional<int>(50) << dl;
    QTest::newRow("estimate when the total is zero")
        << rec("downloading", {{"downloaded_bytes", 50}, {"total_bytes", 0}, {"total_bytes_estimate", 400}})
        << std::optional<int>(12) << dl;
    QTest::newRow("neither total: counts as 1") << rec("downloading", {{"downloaded_bytes", 5}})
                                                << std::optional<int>(99) << dl;
    QTest::newRow("unreadable totals count as 1")
        << rec("downloading", {{"downloaded_bytes", 5}, {"total_bytes", "n/a"}, {"total_bytes_estimate", "n/a"}})
        << std::optional<int>(99) << dl;
    QTest::newRow("unreadable byte count is 0") << rec("downloading", {{"downloaded_bytes", "x"}, {"total_bytes", 9}})
                                                << std::optional<int>(1) << dl;
    QTest::newRow("finished") << rec("finished", {}) << std::optional<int>(99)
                              << QStringLiteral("Converting (ffmpeg)\u2026");
    QTest::newRow("other statuses") << rec("error", {{"downloaded_bytes", 5}}) << std::optional<int>() << QString();
    QTest::newRow("an infinite byte count gives no value")
        << rec("downloading", {{"downloaded_bytes", "1e999"}, {"total_bytes", 100}}) << std::optional<int>()
        << QString();
    QTest::newRow("infinite counts both ways give no value")
        << rec("downloading", {{"downloaded_bytes", "1e999"}, {"total_bytes", "1e999"}}) << std::optional<int>()
        << QString();
}

void TestUrlDownload::hook()
{
    QFETCH(QVariantMap, record);
    QFETCH(std::optional<int>, pct);
    QFETCH(QString, text);
    const auto report = download_progress(record);
    QCOMPARE(report.has_value(), pct.has_value());
    if (!report)
        return;
    QCOMPARE(report->percent, *pct);
    QCOMPARE(report->text, text);
}

void TestUrlDownload::start_checks_data()
{
    QTest::addColumn<bool>("downloader");
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("use_range");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("clears_source");
    QTest::addColumn<bool>("starts");

    const QString song = server_->url(QStringLiteral("song.mp3"));
    const QStringList none;
    QTest::newRow("downloader missing")
        << false << song << true << "0:00" << "0:10" << QStringList{"Missing"}
        << QStringList{"The downloader yt-dlp is missing. Install yt-dlp to fetch audio from web pages."} << false
        << false;
    QTest::newRow("blank URL") << true << "   " << true << "0:00" << "0:10" << QStringList{"URL Required"}
                               << QStringList{"Paste URL"} << false << false;
    QTest::newRow("site named but pattern not matched: warns, then fetches")
        << true << server_->url(QStringLiteral("youtube/song.mp3")) << true << "0:00" << "0:10"
        << QStringList{"URL Looks Wrong"} << QStringList{"Invalid YouTube link?"} << true << true;
    QTest::newRow("site named in capitals only: no warning")
        << true << server_->url(QStringLiteral("YouTube/song.mp3")) << true << "0:00" << "0:10" << none << none
        << true << true;
    QTest::newRow("range without an end") << true << song << true << "0:00" << "" << QStringList{"Invalid Range"}
                                          << QStringList{"Need Start/End times or uncheck range."} << false << false;
    QTest::newRow("range with an unreadable start")
        << true << song << true << "abc" << "0:10" << QStringList{"Invalid Range"}
        << QStringList{"Need Start/End times or uncheck range."} << false << false;
    QTest::newRow("range ending at its start") << true << song << true << "0:10" << "0:10"
                                               << QStringList{"Invalid Range"} << QStringList{"End must be > Start."}
                                               << false << false;
    QTest::newRow("unreadable range ignored when off") << true << song << false << "abc" << "" << none << none << true
                                                       << true;
}

void TestUrlDownload::start_checks()
{
    QFETCH(bool, downloader);
    QFETCH(QString, url);
    QFETCH(bool, use_range);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QStringList, titles);
    QFETCH(QStringList, messages);
    QFETCH(bool, clears_source);
    QFETCH(bool, starts);

    ScopedCapabilities caps;
    HAS_DOWNLOADER = downloader;
    DialogUnderTest d;
    // An earlier source, stem map and list entry, to see what a check keeps.
    const QString earlier = root_.filePath(QStringLiteral("earlier.wav"));
    write_tone_wav(earlier, 0.5);
    d.dlg.session().set_source(earlier, QString());
    set_separated_stems(d.dlg, {{QStringLiteral("vocals"), earlier}});
    d.dlg.preview_panel().add_items({earlier});
    const int nonce = d.dlg.session().source_nonce();

    source_ui(d.dlg).url_edit->setText(url);
    range_ui(d.dlg).use_range_chk->setChecked(use_range);
    range_ui(d.dlg).dl_start_edit->setText(start);
    range_ui(d.dlg).dl_end_edit->setText(end);
    d.dlg.source_panel().start_fetch();

    QCOMPARE(d.log.titles(), titles);
    QCOMPARE(shown_texts(d.log), messages);
    QCOMPARE(d.dlg.session().source_nonce(), clears_source ? nonce + 1 : nonce);
    QCOMPARE(d.dlg.session().source_path().isEmpty(), clears_source);
    QCOMPARE(d.dlg.session().stems().isEmpty(), clears_source);
    QCOMPARE(preview_ui(d.dlg).preview_list->count() == 0, clears_source);
    if (clears_source) {
        QCOMPARE(stems_ui(d.dlg).sep_prog->value(), 0);
        QCOMPARE(stems_ui(d.dlg).sep_prog->format(), QStringLiteral("Waiting"));
        QVERIFY(!stems_ui(d.dlg).sep_btn->isEnabled());
    }
    QCOMPARE(!source_ui(d.dlg).fetch_btn->isEnabled(), starts);
    if (!starts)
        return;
    QCOMPARE(source_ui(d.dlg).dl_prog->format(), QStringLiteral("Starting\u2026"));
    wait_for_fetch(d);
    QCOMPARE(d.log.titles(), titles);  // nothing further
    QCOMPARE(d.dlg.session().source_path(), QDir(tmp_).filePath(QStringLiteral("grabbed_audio.wav")));
}

void TestUrlDownload::fetch_data()
{
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<bool>("use_range");
    QTest::addColumn<bool>("sections");
    QTest::addColumn<QString>("file_name");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<double>("seconds");

    QTest::newRow("wav, first ten seconds as a section download")
        << "wav" << true << true << "grabbed_audio.wav" << "pcm_s16le" << 10.0;
    QTest::newRow("wav, first ten seconds cut by the audio extraction")
        << "wav" << true << false << "grabbed_audio.wav" << "pcm_s16le" << 10.0;
    QTest::newRow("wav, range off: the whole file")
        << "wav" << false << true << "grabbed_audio.wav" << "pcm_s16le" << SONG_SECONDS;
    QTest::newRow("mp3, first ten seconds") << "mp3" << true << true << "grabbed_audio.mp3" << "mp3" << 10.0;
    QTest::newRow("mp3, range off") << "mp3" << false << true << "grabbed_audio.mp3" << "mp3" << SONG_SECONDS;
}

void TestUrlDownload::fetch()
{
    QFETCH(QString, fmt);
    QFETCH(bool, use_range);
    QFETCH(bool, sections);
    QFETCH(QString, file_name);
    QFETCH(QString, codec);
    QFETCH(double, seconds);

    ScopedCapabilities caps;
    HAS_DOWNLOAD_RANGE = sections;
    DialogUnderTest d;
    source_ui(d.dlg).url_edit->setText(server_->url(QStringLiteral("song.mp3")));
    source_ui(d.dlg).fmt_cb->setCurrentText(fmt);
    range_ui(d.dlg).use_range_chk->setChecked(use_range);
    QList<int> values;
    connect(source_ui(d.dlg).dl_prog, &QProgressBar::valueChanged, this, [&](int v) { values.append(v); });
    d.dlg.source_panel().start_fetch();
    wait_for_fetch(d);

    QCOMPARE(d.log.titles(), QStringList());
    const QString expected = QDir(tmp_).filePath(file_name);
    QCOMPARE(d.dlg.session().source_path(), expected);
    QCOMPARE(grabbed_files(), QStringList{file_name});
    const auto info = probe_media(expected);
    QVERIFY(info);
    QCOMPARE(info->codec, codec);
    QVERIFY2(qAbs(info->duration_s - seconds) < 0.1, qPrintable(QString::number(info->duration_s)));

    // The bar rises and ends at 100 with the file's name.
    QVERIFY(!values.isEmpty());
    QVERIFY(std::is_sorted(values.cbegin(), values.cend()));
    QCOMPARE(values.last(), 100);
    QCOMPARE(source_ui(d.dlg).dl_prog->format(), file_name);
    if (!use_range)  // a plain download reports its bytes as they come
        QVERIFY(std::any_of(values.cbegin(), values.cend(), [](int v) { return v > 1 && v < 99; }));

    // The source is ready for the next steps.
    QVERIFY(source_ui(d.dlg).fetch_btn->isEnabled());
    QVERIFY(stems_ui(d.dlg).sep_btn->isEnabled());
    QVERIFY(source_ui(d.dlg).save_copy_btn->isEnabled());
    // Named after the page's title (for a direct link, the file's name).
    QCOMPARE(stems_ui(d.dlg).output_subfolder_edit->text(), QStringLiteral("song"));
    QCOMPARE(d.dlg.session().source_name(), QStringLiteral("song"));
    QCOMPARE(range_ui(d.dlg).dl_end_slider->maximum(), qRound(seconds));
    QCOMPARE(range_ui(d.dlg).dl_start_edit->text(), QStringLiteral("0:00"));
    QCOMPARE(range_ui(d.dlg).dl_end_edit->text(), QStringLiteral("0:10"));
}

void TestUrlDownload::failures_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");

    QTest::newRow("404") << server_->url(QStringLiteral("missing.mp3")) << "HTTP Error 404" << "0:00" << "0:10";
    QTest::newRow("a link to a text file") << server_->url(QStringLiteral("notes.txt"))
                                           << QStringLiteral("Could not get audio from %1:\nERROR: ")
                                                  .arg(server_->url("notes.txt")) << "0:00" << "0:10";
    // Were these read as options, the first would run a command and the
    // second would download the song listed in the batch file.
    QTest::newRow("option --exec as URL") << QStringLiteral("--exec=touch %1").arg(root_.filePath("exec-ran"))
                                          << "is not a valid URL" << "0:00" << "0:10";
    QTest::newRow("option --batch-file as URL")
        << QStringLiteral("--batch-file=%1").arg(root_.filePath("urls.txt")) << "is not a valid URL" << "0:00" << "0:10";
    QTest::newRow("a range beyond the end of the audio")
        << server_->url(QStringLiteral("song.mp3"))
        << QStringLiteral("Nothing of %1 lies between 1:00 and 1:10: the audio ends before.")
               .arg(server_->url(QStringLiteral("song.mp3")))
        << "1:00" << "1:10";
}

void TestUrlDownload::failures()
{
    QFETCH(QString, url);
    QFETCH(QString, says);
    QFETCH(QString, start);
    QFETCH(QString, end);

    QFile list(root_.filePath(QStringLiteral("urls.txt")));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write(server_->url(QStringLiteral("song.mp3")).toUtf8() + '\n');
    list.close();

    DialogUnderTest d;
    source_ui(d.dlg).url_edit->setText(url);
    range_ui(d.dlg).dl_start_edit->setText(start);
    range_ui(d.dlg).dl_end_edit->setText(end);
    d.dlg.source_panel().start_fetch();
    wait_for_fetch(d);

    QCOMPARE(d.log.titles(), QStringList{"Download Error"});
    QVERIFY2(d.log.shown.first().text.contains(says), qPrintable(d.log.shown.first().text));
    // yt-dlp's own words, without its advice to report to its tracker.
    QVERIFY2(!d.log.shown.first().text.contains(QLatin1String("report")), qPrintable(d.log.shown.first().text));
    QCOMPARE(d.log.shown.first().kind, Prompts::Kind::Critical);
    QCOMPARE(source_ui(d.dlg).dl_prog->format(), QStringLiteral("Idle"));
    QVERIFY(d.dlg.session().source_path().isEmpty());
    QVERIFY(!stems_ui(d.dlg).sep_btn->isEnabled());
    QCOMPARE(grabbed_files(), QStringList());
    QVERIFY(!QFile::exists(root_.filePath(QStringLiteral("exec-ran"))));
}

// The newest request wins: a file loaded during a download ends the
// download, and the file becomes the source.
void TestUrlDownload::a_local_load_ends_the_download()
{
    DialogUnderTest d;
    const QString local = root_.filePath(QStringLiteral("local.wav"));
    write_tone_wav(local, 2.0);
    source_ui(d.dlg).url_edit->setText(server_->url(QStringLiteral("song.mp3")));
    range_ui(d.dlg).use_range_chk->setChecked(false);
    d.dlg.source_panel().start_fetch();
    QVERIFY(d.dlg.source_panel().fetching());
    QVERIFY(load_and_wait(d.dlg, local));  // while the download runs
    wait_for_fetch(d);
    QCOMPARE(d.dlg.session().source_path(), local);
    QCOMPARE(d.log.titles(), QStringList());
    QCOMPARE(source_ui(d.dlg).dl_prog->format(), QStringLiteral("Local ready: local.wav"));
}

// Cancel pressed when the download has just ended, its result not yet
// taken: the song is not made the source all the same.
void TestUrlDownload::cancel_as_the_download_ends()
{
    DialogUnderTest d;
    source_ui(d.dlg).url_edit->setText(server_->url(QStringLiteral("a.wav")));
    range_ui(d.dlg).use_range_chk->setChecked(false);
    d.dlg.source_panel().start_fetch();
    // Without running the event loop, so that the result waits in the queue.
    QElapsedTimer waited;
    waited.start();
    while (grabbed_files().isEmpty() && waited.elapsed() < FETCH_LIMIT_MS)
        QThread::msleep(20);
    QVERIFY(!grabbed_files().isEmpty());
    QThread::msleep(1000);
    source_ui(d.dlg).cancel_btn->click();
    wait_for_fetch(d);
    QVERIFY(!d.dlg.session().has_source());
    QCOMPARE(d.log.titles(), QStringList());
    QCOMPARE(source_ui(d.dlg).dl_prog->format(), QStringLiteral("Cancelled"));
    QVERIFY(!source_ui(d.dlg).cancel_btn->isVisibleTo(&d.dlg));
}

// A second link never hands back the first link's audio, though the working
// copy keeps its name.
void TestUrlDownload::each_fetch_downloads_afresh()
{
    const QString working = QDir(tmp_).filePath(QStringLiteral("grabbed_audio.wav"));
    // The samples of a WAV file (the converter rewrites the header).
    const auto read = [](const QString& path) {
        QFile f(path);
        const QByteArray bytes = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        const qsizetype data = bytes.indexOf("data");
        return data < 0 ? QByteArray() : bytes.mid(data + 8);
    };
    for (const char* name : {"a.wav", "b.wav", "a.wav"}) {
        DialogUnderTest d;
        range_ui(d.dlg).use_range_chk->setChecked(false);
        source_ui(d.dlg).url_edit->setText(server_->url(QString::fromLatin1(name)));
        d.dlg.source_panel().start_fetch();
        wait_for_fetch(d);
        QCOMPARE(d.log.titles(), QStringList());
        QCOMPARE(d.dlg.session().source_path(), working);
        const QByteArray served = read(root_.filePath(QStringLiteral("srv/") + QString::fromLatin1(name)));
        QVERIFY(!served.isEmpty());
        QCOMPARE(read(working), served);
        QCOMPARE(stems_ui(d.dlg).output_subfolder_edit->text(), QString::fromLatin1(name).left(1));
    }
    QCOMPARE(grabbed_files(), QStringList{QStringLiteral("grabbed_audio.wav")});
    QCOMPARE(QDir(tmp_).entryList({WORKING_FOLDER_PREFIX + QLatin1Char('*')}, QDir::AllEntries), QStringList());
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
    source_ui(d.dlg).url_edit->setText(QStringLiteral("old text"));
    QApplication::clipboard()->setText(clipboard);
    source_ui(d.dlg).paste_btn->click();
    QCOMPARE(source_ui(d.dlg).url_edit->text(), clipboard);
}

QTEST_MAIN(TestUrlDownload)
#include "test_url_download.moc"
