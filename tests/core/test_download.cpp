// Fetching a link's audio with the real yt-dlp and ffmpeg from a loopback
// web server (Python's, which answers no range requests), without a
// window: the progress records, the whole audio or a range of it (as a
// section, or cut from the whole when a section comes back partial), each
// fetch in a folder of its own, and failures that name the link.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>
#include <thread>

#include "core/tools.h"
#include "core/work_folder.h"
#include "jobs/download_worker.h"
#include "core/job_failure.h"
#include "support/http_server.h"
#include "support/media.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// Makes a small web folder of songs and pages, serves it, and checks what download_audio() gives
// back or throws for links into it. initTestCase() has to run first: it fills the folder, points
// TMPDIR at tmp_ and starts server_, which the fetching tests then share. The progress and
// explanation tests need none of that, since they pass hand-made records and error lines straight
// to download_progress() and explain_download_failure(). The songs are sweeps, so fetch() can tell
// from the sound itself which part of a song it was given.
constexpr double SONG_SECONDS = 30.0;

// The failure's text of a fetch, or "" when it succeeded.
QString failure_of(const DownloadConfig& cfg)
{
    try {
        download_audio(cfg);
    } catch (const std::exception& e) {
        // The text is read as UTF-8, so a link or title with accents can be compared with the
        // QStrings of the tables.
        return QString::fromUtf8(e.what());
    }
    // A success gives an empty text, which cannot start with the sentence failures() expects, so a
    // link that is fetched by mistake fails the test there.
    return QString();
}

}  // namespace

// QTest columns go through Qt's meta-type system, and this makes the optional known to it for the
// "pct" column. An empty optional stands for "no report", which no number could say as plainly.
Q_DECLARE_METATYPE(std::optional<int>)

class TestDownload : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void progress_record_data();
    void progress_record();
    void explained_failures_data();
    void explained_failures();
    void fetch_data();
    void fetch();
    void failures_data();
    void failures();
    void fetches_side_by_side();

private:
    // Declared first and therefore destroyed last: the server's folder and the TMPDIR folder both
    // lie in it, and QTemporaryDir removes its contents when it goes.
    QTemporaryDir root_;
    std::unique_ptr<ScopedEnv> env_;
    std::unique_ptr<LoopbackHttpServer> server_;
    QString tmp_;
};

