// The real Demucs command, offline, with small untrained models of its own
// classes (a models folder, Demucs's --repo): stemdesk-cli separate with
// every option row (all stems in each WAV depth, FLAC and MP3; two stems of
// each kind; two shifts; a bag of two models), each giving the folders,
// files and lengths the options ask for; the job's progress over every bar
// of a bag and its shifts, only rising; and the real command's failures,
// provoked for real, each named.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

#include "core/demucs_lookup.h"
#include "core/tools.h"
#include "jobs/separation_worker.h"
#include "core/job_failure.h"
#include "session/separation_options.h"
#include "support/media.h"
#include "support/processes.h"
#include "support/real_demucs.h"
#include "support/scoped_env.h"
#include "support/stem_files.h"
#include "support/test_support.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

constexpr double SONG_S = 4.0;
// Demucs writes its stems at 44.1 kHz and as long as the song.
constexpr double LENGTH_TOLERANCE_S = 0.05;

// The stems of a folder: its sound files but the song kept beside them.
QStringList files_in(const QString& folder)
{
    QStringList stems = QDir(folder).entryList({QStringLiteral("*.wav"), QStringLiteral("*.flac"), QStringLiteral("*.mp3")},
                                               QDir::Files, QDir::Name);
    stems.removeAll(QStringLiteral("mix.flac"));
    return stems;
}

}  // namespace

class TestRealSeparator : public QObject {
    Q_OBJECT

    QTemporaryDir root_;
    QString song_;
    std::unique_ptr<ScopedCapabilities> caps_;
    std::unique_ptr<ScopedEnv> env_;

