// stemdesk-cli separate run as a real process: links fetched by the real
// yt-dlp from a loopback server, local files taken in by the real ffmpeg,
// the stand-in separator; batches with a failing song and with two songs of
// one name, the separation's options (two stems, formats, device, quality)
// through the separator, the repair and the drum details, interrupts,
// usage errors and a missing separator; hostile page titles and tools, full
// disks, and what a killed run leaves.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

#include "mixer/song_remainder.h"
#include "session/song_record.h"
#include "session/stem_rules.h"
#include "core/demucs_lookup.h"
#include "core/tools.h"
#include "support/http_server.h"
#include "session/separation_options.h"
#include "support/media.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/small_disk.h"
#include "support/test_support.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// Three minutes for one whole run. A run that hangs ends as a failed check instead of holding up
// the suite.
constexpr int RUN_LIMIT_MS = 180000;

// The -1 stands until a run has ended by itself. No test expects it, so a timeout or a crash fails
// any comparison with 0, 1, 2 or 128 plus a signal.
struct CliRun {
    int exit_code = -1;
    QString out;
    QString err;
};

// Starts stemdesk-cli with `args` after "separate" in `env`.
void start_cli(QProcess& p, const QStringList& args, const QProcessEnvironment& env)
{
    // Has to come before start(): a running process keeps the environment it was started with.
    p.setProcessEnvironment(env);
#ifdef STEMDESK_CLI_PATH
    // Without the macro nothing is started and the file still compiles; initTestCase() then skips
    // the whole class before a test could wait for this process.
    p.start(QStringLiteral(STEMDESK_CLI_PATH), QStringList{QStringLiteral("separate")} + args);
#endif
}