void TestDownload::initTestCase()
{
    init_tools_for_tests();
    // A failed check in initTestCase() keeps QTest from running the test functions, so a missing
    // tool shows as a failure and not as a skip.
    QVERIFY2(HAS_FFMPEG, "ffmpeg and ffprobe are needed");
    QVERIFY2(HAS_DOWNLOADER, "yt-dlp is needed (Debian package yt-dlp)");
    env_ = std::make_unique<ScopedEnv>();
    // yt-dlp must take the folder's "%" literally and name it in UTF-8.
    tmp_ = root_.filePath(QStringLiteral("tmp 50%% (id) \u00e9t\u00e9"));
    const QString srv = root_.filePath(QStringLiteral("srv"));
    QVERIFY(QDir().mkpath(tmp_));
    QVERIFY(QDir().mkpath(srv));
    // Set before the first fetch, because failures() looks in tmp_ for leftovers and would find
    // nothing wrong if the working folders were made elsewhere.
    env_->set("TMPDIR", tmp_);
    // Both songs have the same length, so the mp3 and m4a rows of fetch_data() can expect the same
    // numbers.
    QVERIFY(make_sweep(srv + QStringLiteral("/song.mp3"), SONG_SECONDS));
    QVERIFY(make_sweep(srv + QStringLiteral("/song.m4a"), SONG_SECONDS));
    // The lengths differ by a whole second, which is how fetches_side_by_side() knows one file
    // from the other.
    write_tone_wav(srv + QStringLiteral("/a.wav"), 2.0, 48000, 2, 440.0);
    write_tone_wav(srv + QStringLiteral("/b.wav"), 3.0, 48000, 2, 660.0);
    QFile notes(srv + QStringLiteral("/notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("Chords: Am F C G\n");
    notes.close();
    QFile page(srv + QStringLiteral("/page.html"));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<html><head><title>Liner notes</title></head><body>No song here.</body></html>\n");
    page.close();
    QFile player(srv + QStringLiteral("/player.html"));
    QVERIFY(player.open(QIODevice::WriteOnly));
    // The title's accent is written as its two UTF-8 bytes, and the space after \xa9 ends the hex
    // escape. The audio's address is relative, so it is resolved against the page's own and leads
    // to song.m4a on the same server.
    player.write("<html><head><title>Caf\xc3\xa9 Song (Live)</title></head>"
                 "<body><audio controls src=\"song.m4a\"></audio></body></html>\n");
    player.close();
    server_ = std::make_unique<LoopbackHttpServer>(srv);
    QVERIFY2(server_->ok(), qPrintable(server_->error()));
}

void TestDownload::progress_record_data()
{
    QTest::addColumn<QVariantMap>("record");
    QTest::addColumn<std::optional<int>>("pct");
    QTest::addColumn<QString>("text");

    const QString dl = QStringLiteral("Downloading\u2026");
    // The fields are taken by value and returned with the status added. The rows mix numbers and
    // strings on purpose: download_progress() has to read a count given either way.
    auto rec = [](const char* status, QVariantMap fields) {
        fields.insert(QStringLiteral("status"), QString::fromLatin1(status));
        return fields;
    };
    QTest::newRow("a quarter") << rec("downloading", {{"downloaded_bytes", "50"}, {"total_bytes", "200"}})
                               << std::optional<int>(25) << dl;
    // 1 of 1000 bytes is 0.1 %, which would show as 0; the lowest value shown while downloading is
    // 1.
    QTest::newRow("a start rounds up to 1") << rec("downloading", {{"downloaded_bytes", 1}, {"total_bytes", 1000}})
                                            << std::optional<int>(1) << dl;
    // 200 of 200 bytes is 100 %, held at 99 because the conversion is still to come.
    QTest::newRow("all bytes stay below 100") << rec("downloading", {{"downloaded_bytes", 200}, {"total_bytes", 200}})
                                              << std::optional<int>(99) << dl;
    QTest::newRow("estimate when the total is unknown")
        << rec("downloading", {{"downloaded_bytes", "50"}, {"total_bytes_estimate", "100.0"}})
        << std::optional<int>(50) << dl;
    // A total of 0 is passed over like a missing one: 50 of the estimated 400 is 12.5 %, cut to
    // 12.
    QTest::newRow("estimate when the total is zero")
        << rec("downloading", {{"downloaded_bytes", 50}, {"total_bytes", 0}, {"total_bytes_estimate", 400}})
        << std::optional<int>(12) << dl;
    // With a total of 1, 5 bytes make 500 %, which the upper limit brings down to 99.
    QTest::newRow("neither total: counts as 1") << rec("downloading", {{"downloaded_bytes", 5}})
                                                << std::optional<int>(99) << dl;
    QTest::newRow("unreadable totals count as 1")
        << rec("downloading", {{"downloaded_bytes", 5}, {"total_bytes", "n/a"}, {"total_bytes_estimate", "n/a"}})
        << std::optional<int>(99) << dl;
    // 0 of 9 bytes is 0 %, raised to the lower limit of 1.
    QTest::newRow("unreadable byte count is 0") << rec("downloading", {{"downloaded_bytes", "x"}, {"total_bytes", 9}})
                                                << std::optional<int>(1) << dl;
    QTest::newRow("finished") << rec("finished", {}) << std::optional<int>(99)
                              << QStringLiteral("Converting (ffmpeg)\u2026");
    QTest::newRow("other statuses") << rec("error", {{"downloaded_bytes", 5}}) << std::optional<int>() << QString();
    // 1e999 is beyond the range of a double. The limits of 1 and 99 are not applied to it: no
    // report at all is expected.
    QTest::newRow("an infinite byte count gives no value")
        << rec("downloading", {{"downloaded_bytes", "1e999"}, {"total_bytes", 100}}) << std::optional<int>()
        << QString();
}

void TestDownload::progress_record()
{
    QFETCH(QVariantMap, record);
    QFETCH(std::optional<int>, pct);
    QFETCH(QString, text);
    const auto report = download_progress(record);
    QCOMPARE(report.has_value(), pct.has_value());
    // The comparison above has made both sides agree, so a missing report means that pct is empty
    // too, and below this point *pct has a value.
    if (!report)
        return;
    QCOMPARE(report->percent, *pct);
    QCOMPARE(report->text, text);
}

void TestDownload::explained_failures_data()
{
    QTest::addColumn<QString>("said");      // yt-dlp's ERROR line, as it prints it
    QTest::addColumn<QString>("sentence");  // the first line we show; "" for none

    // explained_failures() passes this same link, and the host in the sentences, example.com, is
    // part of it. Change both places together.
    const QString link = QStringLiteral("https://example.com/v/1");
    // This row also carries yt-dlp's request to report the issue, so it is the one that puts the
    // "please report" check of explained_failures() to the test.
    QTest::newRow("404") << "ERROR: [generic] None: Unable to download webpage: HTTP Error 404: File not found "
                            "(caused by <HTTPError 404: 'File not found'>); please report this issue on  "
                            "https://github.com/yt-dlp/yt-dlp/issues?q= , filling out the appropriate issue template."
                         << "Nothing was found at " + link + ": the server answered 404 (not found).";
    QTest::newRow("410") << "ERROR: [generic] None: Unable to download webpage: HTTP Error 410: Gone"
                         << "Nothing was found at " + link + ": the server answered 410 (not found).";
    QTest::newRow("403") << "ERROR: [generic] None: Unable to download webpage: HTTP Error 403: Forbidden"
                         << "The server refused to give " + link + ": it answered 403 (forbidden).";
    // Errno -2 and -3 both come from a failed name lookup but mean different things: here the name
    // does not exist, while in the next row the lookup itself did not work, which points to the
    // user's own connection.
    QTest::newRow("no such host")
        << "ERROR: [generic] None: Unable to download webpage: <urlopen error [Errno -2] Name or service not known>"
        << "There is no such host as example.com (in " + link + ").";
    QTest::newRow("offline")
        << "ERROR: [generic] None: Unable to download webpage: <urlopen error [Errno -3] Temporary failure in name "
           "resolution>"
        << "Could not look up example.com (in " + link + "): is this computer online?";
    QTest::newRow("refused") << "ERROR: [generic] None: Unable to download webpage: <urlopen error [Errno 111] "
                                "Connection refused>"
                             << "Could not connect to example.com (in " + link + "): the connection was refused.";
    QTest::newRow("unsupported") << "ERROR: Unsupported URL: https://example.com/v/1"
                                 << link + " is not a page that yt-dlp can take audio from: a page without a song on "
                                           "it, or a site it does not support.";
    // An error without a sentence of its own must give an empty text, not a general sentence.
    QTest::newRow("anything else") << "ERROR: [youtube] abc: Video unavailable" << "";
}

void TestDownload::explained_failures()
{
    QFETCH(QString, said);
    QFETCH(QString, sentence);
    const QString text = explain_download_failure(QStringLiteral("https://example.com/v/1"), {said});
    if (sentence.isEmpty()) {
        QVERIFY(text.isEmpty());
        return;
    }
    // Only the first line is compared whole; the rest is yt-dlp's output, checked below for its
    // heading and for what must be gone.
    QCOMPARE(text.section(QLatin1Char('\n'), 0, 0), sentence);
    // yt-dlp's own words stay below, without its advice to report them.
    QVERIFY(text.contains(QStringLiteral("\n\nyt-dlp said:\nERROR: ")));
    QVERIFY(!text.contains(QLatin1String("please report")));
}

void TestDownload::fetch_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<QString>("range");    // "start-end" in seconds, "" for none
    QTest::addColumn<bool>("sections");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("starts_at");  // where in the song the audio starts
    QTest::addColumn<QString>("song_name");  // the page's title, else the file's name

    QTest::newRow("mp3 as wav, whole") << "song.mp3" << "wav" << "" << true << "pcm_s16le" << SONG_SECONDS << 0.0 << "song";
    QTest::newRow("mp3 as mp3, whole") << "song.mp3" << "mp3" << "" << true << "mp3" << SONG_SECONDS << 0.0 << "song";
    // A plain file's server may answer no range requests (this one does
    // not): its range is cut here from the whole.
    QTest::newRow("mp3, 0:02-0:08 of a plain file") << "song.mp3" << "wav" << "2-8" << true << "pcm_s16le" << 6.0
                                                    << 2.0 << "song";
    QTest::newRow("mp3, 0:02-0:08 cut in the conversion") << "song.mp3" << "wav" << "2-8" << false << "pcm_s16le"
                                                            << 6.0 << 2.0 << "song";
    QTest::newRow("m4a, 0:02-0:08 of a plain file") << "song.m4a" << "wav" << "2-8" << true << "pcm_s16le"
                                                              << 6.0 << 2.0 << "song";
    // The song ends at 30 s, so 25-40 gives 30 - 25 = 5 s of audio, still starting at 25.
    QTest::newRow("m4a, a range past the end is cut to the song") << "song.m4a" << "wav" << "25-40" << true
                                                                 << "pcm_s16le" << 5.0 << 25.0 << "song";
    // A page with the song in it: its title names the song (yt-dlp numbers
    // a page's media), and its section is taken from the whole too.
    QTest::newRow("a page with the song, 0:02-0:08") << "player.html" << "wav" << "2-8" << true << "pcm_s16le" << 6.0
                                                     << 2.0 << "Caf\u00e9 Song (Live) (1)";
}

void TestDownload::fetch()
{
    QFETCH(QString, file);
    QFETCH(QString, fmt);
    QFETCH(QString, range);
    QFETCH(bool, sections);
    QFETCH(QString, codec);
    QFETCH(double, seconds);
    QFETCH(double, starts_at);
    QFETCH(QString, song_name);

    ScopedCapabilities caps;
    // Chooses the way a range is fetched: true lets yt-dlp be asked for a section, false has the
    // range cut in the conversion. Both must give the same audio.
    HAS_DOWNLOAD_RANGE = sections;
    DownloadConfig cfg;
    cfg.url = server_->url(file);
    cfg.fmt = fmt;
    if (!range.isEmpty()) {
        // "2-8" becomes 2000 and 8000 ms. Without a range both fields keep their defaults, which
        // asks for the whole song.
        cfg.start_ms = range.section(QLatin1Char('-'), 0, 0).toLongLong() * 1000;
        cfg.end_ms = range.section(QLatin1Char('-'), 1, 1).toLongLong() * 1000;
    }
    QList<int> values;
    DownloadResult got = download_audio(cfg, [&](int pct, const QString&) { values.append(pct); });
    const SongSource& song = got.source;

    QVERIFY(song.work);
    // The slash belongs to the prefix: without it, a file in a neighbouring folder whose name
    // merely begins the same would pass.
    QVERIFY(song.path.startsWith(song.work->path() + QLatin1Char('/')));
    QCOMPARE(song.link, cfg.url);
    QCOMPARE(song.name, song_name);  // the page's title; for a plain file, its name
    QCOMPARE(song.partial, !range.isEmpty());
    QCOMPARE(song.offset_s, starts_at);
    const auto info = probe_media(song.path);
    QVERIFY(info);
    QCOMPARE(info->codec, codec);
    // Compressed audio comes in frames with padding, so a length can be slightly off; 0.15 s
    // allows for that and is still far below the seconds by which a wrong range would differ.
    QVERIFY2(qAbs(info->duration_s - seconds) < 0.15, qPrintable(QString::number(info->duration_s)));
    QVERIFY(song.duration_s && qAbs(*song.duration_s - seconds) < 0.15);
    if (codec == QLatin1String("pcm_s16le")) {
        // The audio is the part asked for, not the song's start.
        const auto at = sweep_position(song.path);
        QVERIFY(at);
        QVERIFY2(qAbs(*at - starts_at) < 0.15, qPrintable(QString::number(*at)));
    }
    QVERIFY(!values.isEmpty());
    // The download's own records stop at 99, so a last value of 100 shows that the end of the
    // whole job was reported as well.
    QCOMPARE(values.last(), 100);
    // The working folder goes with the result.
    const QString folder = song.work->path();
    got = DownloadResult{};
    QVERIFY(!QFileInfo::exists(folder));
}

void TestDownload::failures_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("range");
    // "SERVER" in the links and sentences is replaced by the running server's address in
    // failures().
    QTest::addColumn<QString>("starts");  // how the failure's text starts

    const QString srv = QStringLiteral("SERVER/");
    QTest::newRow("404") << srv + "missing.mp3" << "" << "Nothing was found at SERVER/missing.mp3: the server answered 404";
    QTest::newRow("404 with a range") << srv + "missing.mp3" << "0-10"
                                      << "Nothing was found at SERVER/missing.mp3: the server answered 404";
    QTest::newRow("a link to a text file") << srv + "notes.txt" << "" << "No audio found at SERVER/notes.txt.";
    QTest::newRow("a page without a song") << srv + "page.html" << ""
                                           << "SERVER/page.html is not a page that yt-dlp can take audio from";
    // The song has 30 s, so 60-70 lies wholly behind it. Unlike 25-40 in fetch_data(), nothing is
    // left to cut, and that is a failure.
    QTest::newRow("a range past the end of the audio")
        << srv + "song.mp3" << "60-70" << "Nothing of SERVER/song.mp3 lies between 1:00 and 1:10: the audio ends before.";
    QTest::newRow("no such host") << "http://no-such-host.invalid/song.mp3" << ""
                                  << "There is no such host as no-such-host.invalid";
    // Refused before yt-dlp runs: were these passed on, the first would
    // read a local file, the second run a command, the third search a site.
    QTest::newRow("a file link") << "file:///etc/passwd" << "" << "'file:///etc/passwd' is not a web link.";
    // The command would create exec-ran, whose absence failures() checks. The expected text stops
    // before the path, which differs from run to run.
    QTest::newRow("an option") << QStringLiteral("--exec=touch %1").arg(root_.filePath("exec-ran")) << ""
                               << "'--exec=touch";
    QTest::newRow("a dash") << "-rf" << "" << "'-rf' is not a web link. Only http:// and https:// links are fetched.";
}