    QString models() const { return test_models_dir(); }

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString why = missing_real_demucs_reason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        init_tools_for_tests();
        QVERIFY(QDir().mkpath(root_.filePath(QStringLiteral("tmp"))));
        // A song with accents and blanks in its name, as songs are named.
        song_ = root_.filePath(QStringLiteral("Chanson d'\u00e9t\u00e9 - d\u00e9mo.wav"));
        QVERIFY(make_sweep(song_, SONG_S, Sweep{300.0, 400.0}));
    }

    void init()
    {
        caps_ = std::make_unique<ScopedCapabilities>();
        env_ = std::make_unique<ScopedEnv>();
        env_->set("TMPDIR", root_.filePath(QStringLiteral("tmp")));
        use_real_demucs(*env_);
    }

    void cleanup()
    {
        env_.reset();
        caps_.reset();
    }

    void command_line_rows_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("codec");

        const QStringList four = {"bass", "drums", "other", "vocals"};
        QTest::newRow("WAV 16-bit") << "tiny" << QStringList{} << stem_file_names(four, ".wav") << "pcm_s16le";
        QTest::newRow("WAV 24-bit") << "tiny" << QStringList{"--format", "wav24"} << stem_file_names(four, ".wav") << "pcm_s24le";
        QTest::newRow("WAV 32-bit float") << "tiny" << QStringList{"--format", "wav32f"} << stem_file_names(four, ".wav")
                                          << "pcm_f32le";
        QTest::newRow("FLAC") << "tiny" << QStringList{"--format", "flac"} << stem_file_names(four, ".flac") << "flac";
        QTest::newRow("MP3 at 192") << "tiny" << QStringList{"--format", "mp3", "--mp3-bitrate", "192"}
                                    << stem_file_names(four, ".mp3") << "mp3";
        for (const QString& stem : TWO_STEM_CHOICES) {
            QStringList two{stem + QStringLiteral(".wav"), QStringLiteral("no_") + stem + QStringLiteral(".wav")};
            two.sort();
            QTest::addRow("two stems: %s", qPrintable(stem)) << "tiny" << QStringList{"--two-stems", stem} << two
                                                             << "pcm_s16le";
        }
        QTest::newRow("2 shifts") << "tiny" << QStringList{"--shifts", "2"} << stem_file_names(four, ".wav") << "pcm_s16le";
        QTest::newRow("a bag of two models") << "tiny_pair" << QStringList{} << stem_file_names(four, ".wav") << "pcm_s16le";
    }

    // stemdesk-cli separate with the real command: the song's folder holds
    // what the options ask for, as long as the song.
    void command_line_rows()
    {
        QFETCH(QString, model);
        QFETCH(QStringList, options);
        QFETCH(QStringList, files);
        QFETCH(QString, codec);
        const QString out = root_.filePath(QStringLiteral("cli ") + QString::fromLatin1(QTest::currentDataTag()));
        const CliResult r = run_stemdesk_cli(QStringList{"separate", "--repo", models(), "--model", model, "--out", out} +
                                             options + QStringList{song_});
        QVERIFY2(r.exit_code == 0, qPrintable(r.out + r.err));
        const QString song = QStringLiteral("Chanson_d_\u00e9t\u00e9_-_d\u00e9mo");
        const QString stems_dir = QDir(out).filePath(song + QLatin1Char('/') + model + QLatin1Char('/') + song);
        QVERIFY2(r.out.contains(QStringLiteral("-> ") + stems_dir), qPrintable(r.out));
        QCOMPARE(files_in(stems_dir), files);
        // Nothing else was left in the output folder (no staging folder).
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{song});
        for (const QString& file : files) {
            const auto info = probe_media(QDir(stems_dir).filePath(file));
            QVERIFY2(info, qPrintable(file));
            QCOMPARE(info->codec, codec);
            QCOMPARE(info->sample_rate, 44100);
            // An MP3 encoder adds a few milliseconds of its own.
            const double tolerance = codec == QLatin1String("mp3") ? 0.1 : LENGTH_TOLERANCE_S;
            QVERIFY2(qAbs(info->duration_s - SONG_S) < tolerance, qPrintable(QString::number(info->duration_s)));
        }
        // The separation's progress lines only rise.
        static const QRegularExpression line(QStringLiteral("^\\[1/1\\] \\[\\s*(\\d+)%\\] Processing"),
                                             QRegularExpression::MultilineOption);
        int last = 0;
        for (auto it = line.globalMatch(r.out); it.hasNext();) {
            const int pct = it.next().captured(1).toInt();
            QVERIFY2(pct >= last, qPrintable(r.out));
            last = pct;
        }
        QVERIFY2(last >= 90, qPrintable(r.out));
    }

    // Several songs go to one run of the real command, which starts once
    // for them all; each song gets its own folder and its own progress.
    void several_songs_in_one_run()
    {
        const QString second = root_.filePath(QStringLiteral("F\u00fcnf Minuten.wav"));
        QVERIFY(make_sweep(second, 3.0, Sweep{500.0, 300.0}));
        // A demucs first on PATH that counts its runs, then is the real one.
        QTemporaryDir bin;
        const QString runs = bin.filePath(QStringLiteral("runs"));
        write_script(bin.filePath(QStringLiteral("demucs")),
                     QStringLiteral("echo run >> '%1'\nexec '%2' \"$@\"\n")
                         .arg(runs, demucs_in_env(real_demucs_env()))
                         .toUtf8());
        env_->prepend_path(bin.path());
        const QString out = root_.filePath(QStringLiteral("two songs"));
        const CliResult r = run_stemdesk_cli({"separate", "--repo", models(), "--model", "tiny", "--out", out, song_, second});
        QVERIFY2(r.exit_code == 0, qPrintable(r.out + r.err));
        QFile counted(runs);
        QVERIFY(counted.open(QIODevice::ReadOnly));
        QCOMPARE(counted.readAll(), QByteArray("run\n"));
        const QString one = QStringLiteral("Chanson_d_\u00e9t\u00e9_-_d\u00e9mo");
        const QString two = QStringLiteral("F\u00fcnf_Minuten");
        QCOMPARE(files_in(QDir(out).filePath(one + "/tiny/" + one)), (QStringList{"bass.wav", "drums.wav", "other.wav", "vocals.wav"}));
        QCOMPARE(files_in(QDir(out).filePath(two + "/tiny/" + two)), (QStringList{"bass.wav", "drums.wav", "other.wav", "vocals.wav"}));
        QVERIFY2(r.out.contains(QStringLiteral("[1/2] Separating \"")) && r.out.contains(QStringLiteral("[2/2] Separating \"")),
                 qPrintable(r.out));
        QVERIFY2(r.out.contains(QStringLiteral("[2/2] [100%] Extraction complete")), qPrintable(r.out));
        const auto info = probe_media(QDir(out).filePath(two + "/tiny/" + two + "/vocals.wav"));
        QVERIFY(info && qAbs(info->duration_s - 3.0) < LENGTH_TOLERANCE_S);
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), (QStringList{one, two}));
    }

    void progress_over_every_bar_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<int>("shifts");
        QTest::addColumn<int>("bars");
        QTest::newRow("one model, 2 shifts") << "tiny" << 2 << 2;
        QTest::newRow("a bag of two, 2 shifts") << "tiny_pair" << 2 << 4;
    }

    // The job reads the real bars: the bag's size from "Selected model is a
    // bag of N models", one bar per model and shift, the value only rising
    // and the whole run's percentage reaching each bar's share.
    void progress_over_every_bar()
    {
        QFETCH(QString, model);
        QFETCH(int, shifts);
        QFETCH(int, bars);
        QTemporaryDir out;
        SeparationConfig cfg;
        cfg.input_path = song_;
        cfg.model = model;
        cfg.out_dir = out.path();
        cfg.options.models_dir = models();
        cfg.options.shifts = shifts;
        SeparationWorker worker(cfg);
        QSignalSpy progress(&worker, &SeparationWorker::progress);
        QSignalSpy error(&worker, &SeparationWorker::error);
        worker.run();
        QVERIFY2(error.isEmpty(), error.isEmpty() ? "" : qPrintable(error[0][0].toString()));
        static const QRegularExpression whole(QStringLiteral("^Processing\\.\\.\\. (\\d+)%"));
        int last = 0;
        QList<int> said;
        for (const QList<QVariant>& report : progress) {
            QVERIFY(report[0].toInt() >= last);
            last = report[0].toInt();
            if (const auto m = whole.match(report[1].toString()); m.hasMatch())
                said.append(m.captured(1).toInt());
        }
        QCOMPARE(last, 100);
        QVERIFY(std::is_sorted(said.cbegin(), said.cend()));
        for (int bar = 1; bar <= bars; ++bar)
            QVERIFY2(said.contains(100 * bar / bars), qPrintable(QStringLiteral("bar %1 of %2").arg(bar).arg(bars)));
    }

    void failures_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<bool>("models_folder");
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("input");  // "song", "noise"
        QTest::addColumn<QString>("first_line");

        QTest::newRow("unknown model") << "nosuchmodel" << false << "auto" << "song"
                                       << "Demucs does not know the model 'nosuchmodel'.";
        QTest::newRow("a models folder without the model")
            << "nosuchmodel" << true << "auto" << "song" << "The models folder MODELS has no model 'nosuchmodel'.";
        QTest::newRow("weights that cannot be downloaded")
            << "htdemucs" << false << "auto" << "song"
            << "The weights of htdemucs could not be downloaded (Connection refused).";
        QTest::newRow("a GPU where there is none")
            << "tiny" << true << "cuda" << "song"
            << "GPU (CUDA) was chosen, but PyTorch finds no usable NVIDIA graphics card here.";
        QTest::newRow("an unreadable file") << "tiny" << true << "auto" << "noise" << "Demucs could not read INPUT.";
    }

    void failures()
    {
        QFETCH(QString, model);
        QFETCH(bool, models_folder);
        QFETCH(QString, device);
        QFETCH(QString, input);
        QFETCH(QString, first_line);
        QString path = song_;
        if (input == QLatin1String("noise")) {
            path = root_.filePath(QStringLiteral("bruit \u00e9.wav"));
            QFile noise(path);
            QVERIFY(noise.open(QIODevice::WriteOnly));
            noise.write(QByteArray(5000, '\x5a'));
        }
        QTemporaryDir out;
        SeparationConfig cfg;
        cfg.input_path = path;
        cfg.model = model;
        cfg.out_dir = out.filePath(QStringLiteral("Song"));
        if (models_folder)
            cfg.options.models_dir = models();
        cfg.options.device = *device_from_word(device);
        SeparationWorker worker(cfg);
        QSignalSpy error(&worker, &SeparationWorker::error);
        QSignalSpy finished(&worker, &SeparationWorker::finished);
        worker.run();
        if (device == QLatin1String("cuda") && !finished.isEmpty())
            QSKIP("this machine has a CUDA GPU");
        QCOMPARE(error.count(), 1);
        const QString said = error[0][0].toString();
        QString first = said.section(QLatin1Char('\n'), 0, 0).replace(path, QStringLiteral("INPUT"));
        if (models_folder)
            first.replace(models(), QStringLiteral("MODELS"));
        // How a refused connection is worded may differ between Pythons; the
        // headline does not.
        if (first_line.contains(QLatin1String("could not be downloaded")))
            QVERIFY2(first.startsWith(first_line.section(QLatin1Char('('), 0, 0)), qPrintable(said));
        else
            QCOMPARE(first, first_line);
        QVERIFY2(said.contains(QStringLiteral("\n\nDemucs said:\n")), qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("Check PyTorch/CUDA")), qPrintable(said));
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestRealSeparator)
#include "test_real_separator.moc"