// Waits for a started process and takes its output. Call it once per process: waitForFinished()
// also returns false for one already known to have ended, which would read as a failed run.
CliRun finish_cli(QProcess& p)
{
    CliRun r;
    // A timeout and a death by signal both return the untouched result with empty texts. After a
    // timeout the process still runs; the destructor of the caller's QProcess kills it.
    if (!p.waitForFinished(RUN_LIMIT_MS) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exit_code = p.exitCode();
    // Both channels are read only after the end. QProcess buffers them while it waits, so a child
    // that prints megabytes does not block on a full pipe.
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The default environment is taken anew at each call, so variables that a test has set in its own
// process just before, such as STEMDESK_STANDIN_ARGS, reach the command.
CliRun run_cli(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    start_cli(p, args, env);
    return finish_cli(p);
}

// A file that cannot be opened gives the same empty bytes as an empty one. Two missing files
// therefore compare as equal, which batch() reports as mixed-up songs.
QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sorted by name, so that it can be compared with a sorted list. A folder that does not exist
// gives an empty list, the same as an empty folder; names starting with a dot are left out, as the
// filters do not ask for hidden entries.
QStringList entries(const QString& folder, QDir::Filters filters = QDir::AllEntries | QDir::NoDotAndDotDot)
{
    return QDir(folder).entryList(filters, QDir::Name);
}

// Whether `text` holds a character that a terminal takes as a command
// (ESC, BEL, CSI): nothing of a page or a tool may reach it as it is.
bool has_terminal_controls(const QString& text)
{
    // Works on decoded text: 0x9b is meant as the character U+009B, the one-character form of ESC
    // [, and not as a byte inside a longer UTF-8 sequence.
    return text.contains(QChar(0x1b)) || text.contains(QChar(0x07)) || text.contains(QChar(0x9b));
}

// What a separation into four stems leaves in the default format. Kept in sorted order, like the
// listings it is compared with.
const QStringList STEMS = {"bass.wav", "drums.wav", "other.wav", "vocals.wav"};
// WAV whatever the format of the stems: the FLAC and MP3 rows of separation_options_data() expect
// these same names.
const QStringList DRUM_DETAILS = {"drums_hihat.wav", "drums_kick.wav", "drums_percussion.wav", "drums_snare.wav"};

}  // namespace

class TestCliSeparate : public QObject {
    Q_OBJECT

    QTemporaryDir root_;
    // Pointers, so that these are made in initTestCase() after its checks and not with the class.
    // They are destroyed in reverse order: the server goes before root_, whose files it serves.
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<ScopedEnv> env_;
    std::unique_ptr<LoopbackHttpServer> server_;

    // Only joins names and does not look at the disk, so it serves for inputs, for folders still
    // to be made and for a path that must never appear.
    QString path(const QString& relative) const { return root_.filePath(relative); }

    // "link:NAME": NAME on the loopback server; "file:NAME": a local file.
    QString source(const QString& token) const
    {
        // Takes everything after the first colon, later colons included: "file:local/Local
        // Tune.wav" gives "local/Local Tune.wav". A token without the "link:" prefix counts as a
        // local file.
        const QString name = token.section(QLatin1Char(':'), 1);
        return token.startsWith(QLatin1String("link:")) ? server_->url(name) : path(name);
    }

    // An environment in which stemdesk-cli writes nowhere but into fresh
    // folders: HOME and TMPDIR.
    static QProcessEnvironment isolated_env(const QTemporaryDir& home, const QTemporaryDir& tmp)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        return env;
    }

private Q_SLOTS:
    void initTestCase()
    {
#ifndef STEMDESK_CLI_PATH
        QSKIP("built without stemdesk-cli");
#endif
        initialize_capabilities();
        QVERIFY2(HAS_FFMPEG, "ffmpeg and ffprobe are needed");
        QVERIFY2(HAS_DOWNLOADER, "yt-dlp is needed (Debian package yt-dlp)");
        QVERIFY(root_.isValid());
        home_ = std::make_unique<TempHome>();
        env_ = std::make_unique<ScopedEnv>();
        for (const char* dir : {"tmp", "srv/one", "local"})
            QVERIFY(QDir().mkpath(path(QString::fromLatin1(dir))));
        env_->set("TMPDIR", path(QStringLiteral("tmp")));
        env_->prepend_path(standin_bin_dir());
        // Every song its own tone and length, so that stems that were
        // overwritten or mixed up would show.
        write_tone_wav(path(QStringLiteral("srv/a.wav")), 2.0, 48000, 2, 440.0);
        write_tone_wav(path(QStringLiteral("srv/b.wav")), 3.0, 48000, 2, 660.0);
        write_tone_wav(path(QStringLiteral("srv/unreadable.wav")), 2.0, 48000, 2, 440.0);
        write_tone_wav(path(QStringLiteral("srv/one/song.wav")), 2.0, 48000, 2, 550.0);
        write_tone_wav(path(QStringLiteral("local/Local Tune.wav")), 2.5, 44100, 2, 880.0);
        write_tone_wav(path(QStringLiteral("local/song.wav")), 2.5, 44100, 2, 330.0);
        write_tone_wav(path(QStringLiteral("local/long.wav")), 20.0, 44100, 2, 220.0);
        write_tone_wav(path(QStringLiteral("local/short.wav")), 0.5, 44100, 2, 330.0);
        // A page whose title tries to leave the output folder (a lone
        // surrogate once let it through) and to command the terminal.
        QFile page(path(QStringLiteral("srv/page.html")));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write("<html><head><title>../../../../" + QFile::encodeName(path(QStringLiteral("escaped"))).mid(1) +
                   "/ESCAPE&#xD800;\x1b]0;pwned\x07\x1b[2J</title>"
                   "<meta property=\"og:audio\" content=\"a.wav\"></head><body></body></html>");
        page.close();
        // A title that would print a summary line of its own, and turn the
        // text after it round.
        QFile forged(path(QStringLiteral("srv/forged.html")));
        QVERIFY(forged.open(QIODevice::WriteOnly));
        forged.write("<html><head><title>Live&#10;[1/1] Stems in /forged&#x202E;gnp.exe</title>"
                     "<meta property=\"og:audio\" content=\"a.wav\"></head><body></body></html>");
        forged.close();
        server_ = std::make_unique<LoopbackHttpServer>(path(QStringLiteral("srv")));
        QVERIFY2(server_->ok(), qPrintable(server_->error()));
    }

    void batch_data()
    {
        QTest::addColumn<QStringList>("options");  // "OUT": a fresh folder of the row's
        QTest::addColumn<QStringList>("sources");
        // Per song: "<stems folder below the output folder>|<seconds>", or
        // "!<part of its error>".
        QTest::addColumn<QStringList>("expected");
        // The separator's runs: how many songs each was given. Songs share a
        // run (the separator starts once for them); two of one folder name
        // do not, and after a run fails on a song, the songs it did not
        // reach go into the next.
        QTest::addColumn<QString>("runs");

        // Python's web server answers no range requests: a plain file's
        // range is cut from the whole.
        QTest::newRow("two links and a local file, range, repair, drum details")
            << QStringList{"--out", "OUT", "--range", "0:00.5-2", "--repair", "--drum-details"}
            << QStringList{"link:a.wav", "link:b.wav", "file:local/Local Tune.wav"}
            << QStringList{"a/htdemucs/a|1.5", "b/htdemucs/b|1.5", "Local_Tune/htdemucs/Local_Tune|1.5"} << "3";
        QTest::newRow("a failing song in the middle")
            << QStringList{"--out", "OUT"} << QStringList{"link:a.wav", "link:missing.wav", "file:local/Local Tune.wav"}
            << QStringList{"a/htdemucs/a|2.0", "!HTTP Error 404", "Local_Tune/htdemucs/Local_Tune|2.5"} << "2";
        QTest::newRow("a song the separator cannot read, in the middle of a run")
            << QStringList{"--out", "OUT"} << QStringList{"link:a.wav", "link:unreadable.wav", "file:local/Local Tune.wav"}
            << QStringList{"a/htdemucs/a|2.0", "!Demucs could not read", "Local_Tune/htdemucs/Local_Tune|2.5"}
            << "3,1";
        // Into the recordings folder, the default.
        QTest::newRow("two songs of one name")
            << QStringList{} << QStringList{"link:one/song.wav", "file:local/song.wav"}
            << QStringList{"song/htdemucs/song|2.0", "song_2/htdemucs/song|2.5"} << "1,1";
    }

    void batch()
    {
        QFETCH(QStringList, options);
        QFETCH(QStringList, sources);
        QFETCH(QStringList, expected);
        QFETCH(QString, runs);
        const QString runs_file = path(QStringLiteral("runs ") + QString::fromLatin1(QTest::currentDataTag()));
        ScopedEnv standin;
        standin.set("STEMDESK_STANDIN_RUNS", runs_file);
        standin.set("STEMDESK_STANDIN_UNREADABLE", QStringLiteral("unreadable"));
        const QString out_dir = options.contains(QStringLiteral("OUT"))
                                    ? path(QStringLiteral("out ") + QString::fromLatin1(QTest::currentDataTag()))
                                    : home_->recordings();
        options.replaceInStrings(QStringLiteral("OUT"), out_dir);
        QStringList args = options;
        for (const QString& token : sources)
            args.append(source(token));

        CliRun r = run_cli(args);
        r.out.prepend(QLatin1Char('\n'));  // every line of it after a line break
        const bool any_failed = !expected.filter(QRegularExpression(QStringLiteral("^!"))).isEmpty();
        QVERIFY2(r.exit_code == (any_failed ? 1 : 0), qPrintable(r.out + r.err));

        const qsizetype n = sources.size();
        QStringList folders;
        QList<QByteArray> vocals;
        for (qsizetype i = 0; i < n; ++i) {
            const QString number = QStringLiteral("[%1/%2] ").arg(i + 1).arg(n);
            const QString shown = sources[i].startsWith(QLatin1String("link:")) ? source(sources[i])
                                                                                : QDir::toNativeSeparators(source(sources[i]));
            QVERIFY2(r.out.contains(QLatin1Char('\n') + number + (sources[i].startsWith(QLatin1String("link:"))
                                                                    ? QStringLiteral("Fetching ")
                                                                    : QStringLiteral("Loading "))),
                     qPrintable(r.out));
            if (expected[i].startsWith(QLatin1Char('!'))) {
                QVERIFY2(r.err.contains(number + QStringLiteral("failed: ")), qPrintable(r.err));
                QVERIFY2(r.out.contains(QRegularExpression(QStringLiteral("\n%1: failed: [^\n]*%2")
                                                                .arg(QRegularExpression::escape(number + shown),
                                                                     QRegularExpression::escape(expected[i].mid(1))))),
                         qPrintable(r.out));
                continue;
            }
            const QString folder = expected[i].section(QLatin1Char('|'), 0, 0);
            const double seconds = expected[i].section(QLatin1Char('|'), 1).toDouble();
            const QString stems_dir = QDir(out_dir).filePath(folder);
            folders.append(folder.section(QLatin1Char('/'), 0, 0));
            QVERIFY2(r.out.contains(QStringLiteral("\n%1%2 -> %3\n").arg(number, shown, stems_dir)), qPrintable(r.out));

            QStringList want = STEMS;
            if (options.contains(QStringLiteral("--drum-details")))
                want += DRUM_DETAILS;
            if (options.contains(QStringLiteral("--repair")))
                want += QStringLiteral("repaired");
            // The song kept beside its stems, what they leave out of it, and
            // its record.
            want += {SONG_RECORD_FILE, KEPT_SONG_FILE, REMAINDER_LEVEL_FILE};
            want.sort();
            QCOMPARE(entries(stems_dir), want);
            if (options.contains(QStringLiteral("--repair")))
                QCOMPARE(entries(stems_dir + QStringLiteral("/repaired")),
                         (QStringList{"bass_repaired.wav", "melody_repaired.wav", "vocals_repaired.wav"}));
            const auto info = probe_media(stems_dir + QStringLiteral("/vocals.wav"));
            QVERIFY(info);
            QVERIFY2(qAbs(info->duration_s - seconds) < 0.05, qPrintable(QString::number(info->duration_s)));
            vocals.append(file_bytes(stems_dir + QStringLiteral("/vocals.wav")));
        }
        QFile counted(runs_file);
        QVERIFY(counted.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(counted.readAll()).trimmed().replace(QLatin1Char('\n'), QLatin1Char(',')), runs);
        // Nothing for a song that failed before its separation.
        folders.sort();
        QCOMPARE(entries(out_dir, QDir::Dirs | QDir::NoDotAndDotDot), folders);
        // Every song's stems are its own.
        for (qsizetype i = 0; i < vocals.size(); ++i) {
            for (qsizetype j = i + 1; j < vocals.size(); ++j)
                QVERIFY2(vocals[i] != vocals[j], qPrintable(QStringLiteral("songs %1 and %2").arg(i).arg(j)));
        }
        QVERIFY(r.out.contains(QStringLiteral("Separated %1 of %2 songs:\n").arg(vocals.size()).arg(n)));
    }

    void separation_options_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("demucs");  // what the separator is given between -o OUT and the song
        // The stems folder's files, "repaired/..." included; or "!" and the
        // end of the song's error.
        QTest::addColumn<QStringList>("files");

        const QStringList details = DRUM_DETAILS;
        const QStringList repaired = {"repaired/bass_repaired.wav", "repaired/melody_repaired.wav",
                                      "repaired/vocals_repaired.wav"};
        QTest::newRow("FLAC, repaired, drum details")
            << QStringList{"--format", "flac", "--repair", "--drum-details"} << QStringList{"--flac"}
            << QStringList{"bass.flac", "drums.flac", "other.flac", "vocals.flac"} + details + repaired;
        QTest::newRow("MP3 at 192, repaired, drum details")
            << QStringList{"--format=mp3", "--mp3-bitrate=192", "--repair", "--drum-details"}
            << QStringList{"--mp3", "--mp3-bitrate", "192"}
            << QStringList{"bass.mp3", "drums.mp3", "other.mp3", "vocals.mp3"} + details + repaired;
        QTest::newRow("drums and no drums in 24 bits, repaired, drum details")
            << QStringList{"--two-stems", "drums", "--format", "wav24", "--repair", "--drum-details"}
            << QStringList{"--two-stems", "drums", "--int24"}
            << QStringList{"drums.wav", "no_drums.wav"} + details + QStringList{"repaired/no_drums_repaired.wav"};
        QTest::newRow("vocals and no vocals, device and quality")
            << QStringList{"--two-stems=vocals", "--format", "wav32f", "--device", "cpu", "--shifts", "2",
                           "--overlap", "0.5", "--segment", "7", "--jobs", "2"}
            << QStringList{"--two-stems", "vocals", "--float32", "-d", "cpu", "--shifts", "2", "--overlap", "0.5",
                           "--segment", "7", "-j", "2"}
            << QStringList{"no_vocals.wav", "vocals.wav"};
        QTest::newRow("a GPU where PyTorch finds no driver: named, with the separator's own words")
            << QStringList{"--device", "cuda"} << QStringList{"-d", "cuda"}
            << QStringList{"!GPU (CUDA) was chosen, but PyTorch finds no usable NVIDIA graphics card here.",
                           "RuntimeError: Found no NVIDIA driver on your system."};
    }

    // The options reach the separator as Demucs spells them, and what it
    // writes (any format, two stems) is what the repair and the drum
    // details work on.
    void separation_options()
    {
        QFETCH(QStringList, options);
        QFETCH(QStringList, demucs);
        QFETCH(QStringList, files);
        const QString out_dir = path(QStringLiteral("options ") + QString::fromLatin1(QTest::currentDataTag()));
        const QString args_file = path(QStringLiteral("standin args"));
        ScopedEnv env;
        env.set("STEMDESK_STANDIN_ARGS", args_file);
        const CliRun r = run_cli(options + QStringList{"--out", out_dir, path(QStringLiteral("local/song.wav"))});

        QFile args(args_file);
        QVERIFY(args.open(QIODevice::ReadOnly));
        const QStringList given = QString::fromUtf8(args.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(given.mid(4, given.size() - 5), demucs);  // after -n MODEL -o OUT, before the song
        if (files.first().startsWith(QLatin1Char('!'))) {
            // The summary's line starts with the failure's headline; the
            // separator's own words are printed too.
            QCOMPARE(r.exit_code, 1);
            QVERIFY2(r.out.contains(QStringLiteral(": failed: ") + files.first().mid(1)), qPrintable(r.out));
            for (const QString& said : files.mid(1))
                QVERIFY2((r.out + r.err).contains(said), qPrintable(r.out + r.err));
            QCOMPARE(entries(out_dir), QStringList());
            return;
        }
        QVERIFY2(r.exit_code == 0, qPrintable(r.out + r.err));
        const QString stems_dir = QDir(out_dir).filePath(QStringLiteral("song/htdemucs/song"));
        QStringList found;
        // Beside the stems: the song kept, what they leave out of it, its record.
        for (const QString& name : entries(stems_dir, QDir::Files)) {
            if (name != KEPT_SONG_FILE && name != REMAINDER_LEVEL_FILE && name != SONG_RECORD_FILE)
                found.append(name);
        }
        QVERIFY(QFile::exists(QDir(stems_dir).filePath(KEPT_SONG_FILE)));
        for (const QString& name : entries(stems_dir + QStringLiteral("/repaired"), QDir::Files))
            found.append(QStringLiteral("repaired/") + name);
        files.sort();
        found.sort();
        QCOMPARE(found, files);
        for (const QString& file : files) {
            const auto info = probe_media(QDir(stems_dir).filePath(file));
            QVERIFY2(info && qAbs(info->duration_s - 2.5) < 0.1, qPrintable(file));
        }
    }

    void hostile_tools_data()
    {
        QTest::addColumn<QString>("tool");  // the stand-in put first on PATH: "", "demucs" or "yt-dlp"
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("shown");  // printed, made harmless

        QTest::newRow("page title") << "" << QByteArray() << "link:page.html" << 0 << "ESCAPE\ufffd?]0;pwned??[2J";
        QTest::newRow("page title with a line break and a right-to-left override")
            << "" << QByteArray() << "link:forged.html" << 0 << "Live [1/1] Stems in /forged?gnp.exe";
        // Escapes, an absurd time left, three megabytes without a line end
        // and an error in colour.
        QTest::newRow("separator")
            << "demucs"
            << QByteArray("printf '\\033]0;pwned\\007\\033[2J  5%%|#| 1/20 [00:01<596524:00:00, 1.00seconds/s]\\r'\n"
                          "head -c 3000000 /dev/zero | tr '\\0' z\n"
                          "printf '\\nFATAL: no model \\033[31mhere\\033[0m\\007\\n' >&2\n"
                          "exit 1\n")
            << "file:local/short.wav" << 1 << "FATAL: no model here?";
        QTest::newRow("yt-dlp")
            << "yt-dlp"
            << QByteArray("[ \"$1\" = --version ] && { echo 2023.03.04; exit 0; }\n"
                          "printf 'ERROR: \\033]0;pwned\\007Video unavailable\\033[2J\\n' >&2\n"
                          "exit 1\n")
            << "link:a.wav" << 1 << "ERROR: ?]0;pwned?Video unavailable?[2J";
    }

    // Whatever a page's title or a tool prints, nothing of it commands the
    // terminal, and the song's folder stays below the output folder.
    void hostile_tools()
    {
        QFETCH(QString, tool);
        QFETCH(QByteArray, script);
        QFETCH(QString, source);
        QFETCH(int, exit_code);
        QFETCH(QString, shown);
        QTemporaryDir bin;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!tool.isEmpty()) {
            write_script(bin.filePath(tool), script);
            env.insert(QStringLiteral("PATH"), bin.path() + QDir::listSeparator() + env.value(QStringLiteral("PATH")));
        }
        const QString out_dir = path(QStringLiteral("hostile ") + QString::fromLatin1(QTest::currentDataTag()));

        const CliRun r = run_cli({QStringLiteral("--out"), out_dir, this->source(source)}, env);
        QVERIFY2(r.exit_code == exit_code, qPrintable(r.out + r.err));
        QVERIFY2(!has_terminal_controls(r.out + r.err), qPrintable(r.out + r.err));
        // No line of the output is the title's own, and nothing turns text round.
        QVERIFY2(!(QLatin1Char('\n') + r.out).contains(QStringLiteral("\n[1/1] Stems in /forged")), qPrintable(r.out));
        QVERIFY(!(r.out + r.err).contains(QChar(0x202E)));
        QVERIFY2((r.out + r.err).contains(shown), qPrintable(r.out + r.err));
        QVERIFY(!QFileInfo::exists(path(QStringLiteral("escaped"))));
        if (exit_code == 0) {
            const QStringList made = entries(out_dir);
            QVERIFY2(made.size() == 1, qPrintable(r.out));
        }
        if (source == QLatin1String("link:page.html")) {
            const QStringList made = entries(out_dir);
            QVERIFY2(made[0].startsWith(QStringLiteral("_.._.._.._tmp_")) && made[0].endsWith(QStringLiteral("ESCAPE_0_pwned_2J")),
                     qPrintable(made[0]));
        }
        if (tool == QLatin1String("demucs"))
            QVERIFY2(r.out.contains(QStringLiteral("about 596524:00:00 left")), qPrintable(r.out));
    }

    void full_disk_data()
    {
        QTest::addColumn<QString>("place");  // on the small disk: "out" or "tmp"
        // In bytes, chosen so that the disk fills up in the step the row names and not before.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("named");  // the file or folder the message names, below the disk
        // Four stems of half a second fit; the four drum details do not.
        QTest::newRow("stems folder fills up with drum details")
            << "out" << qint64(512 * 1024) << QStringList{"--drum-details"} << "file:local/short.wav" << "/short/htdemucs/short/drums_";
        // Even at one byte a sample, three seconds of stereo at 48000 Hz are 288000 bytes, more
        // than twice the 131072 of this disk.
        QTest::newRow("temporary folder fills up while fetching")
            << "tmp" << qint64(128 * 1024) << QStringList{} << "link:b.wav" << "/stemdesk-";
    }

    // A full disk is said as one, with the file, whichever step meets it.
    void full_disk()
    {
        QFETCH(QString, place);
        QFETCH(qint64, size);
        QFETCH(QStringList, options);
        QFETCH(QString, source);
        QFETCH(QString, named);
        SmallDisk disk(size);
        if (!disk.active())
            QSKIP("a small disk needs a tmpfs mount (root)");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only one of the two folders lies on the small disk, so it is clear which step has to
        // meet the full one.
        const QString out_dir = place == QLatin1String("out") ? disk.path() : path(QStringLiteral("full tmp out"));
        if (place == QLatin1String("tmp"))
            env.insert(QStringLiteral("TMPDIR"), disk.path());

        const CliRun r = run_cli(QStringList{QStringLiteral("--out"), out_dir} + options + QStringList{this->source(source)}, env);
        QCOMPARE(r.exit_code, 1);
        // The named part is the start of a path, since neither which drum file runs out of space
        // nor the rest of the temporary name is fixed.
        QVERIFY2(r.err.contains(QStringLiteral("No space left on device")) && r.err.contains(disk.path() + named),
                 qPrintable(r.err));
        // A file cut short by the full disk must not be reported as a song without sound.
        QVERIFY2(!r.err.contains(QStringLiteral("No audio found")), qPrintable(r.err));
        // Nothing half-written is left on the disk.
        QProcess find;
        // Searches all levels below the disk. No shell is involved, so find receives the pattern
        // itself.
        find.start(QStringLiteral("find"), {disk.path(), QStringLiteral("-name"), QStringLiteral("*.part")});
        QVERIFY(find.waitForFinished());
        QCOMPARE(find.readAllStandardOutput(), QByteArray());
    }

    // A run killed while it separates leaves its working folder in the
    // temporary folder; the next start of stemdesk-cli removes it.
    void killed_run_is_cleaned_up_at_the_next_start()
    {
        // A temporary folder for this test alone: other runs' working folders would upset the
        // comparisons below.
        QTemporaryDir tmp;
        const QString pid_file = path(QStringLiteral("killed.pids"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tmp.path());
        env.insert(QStringLiteral("STEMDESK_STANDIN_DELAY"), QStringLiteral("0.2"));
        env.insert(QStringLiteral("STEMDESK_STANDIN_PIDS"), pid_file);
        QProcess p;
        // A link: the separator reads the working copy under the page's name,
        // through a folder of its own.
        start_cli(p, {QStringLiteral("--out"), path(QStringLiteral("killed out")), server_->url(QStringLiteral("b.wav"))}, env);
        // Two process ids mean that the separator and its ffmpeg are both running; a kill before
        // that could leave fewer traces than the test is about.
        QTRY_COMPARE_WITH_TIMEOUT(read_pids(pid_file).size(), qsizetype(2), 60000);
        // The fetch's and the separation's, both named after the process.
        const QStringList working = QDir(tmp.path()).entryList({QStringLiteral("stemdesk-*")}, QDir::Dirs);
        QVERIFY(!working.isEmpty());
        // For process 4711 a name must start with stemdesk-, lower-case letters and -4711-. The
        // closing dash keeps out a longer number such as 47112.
        const QRegularExpression of_run(QStringLiteral("\\Astemdesk-[a-z]+-%1-").arg(p.processId()));
        for (const QString& folder : working)
            QVERIFY2(of_run.match(folder).hasMatch(), qPrintable(folder));

        // SIGKILL cannot be caught, so the command has no chance to remove anything itself.
        p.kill();
        QVERIFY(p.waitForFinished());
        // The children have to end although their parent could not stop them. This is awaited
        // before the next start, so that none is still using the folders.
        for (const qint64 pid : read_pids(pid_file))
            QTRY_VERIFY_WITH_TIMEOUT(process_gone(pid), 10000);
        // The folders are all still there, which shows that it is the next start that removes
        // them.
        QCOMPARE(QDir(tmp.path()).entryList({QStringLiteral("stemdesk-*")}, QDir::Dirs), working);

        // This runs "separate --help": a start that does no work of its own already has to clean
        // up.
        QCOMPARE(run_cli({QStringLiteral("--help")}, env).exit_code, 0);
        QCOMPARE(QDir(tmp.path()).entryList({QStringLiteral("stemdesk-*")}, QDir::Dirs), QStringList());
    }

    // A run killed while it separates takes its tools with it (the
    // separator's ffmpeg would go on writing for the song's length), and
    // the next run of the song goes into the song's folder, not beside it.
    void killed_separation_ends_its_tools_and_frees_the_song_folder()
    {
        const QString pid_file = path(QStringLiteral("killed separation.pids"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("STEMDESK_STANDIN_DELAY"), QStringLiteral("0.2"));
        env.insert(QStringLiteral("STEMDESK_STANDIN_PIDS"), pid_file);
        const QString out_dir = path(QStringLiteral("killed séparation"));
        const QStringList args{QStringLiteral("--out"), out_dir, path(QStringLiteral("local/long.wav"))};
        QProcess p;
        start_cli(p, args, env);
        QTRY_COMPARE_WITH_TIMEOUT(read_pids(pid_file).size(), qsizetype(2), 60000);
        const QList<qint64> pids = read_pids(pid_file);  // the separator and its ffmpeg
        p.kill();
        QVERIFY(p.waitForFinished());
        // Well before the 20 s the song's ffmpeg takes at the stand-in's pace.
        QTRY_VERIFY_WITH_TIMEOUT(process_gone(pids[0]) && process_gone(pids[1]), 8000);
        QVERIFY(!QDir(out_dir).entryList({PARTIAL_FOLDER_PREFIX + QLatin1Char('*')}, QDir::Dirs | QDir::Hidden).isEmpty());

        env.remove(QStringLiteral("STEMDESK_STANDIN_DELAY"));
        env.remove(QStringLiteral("STEMDESK_STANDIN_PIDS"));
        const CliRun again = run_cli(args, env);
        QVERIFY2(again.exit_code == 0, qPrintable(again.out + again.err));
        QVERIFY(QFileInfo::exists(QDir(out_dir).filePath(QStringLiteral("long/htdemucs/long/vocals.wav"))));
        QCOMPARE(QDir(out_dir).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{QStringLiteral("long")});
    }

    // Two commands at once, each with a range of its own song: each song's
    // stems are made of that song alone.
    void two_runs_at_once()
    {
        const Sweep first{1800.0, 25.0};
        const Sweep second{2400.0, 25.0};
        QVERIFY(make_sweep(path(QStringLiteral("local/first.flac")), 20.0, first));
        QVERIFY(make_sweep(path(QStringLiteral("local/second.flac")), 20.0, second));
        QProcess a;
        QProcess b;
        ScopedEnv env;
        // Keeps both separations going for a while, so that they overlap.
        env.set("STEMDESK_STANDIN_DELAY", QStringLiteral("0.1"));
        // Both commands are started before either is waited for. They share one temporary folder
        // but write to different output folders.
        start_cli(a, {QStringLiteral("--out"), path(QStringLiteral("side A")), QStringLiteral("--range"),
                      QStringLiteral("2-10"), path(QStringLiteral("local/first.flac"))},
                  QProcessEnvironment::systemEnvironment());
        start_cli(b, {QStringLiteral("--out"), path(QStringLiteral("side B")), QStringLiteral("--range"),
                      QStringLiteral("4-12"), path(QStringLiteral("local/second.flac"))},
                  QProcessEnvironment::systemEnvironment());
        const CliRun ra = finish_cli(a);
        const CliRun rb = finish_cli(b);
        QVERIFY2(ra.exit_code == 0, qPrintable(ra.out + ra.err));
        QVERIFY2(rb.exit_code == 0, qPrintable(rb.out + rb.err));
        // Finds where in its own sweep each result begins. Both results last 8 s, so their lengths
        // could not reveal swapped songs or ranges, but the positions can: 2 s for the first and 4
        // s for the second.
        const auto at_a = sweep_position(path(QStringLiteral("side A/first/htdemucs/first/vocals.wav")), first, 0.2);
        const auto at_b = sweep_position(path(QStringLiteral("side B/second/htdemucs/second/vocals.wav")), second, 0.2);
        // Has to come before the values are read: a result in which no position was found holds
        // none.
        QVERIFY(at_a && at_b);
        QVERIFY2(qAbs(*at_a - 2.0) < 0.3, qPrintable(QString::number(*at_a)));
        QVERIFY2(qAbs(*at_b - 4.0) < 0.3, qPrintable(QString::number(*at_b)));
        QVERIFY(qAbs(probe_media(path(QStringLiteral("side A/first/htdemucs/first/vocals.wav")))->duration_s - 8.0) < 0.05);
        QVERIFY(qAbs(probe_media(path(QStringLiteral("side B/second/htdemucs/second/vocals.wav")))->duration_s - 8.0) < 0.05);
    }

    void interrupt_data()
    {
        QTest::addColumn<int>("sig");
        QTest::newRow("Ctrl+C") << int(SIGINT);
        QTest::newRow("SIGTERM") << int(SIGTERM);
    }

    // A signal during a slow separation ends the separator and its ffmpeg
    // and the batch. Both songs were taken in for the one run of the
    // separator; neither leaves stems.
    void interrupt()
    {
        QFETCH(int, sig);
        const QString pid_file = path(QStringLiteral("standin %1.pids").arg(sig));
        ScopedEnv env;
        env.set("STEMDESK_STANDIN_DELAY", QStringLiteral("0.2"));
        env.set("STEMDESK_STANDIN_PIDS", pid_file);
        const QString out_dir = path(QStringLiteral("interrupted %1").arg(sig));
        QProcess p;
        start_cli(p, {QStringLiteral("--out"), out_dir, path(QStringLiteral("local/long.wav")), server_->url(QStringLiteral("a.wav"))},
                  QProcessEnvironment::systemEnvironment());
        QTRY_COMPARE_WITH_TIMEOUT(read_pids(pid_file).size(), qsizetype(2), 60000);
        const QList<qint64> pids = read_pids(pid_file);  // the separator and its ffmpeg
        QVERIFY(!process_gone(pids[0]) && !process_gone(pids[1]));

        QCOMPARE(::kill(static_cast<pid_t>(p.processId()), sig), 0);
        const CliRun r = finish_cli(p);
        QCOMPARE(r.exit_code, 128 + sig);
        QTRY_VERIFY_WITH_TIMEOUT(process_gone(pids[0]) && process_gone(pids[1]), 10000);
        QVERIFY2(r.err.contains(QStringLiteral("interrupted")), qPrintable(r.err));
        QVERIFY2(r.out.contains(QStringLiteral("\n[1/2] %1: interrupted\n").arg(path(QStringLiteral("local/long.wav")))),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("\n[2/2] %1: interrupted\n").arg(server_->url(QStringLiteral("a.wav")))),
                 qPrintable(r.out));
        QVERIFY(!r.out.contains(QStringLiteral("[2/2] Separating")));
        QStringList left;
        for (QDirIterator it(out_dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
            left.append(it.next());
        QCOMPARE(left, QStringList());
    }

    void usage_errors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        const QString song = path(QStringLiteral("local/song.wav"));
        // Written with "=", so that a value with a leading dash, as in "-10", stays the value of
        // --range and is not read as an option.
        const auto range = [&](const char* value) { return QStringList{"--range=" + QString::fromLatin1(value), song}; };
        QTest::newRow("no source") << QStringList{} << "at least one SOURCE";
        QTest::newRow("range without a dash") << range("90") << "START-END";
        QTest::newRow("range with two dashes") << range("1-2-3") << "START-END";
        QTest::newRow("range without an end") << range("10-") << "START-END";
        QTest::newRow("range without a start") << range("-10") << "START-END";
        QTest::newRow("range with an unreadable time") << range("1:x-2:00") << "'1:x' is not a time";
        QTest::newRow("range ending before its start") << range("1:30-1:00") << "must be after";
        // 60 and 1:00 are the same second. The end has to lie after the start, so an empty range
        // is refused as well.
        QTest::newRow("range of one time written twice") << range("60-1:00") << "must be after";
        QTest::newRow("model like an option") << QStringList{"--model=-x", song} << "'-x' is not a model name";
        QTest::newRow("model like a path") << QStringList{"--model", "../m", song} << "'../m' is not a model name";
        // The song serves as output folder too: a path that exists but is a file.
        QTest::newRow("out is a file") << QStringList{"--out", song, song} << "is not a folder";
        QTest::newRow("another scheme") << QStringList{"ftp://127.0.0.1/song.wav"} << "only http and https";
        QTest::newRow("the repair's option") << QStringList{"--drums", song, song} << "Unknown option 'drums'";
        QTest::newRow("unknown option") << QStringList{"--fast", song} << "Unknown option 'fast'";
        QTest::newRow("a stem no model has") << QStringList{"--two-stems", "kazoo", song}
                                             << "'kazoo' is not a stem to keep on its own";
        QTest::newRow("an unknown format") << QStringList{"--format", "ogg", song}
                                           << "--format takes wav, wav24, wav32f, flac, mp3, not 'ogg'";
        QTest::newRow("a bitrate without MP3") << QStringList{"--mp3-bitrate", "128", song}
                                               << "--mp3-bitrate goes with --format mp3";
        QTest::newRow("an MP3 bitrate MP3 has not") << QStringList{"--format", "mp3", "--mp3-bitrate", "100", song}
                                                    << "100 kbit/s is not an MP3 bitrate";
        QTest::newRow("an unknown device") << QStringList{"--device", "tpu", song}
                                           << "--device takes auto, cpu, cuda, not 'tpu'";
        QTest::newRow("shifts in words") << QStringList{"--shifts", "many", song}
                                         << "--shifts takes a whole number, not 'many'";
        QTest::newRow("too many shifts") << QStringList{"--shifts", "11", song} << "11 shifts are out of range: 0 to 10.";
        QTest::newRow("an overlap of more than all") << QStringList{"--overlap", "1.5", song}
                                                     << "An overlap of 1.5 is out of range: 0 to 0.99.";
        QTest::newRow("an overlap in words") << QStringList{"--overlap", "half", song}
                                             << "--overlap takes a number such as 0.5, not 'half'";
        // The limit lies between 7, which separation_options() passes on, and 8.
        QTest::newRow("a segment longer than the Transformer's")
            << QStringList{"--segment", "8", song} << "A segment of 8 seconds is longer than htdemucs was trained for";
        QTest::newRow("a segment of nothing") << QStringList{"--segment", "0", song}
                                              << "A segment of 0 seconds is out of range";
        QTest::newRow("a segment in fractions") << QStringList{"--segment", "7.5", song}
                                                << "--segment takes a whole number, not '7.5'";
        QTest::newRow("too many jobs") << QStringList{"--jobs=33", song} << "33 jobs are out of range: 0 to 32.";
        // The message names the stems this choice does give, so it depends on the value of
        // --two-stems.
        QTest::newRow("repair without drums") << QStringList{"--two-stems", "vocals", "--repair", song}
                                              << "--repair needs a drums stem, and --two-stems vocals gives vocals and "
                                                 "no_vocals";
        QTest::newRow("drum details without drums") << QStringList{"--two-stems", "bass", "--drum-details", song}
                                                    << "--drum-details needs a drums stem";
    }

    // An output folder that cannot be made is named with the reason.
    void output_folder_that_cannot_be_made()
    {
        const QString song = path(QStringLiteral("local/song.wav"));
        QTemporaryDir home;
        QTemporaryDir tmp;
        const CliRun r = run_cli({QStringLiteral("--out"), song + QStringLiteral("/stems"), song}, isolated_env(home, tmp));
        QCOMPARE(r.exit_code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("Cannot create the folder %1/stems: Not a directory").arg(song)),
                 qPrintable(r.err));
    }

    // Refused before anything is looked up or written.
    void usage_errors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        QTemporaryDir home;
        QTemporaryDir tmp;
        const CliRun r = run_cli(args, isolated_env(home, tmp));
        // 2 is for a wrong command line, 1 for a run that was accepted and then failed.
        QCOMPARE(r.exit_code, 2);
        QVERIFY2(r.err.startsWith(QStringLiteral("stemdesk-cli: ")) && r.err.contains(message), qPrintable(r.err));
        QCOMPARE(r.out, QString());
        // Fresh folders as HOME and TMPDIR make a trace visible, be it an output folder in the
        // default place or a working folder.
        QCOMPARE(entries(home.path()), QStringList());
        QCOMPARE(entries(tmp.path()), QStringList());
    }

    void help_lists_both_commands()
    {
        QProcess p;
#ifdef STEMDESK_CLI_PATH
        p.start(QStringLiteral(STEMDESK_CLI_PATH), {QStringLiteral("--help")});
#endif
        const CliRun help = finish_cli(p);
        QCOMPARE(help.exit_code, 0);
        QVERIFY(help.out.contains(QStringLiteral("separate [--model NAME]")) && help.out.contains(QStringLiteral("repair FOLDER")));
        const CliRun separate_help = run_cli({QStringLiteral("--help")});
        QCOMPARE(separate_help.exit_code, 0);
        for (const QString& part : {QStringLiteral("--range <START-END>"), QStringLiteral("--drum-details"),
                                    QStringLiteral("1:00-1:30 and 60-90"), QStringLiteral("--two-stems <STEM>"),
                                    QStringLiteral("--format <FORMAT>"), QStringLiteral("--segment <SECONDS>")})
            QVERIFY2(separate_help.out.contains(part), qPrintable(part));
        // Every option the settings and the queue keep can be typed too.
        for (const SeparationOptionField& field : SEPARATION_OPTION_FIELDS)
            QVERIFY2(separate_help.out.contains(QStringLiteral("--%1 <").arg(field.flag)), qPrintable(field.flag));
    }

    // Without a separator: the install hint, exit 1, nothing fetched or written.
    void missing_separator()
    {
        QTemporaryDir home;
        QTemporaryDir tmp;
        QProcessEnvironment env = isolated_env(home, tmp);
        QStringList path_dirs = env.value(QStringLiteral("PATH")).split(QDir::listSeparator(), Qt::SkipEmptyParts);
        path_dirs.removeIf([](const QString& dir) { return QDir(dir) == QDir(standin_bin_dir()); });
        env.insert(QStringLiteral("PATH"), path_dirs.join(QDir::listSeparator()));
        env.remove(QStringLiteral("PYTHONPATH"));
        if (!QStandardPaths::findExecutable(QStringLiteral("demucs"), path_dirs).isEmpty() || !detect_demucs_python().isEmpty())
            QSKIP("a real separator is installed");

        const CliRun r = run_cli({server_->url(QStringLiteral("a.wav")), path(QStringLiteral("local/song.wav"))}, env);
        QCOMPARE(r.exit_code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("no separator found")) &&
                     r.err.contains(QStringLiteral("stemdesk-cli setup-demucs")),
                 qPrintable(r.err));
        QCOMPARE(r.out, QString());
        QCOMPARE(entries(home.path()), QStringList());
        QCOMPARE(entries(tmp.path()), QStringList());
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCliSeparate)
#include "test_cli_separate.moc"