void TestDownload::failures()
{
    QFETCH(QString, url);
    QFETCH(QString, range);
    QFETCH(QString, starts);
    // The last character is dropped because the rows bring their own slash after "SERVER".
    const QString base = server_->url(QString()).chopped(1);
    DownloadConfig cfg;
    cfg.url = QString(url).replace(QStringLiteral("SERVER"), base);
    if (!range.isEmpty()) {
        cfg.start_ms = range.section(QLatin1Char('-'), 0, 0).toLongLong() * 1000;
        cfg.end_ms = range.section(QLatin1Char('-'), 1, 1).toLongLong() * 1000;
    }
    // Taken before the fetch and compared afterwards, so that entries already in tmp_ do not count
    // as leftovers.
    const QStringList before = QDir(tmp_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QString failure = failure_of(cfg);
    const QString expected = QString(starts).replace(QStringLiteral("SERVER"), base);
    QVERIFY2(failure.startsWith(expected), qPrintable(failure));
    QVERIFY2(!failure.contains(QLatin1String("please report")), qPrintable(failure));
    // Nothing is left behind, and nothing ran.
    QCOMPARE(QDir(tmp_).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    QVERIFY(!QFile::exists(root_.filePath(QStringLiteral("exec-ran"))));
}

void TestDownload::fetches_side_by_side()
{
    // Two fetches at once (two windows, or a window and the command line):
    // each gets its own link's audio.
    DownloadConfig to_a;
    to_a.url = server_->url(QStringLiteral("a.wav"));
    DownloadConfig to_b;
    to_b.url = server_->url(QStringLiteral("b.wav"));
    DownloadResult a;
    DownloadResult b;
    std::thread first([&] { a = download_audio(to_a); });
    std::thread second([&] { b = download_audio(to_b); });
    // Both threads write to locals of this function, so the results may be read only after both
    // joins. A QVERIFY placed before them could return early and destroy a running std::thread,
    // which ends the program.
    first.join();
    second.join();
    QVERIFY(a.source.work->path() != b.source.work->path());
    // The 0.05 s allowed is far less than the second between the two files, so swapped results
    // would fail.
    QVERIFY(qAbs(*a.source.duration_s - 2.0) < 0.05);
    QVERIFY(qAbs(*b.source.duration_s - 3.0) < 0.05);
}

QTEST_GUILESS_MAIN(TestDownload)
#include "test_download.moc"
