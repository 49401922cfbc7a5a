// stemdesk-cli run as a real process on real sound files: folder and named
// modes, what it prints, its failures and its usage errors.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "support/duck_fixtures.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// What one run left behind. The -1 stays when the process did not start, ran out of time or
// crashed, so it cannot pass for one of the exit codes 0, 1 and 2 the tests expect.
struct CliRun {
    int exit_code = -1;
    QString out;
    QString err;
};

CliRun run_cli(const QStringList& args)
{
    QProcess p;
#ifdef STEMDESK_CLI_PATH
    // The arguments go as a list with no shell between, so names with spaces such as "again named"
    // arrive whole. Without the macro nothing is started, waitForStarted() fails and the default
    // result is returned.
    p.start(QStringLiteral(STEMDESK_CLI_PATH), args);
#endif
    CliRun r;
    // A run may take 120000 ms, two minutes. The exit status is asked too, because the exit code
    // means nothing after a crash.
    if (!p.waitForStarted() || !p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exit_code = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

const QString PROGRESS = QStringLiteral(
    "[  5%] Loading stems for repair\u2026\n"
    "[ 25%] Analyzing kick drum envelope\u2026\n"
    "[ 75%] Saving repaired stems\u2026\n"
    "[100%] Ducking fix complete.\n");

// A file that cannot be opened gives an empty array, the same as an empty file. Callers that
// compare two results must therefore rule out empty ones first.
QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// The tests share one temporary folder, so each that writes files works in a subfolder of its own
// and does not depend on the order of the tests.
class TestCliRepair : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    QString path(const QString& name) const { return dir_.filePath(name); }

    // Half a second of stems at `sr` in `folder` under the given names
    // (drums, vocals, bass, melody in that order; empty: left out).
    void make_stems(const QString& folder, const QStringList& names, int sr, int vocals_channels = 2) const
    {
        // Half of the rate is half a second: 22050 frames at 44100 Hz, 24000 at 48000 Hz.
        const auto n = static_cast<std::size_t>(sr / 2);
        // The position in `names` picks the signal, so `names` may hold at most four entries. Only
        // the vocals can have another channel count than two.
        const Signal signals[] = {kick_signal(n, 2, sr, 0.125), sine_signal(n, vocals_channels, sr, 500, 0.4),
                                  sine_signal(n, 2, sr, 100, 0.4), sine_signal(n, 2, sr, 400, 0.4)};
        for (qsizetype i = 0; i < names.size(); ++i) {
            // The extension decides the format, and both formats hold 16 bits, so the 24 bits
            // check_output() asks for cannot come from a copied input. A folder inside a name, as
            // in "sub/lead vocals.flac", must exist already.
            if (!names[i].isEmpty())
                write_sound(folder + QLatin1Char('/') + names[i], signals[i], sr,
                            names[i].endsWith(QStringLiteral(".flac")) ? SoundFileFormat::flac_pcm_16
                                                                      : SoundFileFormat::wav_pcm_16);
        }
    }

    // Results are 24-bit at 48000 Hz whatever the inputs were. A failed QCOMPARE here returns from
    // this helper only: the test is marked as failed, but its caller runs on.
    static void check_output(const QString& file, int channels, std::size_t frames)
    {
        QCOMPARE(wav_bits_per_sample(file), 24);
        const StoredSound s = read_sound(file);
        QCOMPARE(s.sr, 48000);
        QCOMPARE(s.signal.channels, channels);
        QCOMPARE(s.signal.frames(), frames);
    }

private Q_SLOTS:
    void initTestCase()
    {
#ifndef STEMDESK_CLI_PATH
        // A skip in initTestCase() skips every test of the class.
        QSKIP("built without stemdesk-cli");
#endif
        if (!sound_files_supported())
            QSKIP("built without libsndfile");
        QVERIFY(dir_.isValid());
    }

    void folder_mode_classifies_and_converts()
    {
        // Separator-style names at 44.1 kHz; "other" stands in for melody.
        const QString folder = path(QStringLiteral("song"));
        // mkpath() makes the song folder along with "sub". The vocals lie one level down, so the
        // run also shows that subfolders are searched.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
        make_stems(folder,
                   {QStringLiteral("Drums.wav"), QStringLiteral("sub/lead vocals.flac"), QStringLiteral("bass.wav"),
                    QStringLiteral("other.wav")},
                   44100);
        const CliRun r = run_cli({QStringLiteral("repair"), folder});
        // Compared before the exit code, so that a failed run shows the tool's own message in the
        // test log and not just a number.
        QCOMPARE(r.err, QString());
        QCOMPARE(r.exit_code, 0);
        const QString out = folder + QStringLiteral("/repaired/");
        // arg() applies to the literal after the plus sign only and fills all three %1 with the
        // same folder. The drums are needed as input but no file is written for them.
        QCOMPARE(r.out, PROGRESS + QStringLiteral("Wrote %1vocals_repaired.wav\nWrote %1bass_repaired.wav\n"
                                                  "Wrote %1melody_repaired.wav\n")
                                       .arg(out));
        // Half a second at 44.1 kHz: 24001 frames by the HQ converter's
        // length rule, 24000 by the polyphase one.
#ifdef STEMDESK_HAVE_SOXR
        const std::size_t frames = 24001;
#else
        // 22050 frames × 48000 / 44100 is exactly 24000.
        const std::size_t frames = 24000;
#endif
        for (const QString& name : {QStringLiteral("vocals"), QStringLiteral("bass"), QStringLiteral("melody")})
            check_output(out + name + QStringLiteral("_repaired.wav"), 2, frames);
    }

    // A folder with a repair's results and drum details in it: repairing it
    // again reads the separator's four stems only, so every run writes the
    // same bytes as the four originals named one by one.
    void repairing_again_gives_the_same_files()
    {
        const QString folder = path(QStringLiteral("again"));
        QVERIFY(QDir().mkpath(folder));
        make_stems(folder,
                   {QStringLiteral("drums.wav"), QStringLiteral("vocals.wav"), QStringLiteral("bass.wav"),
                    QStringLiteral("other.wav")},
                   44100);
        // Shorter than the stems: taken as the drums, it would cut every output.
        for (const char* detail : {"drums_kick.wav", "drums_snare.wav", "drums_hihat.wav", "drums_percussion.wav"})
            write_sound(folder + QLatin1Char('/') + QLatin1String(detail), kick_signal(9000, 2, 44100, 0.1), 44100);

        const QStringList names = {"vocals_repaired.wav", "bass_repaired.wav", "melody_repaired.wav"};
        // Reads the three results in the fixed order of `names`, so two lists can be compared as a
        // whole. A missing result shows up as an empty array.
        const auto outputs = [&](const QString& out) {
            QList<QByteArray> bytes;
            for (const QString& name : names)
                bytes.append(file_bytes(out + QStringLiteral("/repaired/") + name));
            return bytes;
        };
        QCOMPARE(run_cli({QStringLiteral("repair"), folder}).exit_code, 0);
        const QList<QByteArray> first = outputs(folder);
        // Without this, two runs that wrote nothing would compare equal and the test would pass.
        QVERIFY(!first.contains(QByteArray()));
        // The first run left its results in folder/repaired, inside the folder now searched again.
        // Taking vocals_repaired.wav for the vocals would repair it twice and change the bytes.
        QCOMPARE(run_cli({QStringLiteral("repair"), folder}).exit_code, 0);
        QCOMPARE(outputs(folder), first);

        // A separate output folder, so that the named run cannot be credited with files left there
        // by the folder runs.
        const QString named = path(QStringLiteral("again named"));
        const CliRun r = run_cli({QStringLiteral("repair"), QStringLiteral("--drums"), folder + QStringLiteral("/drums.wav"),
                                  QStringLiteral("--vocals"), folder + QStringLiteral("/vocals.wav"),
                                  QStringLiteral("--bass"), folder + QStringLiteral("/bass.wav"),
                                  QStringLiteral("--melody"), folder + QStringLiteral("/other.wav"),
                                  QStringLiteral("--out"), named});
        QCOMPARE(r.err, QString());
        QCOMPARE(outputs(named), first);
    }

    void named_mode_writes_into_out()
    {
        const QString in = path(QStringLiteral("named"));
        QVERIFY(QDir().mkpath(in));
        // Vocals in mono and already at 48000 Hz, so the 24000 frames expected below are the
        // input's own length.
        make_stems(in, {QStringLiteral("k.wav"), QStringLiteral("v.wav")}, 48000, 1);
        const QString out = path(QStringLiteral("named out"));
        const CliRun r = run_cli({QStringLiteral("repair"), QStringLiteral("--drums"), in + QStringLiteral("/k.wav"),
                                  QStringLiteral("--vocals"), in + QStringLiteral("/v.wav"), QStringLiteral("--out"),
                                  out});
        QCOMPARE(r.err, QString());
        QCOMPARE(r.exit_code, 0);
        const QString vocals = out + QStringLiteral("/repaired/vocals_repaired.wav");
        QCOMPARE(r.out, PROGRESS + QStringLiteral("Wrote %1\n").arg(vocals));
        // Only a stem that was given gets a result: no bass or melody file, and no leftover of any
        // other name.
        QCOMPARE(folder_entries(out + QStringLiteral("/repaired")), QStringList{QStringLiteral("vocals_repaired.wav")});
        // The mono vocals come out as two identical channels.
        check_output(vocals, 2, 24000);
        const StoredSound s = read_sound(vocals);
        // Samples are interleaved, frame i at 2i and 2i + 1. Every 37th frame is compared, 649 of
        // the 24000, which is enough to show a difference between channels without logging
        // thousands of checks.
        for (std::size_t i = 0; i < s.signal.frames(); i += 37)
            QCOMPARE(s.signal.data[2 * i], s.signal.data[2 * i + 1]);
    }

    // The error is a part of the message, not always all of it. The folder row stops after the
    // path because the reason that follows is left open, and the "too short" row names just the
    // words that matter.
    void failures_data()
    {
        QTest::addColumn<QString>("kind");  // what the vocals entry is
        QTest::addColumn<QString>("error");  // %1: the vocals path
        QTest::newRow("missing file") << QStringLiteral("missing")
                                      << QStringLiteral("Ducking fix failed: Cannot read sound file '%1': "
                                                        "No such file or directory");
        QTest::newRow("not audio") << QStringLiteral("text")
                                   << QStringLiteral("Ducking fix failed: Cannot read sound file '%1': "
                                                     "Format not recognised.");
        QTest::newRow("a folder") << QStringLiteral("folder")
                                  << QStringLiteral("Ducking fix failed: Cannot read sound file '%1': ");
        QTest::newRow("too short") << QStringLiteral("short") << QStringLiteral("too short");
        QTest::newRow("no drums") << QStringLiteral("no drums")
                                  << QStringLiteral("Ducking fix failed: Drums stem required");
    }

    // Each failure exits 1 with the message on standard error and leaves
    // the output of an earlier good run as it was.
    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        // The row's name makes a folder per row, such as "fail_not audio", so no row finds the
        // files of another.
        const QString folder = path(QStringLiteral("fail_") + QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/repaired")));
        const QString earlier = folder + QStringLiteral("/repaired/vocals_repaired.wav");
        // Stands for the result of an earlier run, at the very path a successful run would write
        // to.
        write_sound(earlier, sine_signal(100, 2, 48000, 300, 0.1), 48000);
        const QByteArray earlier_bytes = file_bytes(earlier);

        const QString vocals = folder + QStringLiteral("/vocals.wav");
        // The "missing" row matches none of these branches, so no vocals file is created for it.
        if (kind == QStringLiteral("text")) {
            QFile f(vocals);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("these are not samples\n");
        } else if (kind == QStringLiteral("folder")) {
            // A directory that bears the name of a sound file: the path exists but cannot be read
            // as one.
            QVERIFY(QDir().mkpath(vocals));
        } else if (kind == QStringLiteral("short")) {  // 27 frames cannot be band-filtered
            write_sound(vocals, sine_signal(27, 2, 48000, 300, 0.1), 48000);
        } else if (kind == QStringLiteral("no drums")) {
            // The empty first name leaves out the drums; the vocals keep their place as the second
            // entry.
            make_stems(folder, {QString(), QStringLiteral("vocals.wav")}, 48000);
        }
        QStringList args = {QStringLiteral("repair")};
        // The row without drums uses the folder form, where the tool has to notice by itself that
        // no drums were found. The others name both files, and --out is the same folder so that
        // results would land on the earlier file.
        if (kind == QStringLiteral("no drums")) {
            args << folder;
        } else {
            make_stems(folder, {QStringLiteral("drums.wav")}, 48000);
            args << QStringLiteral("--drums") << folder + QStringLiteral("/drums.wav") << QStringLiteral("--vocals")
                 << vocals << QStringLiteral("--out") << folder;
        }
        const CliRun r = run_cli(args);
        QCOMPARE(r.exit_code, 1);
        // arg() on a text without %1 changes nothing but logs a warning, so it is called only
        // where the marker stands.
        const QString expected = error.contains(QStringLiteral("%1")) ? error.arg(vocals) : error;
        // The prefix is asked separately because the "too short" text does not contain it.
        QVERIFY2(r.err.startsWith(QStringLiteral("Ducking fix failed: ")) && r.err.contains(expected),
                 qPrintable(r.err));
        // Progress lines may already have been printed when the repair fails, so only the "Wrote"
        // lines are ruled out.
        QVERIFY(!r.out.contains(QStringLiteral("Wrote")));
        QCOMPARE(file_bytes(earlier), earlier_bytes);
        // The bytes show that the earlier file was not touched; the listing shows that nothing
        // half-written was left beside it.
        QCOMPARE(folder_entries(folder + QStringLiteral("/repaired")), QStringList{QStringLiteral("vocals_repaired.wav")});
    }

    void usage_errors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        // An existing folder, so the rows that use it fail for the reason they name and not
        // because the folder is missing. "d.wav" does not exist, yet exit code 2 is expected: the
        // form of the command is judged before files are read.
        const QString some = dir_.path();
        QTest::newRow("no command") << QStringList{} << QStringLiteral("no command given");
        QTest::newRow("unknown command") << QStringList{QStringLiteral("fix")} << QStringLiteral("unknown command 'fix'");
        QTest::newRow("no folder") << QStringList{QStringLiteral("repair")} << QStringLiteral("needs a FOLDER");
        QTest::newRow("two folders") << QStringList{QStringLiteral("repair"), some, some}
                                     << QStringLiteral("one FOLDER");
        QTest::newRow("not a folder") << QStringList{QStringLiteral("repair"), some + QStringLiteral("/nowhere")}
                                      << QStringLiteral("is not a folder");
        QTest::newRow("drums without out")
            << QStringList{QStringLiteral("repair"), QStringLiteral("--drums"), QStringLiteral("d.wav")}
            << QStringLiteral("--out DIR");
        QTest::newRow("folder and names") << QStringList{QStringLiteral("repair"), some, QStringLiteral("--drums"),
                                                         QStringLiteral("d.wav"), QStringLiteral("--out"), some}
                                          << QStringLiteral("not both");
        QTest::newRow("unknown option") << QStringList{QStringLiteral("repair"), QStringLiteral("--fast"), some}
                                        << QStringLiteral("Unknown option 'fast'");
        QTest::newRow("option without value") << QStringList{QStringLiteral("repair"), QStringLiteral("--out")}
                                              << QStringLiteral("Missing value after '--out'");
    }

    void usage_errors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const CliRun r = run_cli(args);
        // Exit code 2 sets a wrong command line apart from a failed repair, which exits with 1.
        QCOMPARE(r.exit_code, 2);
        QVERIFY2(r.err.startsWith(QStringLiteral("stemdesk-cli: ")) && r.err.contains(message), qPrintable(r.err));
        // Not even a progress line: the run must stop before the repair starts.
        QCOMPARE(r.out, QString());
    }

    void help_explains_both_forms()
    {
        const CliRun r = run_cli({QStringLiteral("--help")});
        QCOMPARE(r.exit_code, 0);
        // Fragments are looked for, not the whole text, so the help may be reworded as long as
        // both forms and the output format stay in it.
        for (const QString& part : {QStringLiteral("repair FOLDER"), QStringLiteral("--drums <FILE>"),
                                    QStringLiteral("--out <DIR>"), QStringLiteral("24-bit WAV")})
            QVERIFY2(r.out.contains(part), qPrintable(part));
    }
};

// Builds a QCoreApplication only, so the test needs no display. The tool runs in a process of its
// own.
QTEST_GUILESS_MAIN(TestCliRepair)
#include "test_cli_repair.moc"
