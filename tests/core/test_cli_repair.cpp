// stemdesk-cli run as a real process on real sound files: folder and named
// modes, what it prints, its failures and its usage errors.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

#include "support/duck_fixtures.h"
#include "support/processes.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

const QString PROGRESS = QStringLiteral(
    "[  5%] Loading stems for repair\u2026\n"
    "[ 25%] Analyzing kick drum envelope\u2026\n"
    "[ 75%] Saving repaired stems\u2026\n"
    "[100%] Ducking fix complete.\n");

// Gives an empty array when the file cannot be opened, so a missing file and an empty one look
// alike. Two missing files would compare equal, and callers have to rule that out.
QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

// The tests share one temporary folder, and each that writes files does so in subfolders of its
// own name, so that one test's stems are not picked up by another's run.
class TestCliRepair : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    QString path(const QString& name) const { return dir_.filePath(name); }

    // Half a second of stems at `sr` in `folder` under the given names
    // (drums, vocals, bass, melody in that order; empty: left out).
    void make_stems(const QString& folder, const QStringList& names, int sr, int vocals_channels = 2) const
    {
        // 22050 frames at 44.1 kHz and 24000 at 48 kHz.
        const auto n = static_cast<std::size_t>(sr / 2);
        // The position in names picks the signal, not the name itself, so "k.wav" in first place
        // gets the drums. More than four names would read past this array.
        const Signal signals[] = {kick_signal(n, 2, sr, 0.125), sine_signal(n, vocals_channels, sr, 500, 0.4),
                                  sine_signal(n, 2, sr, 100, 0.4), sine_signal(n, 2, sr, 400, 0.4)};
        // A name may contain a subfolder, which the caller has to create first. An empty name
        // keeps its place, so {"", "vocals.wav"} writes the vocals only.
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (!names[i].isEmpty())
                write_sound(folder + QLatin1Char('/') + names[i], signals[i], sr,
                            names[i].endsWith(QStringLiteral(".flac")) ? SoundFileFormat::flac_pcm_16
                                                                      : SoundFileFormat::wav_pcm_16);
        }
    }

    // A failing QCOMPARE returns only from this helper. The failure is recorded, but the calling
    // test goes on with its next line.
    static void check_output(const QString& file, int channels, std::size_t frames)
    {
        // The result is 24-bit at 48 kHz whatever the input was; the inputs here include 16-bit
        // FLAC, float WAV and stems at 44.1 kHz.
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
        // Without the path there is no program to run. A skip at this point skips the tests that
        // follow as well.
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
        // One stem lies in a subfolder, so the search has to go below the given folder. The
        // capital in "Drums.wav" and the extra word in "lead vocals.flac" test how names are
        // matched.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
        make_stems(folder,
                   {QStringLiteral("Drums.wav"), QStringLiteral("sub/lead vocals.flac"), QStringLiteral("bass.wav"),
                    QStringLiteral("other.wav")},
                   44100);
        const CliResult r = run_stemdesk_cli({QStringLiteral("repair"), folder});
        // Checked before the exit code, so that a failed run shows its message in the test's
        // output and not just a number.
        QCOMPARE(r.err, QString());
        QCOMPARE(r.exit_code, 0);
        const QString out = folder + QStringLiteral("/repaired/");
        // The whole output is compared, which fixes the order vocals, bass, melody. A single arg()
        // call fills every %1 with the output folder. The input called "other" is written as
        // melody.
        QCOMPARE(r.out, PROGRESS + QStringLiteral("Wrote %1vocals_repaired.wav\nWrote %1bass_repaired.wav\n"
                                                  "Wrote %1melody_repaired.wav\n")
                                       .arg(out));
        // Half a second at 44.1 kHz: 24001 frames by the HQ converter's
        // length rule, 24000 by the polyphase one.
#ifdef STEMDESK_HAVE_SOXR
        const std::size_t frames = 24001;
#else
        // Half a second is 22050 frames, and 22050 * 48000 / 44100 is exactly 24000.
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
        // Reads the three results below a given folder in a fixed order, so that two runs can be
        // compared as lists.
        const auto outputs = [&](const QString& out) {
            QList<QByteArray> bytes;
            for (const QString& name : names)
                bytes.append(file_bytes(out + QStringLiteral("/repaired/") + name));
            return bytes;
        };
        QCOMPARE(run_stemdesk_cli({QStringLiteral("repair"), folder}).exit_code, 0);
        const QList<QByteArray> first = outputs(folder);
        // An empty entry would mean that an output is missing, and the comparisons below would
        // then pass on two equally missing files.
        QVERIFY(!first.contains(QByteArray()));
        // Now repaired/ holds vocals_repaired.wav and its siblings inside the searched folder.
        // Taking one of them as a stem would repair it twice and change the bytes.
        QCOMPARE(run_stemdesk_cli({QStringLiteral("repair"), folder}).exit_code, 0);
        QCOMPARE(outputs(folder), first);

        const QString named = path(QStringLiteral("again named"));
        // The reference run: each stem is named, so no file has to be classified. It writes to
        // another folder, which leaves the results of the folder runs alone.
        const CliResult r = run_stemdesk_cli({QStringLiteral("repair"), QStringLiteral("--drums"), folder + QStringLiteral("/drums.wav"),
                                  QStringLiteral("--vocals"), folder + QStringLiteral("/vocals.wav"),
                                  QStringLiteral("--bass"), folder + QStringLiteral("/bass.wav"),
                                  QStringLiteral("--melody"), folder + QStringLiteral("/other.wav"),
                                  QStringLiteral("--out"), named});
        QCOMPARE(r.err, QString());
        // Whole files are compared, headers included, so nothing that differs from run to run,
        // such as a time or the output path, may be written into them.
        QCOMPARE(outputs(named), first);
    }

    void named_mode_writes_into_out()
    {
        const QString in = path(QStringLiteral("named"));
        QVERIFY(QDir().mkpath(in));
        // The names say nothing about the stems, so their roles can come only from the options.
        // With two names given, bass and melody are not written.
        make_stems(in, {QStringLiteral("k.wav"), QStringLiteral("v.wav")}, 48000, 1);
        const QString out = path(QStringLiteral("named out"));
        const CliResult r = run_stemdesk_cli({QStringLiteral("repair"), QStringLiteral("--drums"), in + QStringLiteral("/k.wav"),
                                  QStringLiteral("--vocals"), in + QStringLiteral("/v.wav"), QStringLiteral("--out"),
                                  out});
        QCOMPARE(r.err, QString());
        QCOMPARE(r.exit_code, 0);
        const QString vocals = out + QStringLiteral("/repaired/vocals_repaired.wav");
        // One stem besides the drums gives one "Wrote" line; the drums themselves are only read.
        QCOMPARE(r.out, PROGRESS + QStringLiteral("Wrote %1\n").arg(vocals));
        // The complete list of entries, so an unexpected output or a leftover temporary file would
        // fail the test.
        QCOMPARE(folder_entries(out + QStringLiteral("/repaired")), QStringList{QStringLiteral("vocals_repaired.wav")});
        // The mono vocals come out as two identical channels.
        check_output(vocals, 2, 24000);
        const StoredSound s = read_sound(vocals);
        // Samples are interleaved, so frame i has its left value at 2 * i and its right one at 2 *
        // i + 1. Every 37th frame is enough here and keeps it to 649 comparisons.
        for (std::size_t i = 0; i < s.signal.frames(); i += 37)
            QCOMPARE(s.signal.data[2 * i], s.signal.data[2 * i + 1]);
    }

    // The kind tells failures() what to put at the vocals path and which arguments to use. The
    // last two kinds concern missing stems instead of a bad vocals file.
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
                                  << QStringLiteral("Ducking fix failed: '%1' is not a regular file");
        // Opening a FIFO would wait for a writer for ever.
        QTest::newRow("a FIFO") << QStringLiteral("fifo")
                                << QStringLiteral("Ducking fix failed: '%1' is not a regular file");
        // 27 frames is the longest input that is still refused, so this row sits right on the
        // limit.
        QTest::newRow("too short") << QStringLiteral("short")
                                   << QStringLiteral("Ducking fix failed: %1: too short to filter (27 frames at "
                                                     "48000 Hz; needs more than 27)");
        // Run on a folder, unlike the other rows, which name their files.
        QTest::newRow("no drums") << QStringLiteral("no drums")
                                  << QStringLiteral("Ducking fix failed: Drums stem required");
        QTest::newRow("drums only") << QStringLiteral("drums only")
                                    << QStringLiteral("Ducking fix failed: Nothing to repair: at least one of vocals, "
                                                      "bass, melody or no_drums is needed.");
    }

    // Each failure exits 1 with the message on standard error and leaves
    // the output of an earlier good run as it was.
    void failures()
    {
        QFETCH(QString, kind);
        QFETCH(QString, error);
        // The row's name is part of the folder's name, so each row starts without the files of the
        // one before.
        const QString folder = path(QStringLiteral("fail_") + QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/repaired")));
        const QString earlier = folder + QStringLiteral("/repaired/vocals_repaired.wav");
        // Stands for the result of an earlier run. At 100 frames it differs from anything a
        // half-second repair would write, so overwriting it would show in the bytes.
        write_sound(earlier, sine_signal(100, 2, 48000, 300, 0.1), 48000);
        const QByteArray earlier_bytes = file_bytes(earlier);

        const QString vocals = folder + QStringLiteral("/vocals.wav");
        // The kinds "missing" and "drums only" match no branch, so nothing is created at the
        // vocals path for them.
        if (kind == QStringLiteral("text")) {
            // The file is closed at the end of this block, which puts the text on disk before the
            // command runs.
            QFile f(vocals);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("these are not samples\n");
        } else if (kind == QStringLiteral("folder")) {
            QVERIFY(QDir().mkpath(vocals));
        } else if (kind == QStringLiteral("fifo")) {
            // Not every system can make a FIFO, so the row is skipped there instead of failing.
            if (!make_fifo(vocals))
                QSKIP("no FIFOs on this system");
        } else if (kind == QStringLiteral("short")) {  // 27 frames cannot be band-filtered
            write_sound(vocals, sine_signal(27, 2, 48000, 300, 0.1), 48000);
        } else if (kind == QStringLiteral("no drums")) {
            // The empty first name leaves the drums out while the vocals stay in second place.
            make_stems(folder, {QString(), QStringLiteral("vocals.wav")}, 48000);
        }
        QStringList args = {QStringLiteral("repair")};
        if (kind == QStringLiteral("no drums")) {
            args << folder;
        } else {
            make_stems(folder, {QStringLiteral("drums.wav")}, 48000);
            // --out is the same folder, so a successful run would write exactly to the earlier
            // result's path.
            args << QStringLiteral("--drums") << folder + QStringLiteral("/drums.wav") << QStringLiteral("--out") << folder;
            if (kind != QStringLiteral("drums only"))
                args << QStringLiteral("--vocals") << vocals;
        }
        const CliResult r = run_stemdesk_cli(args);
        QCOMPARE(r.exit_code, 1);
        // Two of the messages have no %1, and calling arg() on those would make Qt print a warning
        // about a missing place marker.
        const QString expected = error.contains(QStringLiteral("%1")) ? error.arg(vocals) : error;
        // Looks for the message inside the output instead of comparing it whole, so text may
        // follow it; the beginning is still fixed.
        QVERIFY2(r.err.startsWith(QStringLiteral("Ducking fix failed: ")) && r.err.contains(expected),
                 qPrintable(r.err));
        QVERIFY(!r.out.contains(QStringLiteral("Wrote")));
        QCOMPARE(file_bytes(earlier), earlier_bytes);
        // Not only has the earlier file kept its bytes, nothing may lie beside it either, such as
        // a partly written file.
        QCOMPARE(folder_entries(folder + QStringLiteral("/repaired")), QStringList{QStringLiteral("vocals_repaired.wav")});
    }

    void non_finite_samples_are_reported()
    {
        const QString in = path(QStringLiteral("nan"));
        QVERIFY(QDir().mkpath(in));
        make_stems(in, {QStringLiteral("drums.wav")}, 48000);
        Signal vocals = sine_signal(24000, 2, 48000, 500, 0.4);
        // 24000 stereo frames make 48000 values, so the indexes run to 47999. The four lie near
        // the start, in the middle and in the last frame, and they are counted as single samples,
        // not as frames.
        for (std::size_t at : {std::size_t(5), std::size_t(999), std::size_t(30001), std::size_t(47998)})
            vocals.data[at] = std::numeric_limits<float>::quiet_NaN();
        // Has to be a float format, since integer samples cannot store a NaN.
        write_sound(in + QStringLiteral("/vocals.wav"), vocals, 48000, SoundFileFormat::wav_float);
        const CliResult r = run_stemdesk_cli({QStringLiteral("repair"), QStringLiteral("--drums"), in + QStringLiteral("/drums.wav"),
                                  QStringLiteral("--vocals"), in + QStringLiteral("/vocals.wav"), QStringLiteral("--out"),
                                  in});
        QCOMPARE(r.err, QString());
        QCOMPARE(r.exit_code, 0);
        // The note belongs to standard output, between the saving step and the 100 % line, and the
        // run still counts as a success.
        QVERIFY2(r.out.contains(QStringLiteral("\nvocals: 4 non-finite samples treated as silence\n[100%]")),
                 qPrintable(r.out));
    }

    // The rows differ in which header field is forged; the sound data itself is the same quarter
    // of a second. The WAV row leaves rate and frames at 0, as only the FLAC forger uses them.
    void lying_headers_data()
    {
        // The vocals hold a quarter of a second at 48 kHz, the drums half.
        QTest::addColumn<QString>("name");     // of the vocals file
        QTest::addColumn<int>("rate");         // forged FLAC sample rate, or 0
        QTest::addColumn<qint64>("frames");    // forged FLAC frame count, or 0
        QTest::addColumn<int>("repaired");     // frames of the result
        // FLAC keeps the number of samples in 36 bits, so this is the largest count a header can
        // state. The shift is done in qint64 because it would overflow an int. The expected 12000
        // frames are what the file really holds.
        QTest::newRow("FLAC claiming 2^36 frames") << QStringLiteral("v.flac") << 48000 << (qint64(1) << 36) - 1 << 12000;
        // Taken at its word, 16 Hz makes these 12000 frames 10 minutes at
        // 48 kHz; only the half second that the drums keep is converted.
        QTest::newRow("FLAC claiming 16 Hz") << QStringLiteral("v.flac") << 16 << qint64(12000) << 24000;
        // The size claimed is that of the data chunk in bytes; the result is still the 12000
        // frames present.
        QTest::newRow("WAV claiming 2 GB of samples") << QStringLiteral("v.wav") << 0 << qint64(0) << 12000;
    }

    // A header that lies about the file's length or rate costs neither
    // memory nor time: the file gives what it holds, cut to the drums.
    void lying_headers()
    {
        QFETCH(QString, name);
        QFETCH(int, rate);
        QFETCH(qint64, frames);
        QFETCH(int, repaired);
        const QString folder = path(QStringLiteral("forged_") + QString::fromLatin1(QTest::currentDataTag()));
        QVERIFY(QDir().mkpath(folder));
        // Half a second of drums, or 24000 frames, is the upper limit for the result. It decides
        // the 16 Hz row, while the other two end earlier with their own 12000 frames.
        make_stems(folder, {QStringLiteral("drums.wav")}, 48000);
        const QString vocals = folder + QLatin1Char('/') + name;
        const bool flac = name.endsWith(QStringLiteral(".flac"));
        write_sound(vocals, sine_signal(12000, 2, 48000, 500, 0.4), 48000,
                    flac ? SoundFileFormat::flac_pcm_16 : SoundFileFormat::wav_pcm_16);
        // Forging comes after writing because it patches the header of a finished file. The check
        // makes sure that the header was really changed; otherwise the test would pass on an
        // honest file.
        QVERIFY(flac ? forge_flac_header(vocals, rate, quint64(frames)) : forge_wav_data_size(vocals, 0x7ffffff0u));

        const CliResult r = run_stemdesk_cli({QStringLiteral("repair"), QStringLiteral("--drums"), folder + QStringLiteral("/drums.wav"),
                                  QStringLiteral("--vocals"), vocals, QStringLiteral("--out"), folder});
        // A false header is not reported as an error or a warning.
        QCOMPARE(r.err, QString());
        QCOMPARE(r.exit_code, 0);
        check_output(folder + QStringLiteral("/repaired/vocals_repaired.wav"), 2, std::size_t(repaired));
#ifdef Q_OS_UNIX
        // The largest of the children so far (all of them small files).
        rusage usage{};
        // Covers the child processes that have ended and been waited for, so runs of earlier tests
        // count as well. A test with a large input placed before this one could push the peak over
        // the limit.
        QCOMPARE(getrusage(RUSAGE_CHILDREN, &usage), 0);
        QVERIFY2(usage.ru_maxrss < 600 * 1024, qPrintable(QString::number(usage.ru_maxrss)));
#endif
    }

    void usage_errors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        // An existing folder, so that rows using it fail for the reason they name and not for a
        // missing folder.
        const QString some = dir_.path();
        QTest::newRow("no command") << QStringList{} << QStringLiteral("no command given");
        QTest::newRow("unknown command") << QStringList{QStringLiteral("fix")} << QStringLiteral("unknown command 'fix'");
        QTest::newRow("no folder") << QStringList{QStringLiteral("repair")} << QStringLiteral("needs a FOLDER");
        QTest::newRow("two folders") << QStringList{QStringLiteral("repair"), some, some}
                                     << QStringLiteral("one FOLDER");
        QTest::newRow("not a folder") << QStringList{QStringLiteral("repair"), some + QStringLiteral("/nowhere")}
                                      << QStringLiteral("is not a folder");
        // d.wav does not exist and need not: the missing --out is reported as a usage error, not
        // as a file that cannot be read.
        QTest::newRow("drums without out")
            << QStringList{QStringLiteral("repair"), QStringLiteral("--drums"), QStringLiteral("d.wav")}
            << QStringLiteral("--out DIR");
        QTest::newRow("folder and names") << QStringList{QStringLiteral("repair"), some, QStringLiteral("--drums"),
                                                         QStringLiteral("d.wav"), QStringLiteral("--out"), some}
                                          << QStringLiteral("not both");
        // This text and the one in the next row are QCommandLineParser's own. It names an unknown
        // option without its dashes but keeps them for a missing value.
        QTest::newRow("unknown option") << QStringList{QStringLiteral("repair"), QStringLiteral("--fast"), some}
                                        << QStringLiteral("Unknown option 'fast'");
        QTest::newRow("option without value") << QStringList{QStringLiteral("repair"), QStringLiteral("--out")}
                                              << QStringLiteral("Missing value after '--out'");
    }

    // Wrong arguments give exit code 2 and the prefix "stemdesk-cli: ", which sets them apart from
    // a failed repair with 1 and "Ducking fix failed: ".
    void usage_errors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const CliResult r = run_stemdesk_cli(args);
        QCOMPARE(r.exit_code, 2);
        QVERIFY2(r.err.startsWith(QStringLiteral("stemdesk-cli: ")) && r.err.contains(message), qPrintable(r.err));
        // Standard output stays empty, not even the first progress line, so the arguments are
        // checked before any work begins.
        QCOMPARE(r.out, QString());
    }

    void help_explains_both_forms()
    {
        // Asking for help needs no command and counts as success, whereas empty arguments are a
        // usage error. The text goes to standard output.
        const CliResult r = run_stemdesk_cli({QStringLiteral("--help")});
        QCOMPARE(r.exit_code, 0);
        // Only a few key pieces are looked for, so the help can be reworded as long as both forms,
        // the output option and the file format stay in it.
        for (const QString& part : {QStringLiteral("repair FOLDER"), QStringLiteral("--drums <FILE>"),
                                    QStringLiteral("--out <DIR>"), QStringLiteral("24-bit WAV")})
            QVERIFY2(r.out.contains(part), qPrintable(part));
    }
};

// The tests only start processes and read files, so a QCoreApplication without a display is
// enough.
QTEST_GUILESS_MAIN(TestCliRepair)
#include "test_cli_repair.moc"
