// The separation job with the stand-in separator, without a window: its
// reports, the stem search, the part of the song it keeps (cut by ffmpeg),
// each kind of output the options ask for (two stems, WAV depths, FLAC,
// MP3), the staging folder that only complete stems leave, a song folder
// that is taken, failures (the separator's own words among them) and stops
// that leave nothing behind, and two runs at once.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QThread>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <thread>

#include "core/tools.h"
#include "jobs/separation_worker.h"
#include "mixer/song_remainder.h"
#include "session/song_record.h"
#include "core/job_failure.h"
#include "core/work_folder.h"
#include "session/separation_options.h"
#include "session/song_rules.h"
#include "separator/demucs_models.h"
#include "session/stem_rules.h"
#include "support/media.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/stem_files.h"
#include "support/test_support.h"

using namespace stemdesk;
using namespace stemdesk::test;

using StemPaths = QMap<QString, QString>;

namespace {

// A sweep that stays within the stand-in's vocals band (a band-pass around
// 2.5 kHz) for a minute: the vocals stem tells where in the song it began.
const Sweep VOCALS_SWEEP{1800.0, 25.0};
// The window, in seconds, that the sweep_position() calls of this file share. Their answers are
// accepted within 0.3 s of the expected place.
constexpr double SWEEP_WINDOW_S = 0.2;

// Everything below `folder`, as paths relative to it.
QStringList tree(const QString& folder)
{
    QStringList out;
    QDir dir(folder);
    // Hidden entries are listed too, so a leftover folder whose name begins with a dot cannot slip
    // past the tests that expect an empty tree. Sorting by name makes the result comparable with a
    // fixed list.
    for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                                    QDir::Name)) {
        // A folder comes right before what it holds: a folder "a" with x.wav in it, next to a file
        // "b", gives a, a/x.wav, b.
        out.append(entry.fileName());
        if (entry.isDir()) {
            // The recursive call returns paths relative to the inner folder, so the folder's name
            // is put in front at each level on the way back.
            for (const QString& below : tree(entry.filePath()))
                out.append(entry.fileName() + QLatin1Char('/') + below);
        }
    }
    return out;
}

}  // namespace

// Each test of a run fills a SeparationConfig and either drives a SeparationWorker, whose signals
// are caught by spies, or calls separate_stems() directly, which returns the result or throws.
// initTestCase() makes the shared songs once. init() and cleanup() run around every test and every
// data row, giving each its own environment. The output goes to a temporary folder of the test's
// own, so the whole tree below it can be compared.
class TestSeparationJob : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void progress_only_rises_data();
    void progress_only_rises();
    void errors_data();
    void errors();
    void separator_errors_data();
    void separator_errors();
    void flac_without_ffmpeg_is_refused_before_the_run();
    void a_models_first_use_shows_its_download();
    void a_hub_model_lands_in_its_folder();
    void find_stems_data();
    void find_stems();
    void each_output_kind_data();
    void each_output_kind();
    void keeps_the_part_asked_for_data();
    void keeps_the_part_asked_for();
    void a_taken_song_folder_is_never_written_over();
    void stems_spread_over_folders_all_arrive_data();
    void stems_spread_over_folders_all_arrive();
    void a_stop_leaves_nothing();
    void a_killed_runs_part_folder_goes_with_the_next_run();
    void a_killed_runs_song_folder_is_proposed_again_data();
    void a_killed_runs_song_folder_is_proposed_again();
    void two_runs_at_once();

private:
    // Needs media_, which initTestCase() sets. errors_data() may use it too, because Qt Test runs
    // initTestCase() before it asks for the data of a test.
    QString source() const { return QDir(media_).filePath(QStringLiteral("my song.wav")); }

    // Declared first and so destroyed last: the environment holders below are gone before the
    // folder that TMPDIR names is removed.
    QTemporaryDir root_;
    QString media_;
    // Path of the one-minute sweep that keeps_the_part_asked_for() and two_runs_at_once() cut
    // their parts from.
    QString sweep_;
    // Kept for the life of the test object, unlike env_, which init() makes anew for each row.
    std::unique_ptr<ScopedEnv> tmpdir_;
    std::unique_ptr<ScopedCapabilities> caps_;
    std::unique_ptr<ScopedEnv> env_;
};

void TestSeparationJob::initTestCase()
{
    init_tools_for_tests();
    // A failure here ends the whole run: Qt Test calls no test function once initTestCase() has
    // failed.
    QVERIFY2(HAS_FFMPEG, "ffmpeg and ffprobe are needed");
    media_ = root_.filePath(QStringLiteral("media"));
    QVERIFY(QDir().mkpath(media_));
    // The folder has to exist before TMPDIR names it. On Unix, QTemporaryDir takes its default
    // place from that variable, so the temporary folders the tests create later lie below root_.
    QVERIFY(QDir().mkpath(root_.filePath(QStringLiteral("tmp"))));
    tmpdir_ = std::make_unique<ScopedEnv>();
    tmpdir_->set("TMPDIR", root_.filePath(QStringLiteral("tmp")));
    // The three seconds are relied on elsewhere: each_output_kind() checks the length of the stems
    // against 3.0, and separator_errors() gives 3.0 as the song's length.
    write_tone_wav(source(), 3.0, 44100);
    // The name has a space and a letter outside ASCII, so the runs that use this file also take
    // such a path through the cutting and the separator.
    sweep_ = QDir(media_).filePath(QStringLiteral("Balade \u00e0 Paris.flac"));
    QVERIFY(make_sweep(sweep_, 60.0, VOCALS_SWEEP));
}

void TestSeparationJob::init()
{
    // New holders for every row, so that what one row sets, such as the delay in
    // a_stop_leaves_nothing(), does not reach the next.
    caps_ = std::make_unique<ScopedCapabilities>();
    env_ = std::make_unique<ScopedEnv>();
    use_standin_command(*env_);
}

void TestSeparationJob::cleanup()
{
    // Released here, in the reverse order of init(), and not left to the next init(): an
    // assignment from make_unique builds the new object before it destroys the old one, so the new
    // holder would start from an environment still changed by the row before.
    env_.reset();
    caps_.reset();
}

void TestSeparationJob::progress_only_rises_data()
{
    // Demucs draws one bar per model of its bag and per shift, each from
    // 0 % to 100 %: the job's bar covers them all, once.
    QTest::addColumn<QString>("model");
    QTest::addColumn<int>("shifts");
    // The number of bars is the size of the model's bag times the shifts: mdx_extra with a bag of
    // 4 and 2 shifts draws 4 * 2 = 8.
    QTest::addColumn<int>("bars");
    QTest::newRow("htdemucs") << "htdemucs" << 1 << 1;
    QTest::newRow("htdemucs, 2 shifts") << "htdemucs" << 2 << 2;
    QTest::newRow("htdemucs_ft, a bag of 4") << "htdemucs_ft" << 1 << 4;
    QTest::newRow("mdx_extra, a bag of 4, 2 shifts") << "mdx_extra" << 2 << 8;
}

void TestSeparationJob::progress_only_rises()
{
    QFETCH(QString, model);
    QFETCH(int, shifts);
    QFETCH(int, bars);
    // The model's first use downloads it first (a cache of this test's own).
    QTemporaryDir caches;
    // Set anew for each row, so a model that an earlier row downloaded is not found here and the
    // download lines appear again.
    env_->set("HF_HUB_CACHE", caches.filePath(QStringLiteral("hub")));
    // A long name makes a line of the separator longer than a report may be.
    const QString long_name = QString(150, QLatin1Char('x')) + QStringLiteral(".wav");
    const QString input = QDir(media_).filePath(long_name);
    // media_ is shared by the rows, so the file the row before wrote under this name is still
    // there.
    QFile::remove(input);
    write_tone_wav(input, 20.0, 44100);
    QTemporaryDir out;
    SeparationConfig cfg;
    cfg.input_path = input;
    cfg.out_dir = out.path();
    cfg.model = model;
    cfg.options.shifts = shifts;
    // An arbitrary mark: the worker must hand it back unchanged in its result, which lets a
    // receiver tell which source the result belongs to.
    cfg.source_nonce = 7;
    SeparationWorker worker(cfg);
    // Both spies must be attached before run(). It does its work before it returns, so signals
    // emitted earlier than the spies would be lost.
    QSignalSpy progress(&worker, &SeparationWorker::progress);
    QSignalSpy finished(&worker, &SeparationWorker::finished);
    worker.run();  // on this thread; its signals arrive directly

    QCOMPARE(finished.count(), 1);
    const auto result = finished[0][0].value<SeparationResult>();
    QCOMPARE(result.source_nonce, 7);
    // No track name is set in the config, so the song's folder takes the input's name without its
    // extension, below a folder named after the model.
    const QString stems_dir = QDir(out.path()).filePath(model + QLatin1Char('/') + QString(150, 'x'));
    QCOMPARE(result.stems_dir, stems_dir);
    QCOMPARE(result.stems.size(), 4);
    for (const char* key : {"drums", "bass", "other", "vocals"})
        QCOMPARE(result.stems.value(QString::fromLatin1(key)),
                 stems_dir + QLatin1Char('/') + QString::fromLatin1(key) + QStringLiteral(".wav"));
    // Only the finished stems and the song's record are left: the staging
    // folder has gone.
    QCOMPARE(tree(out.path()), (QStringList{model, model + "/" + QString(150, 'x'),
                                            model + "/" + QString(150, 'x') + "/bass.wav",
                                            model + "/" + QString(150, 'x') + "/drums.wav",
                                            model + "/" + QString(150, 'x') + "/" + KEPT_SONG_FILE,
                                            model + "/" + QString(150, 'x') + "/other.wav",
                                            model + "/" + QString(150, 'x') + "/" + REMAINDER_LEVEL_FILE,
                                            model + "/" + QString(150, 'x') + "/" + SONG_RECORD_FILE,
                                            model + "/" + QString(150, 'x') + "/vocals.wav"}));

    QCOMPARE(progress.first()[0].toInt(), 3);
    QCOMPARE(progress.first()[1].toString(), QStringLiteral("Preparing Demucs\u2026"));
    QCOMPARE(progress.last()[0].toInt(), 100);
    QCOMPARE(progress.last()[1].toString(), QStringLiteral("Extraction complete"));
    // One report per line; the value never goes back, and the whole run's
    // percentage in the text reaches each bar's share as that bar ends.
    static const QRegularExpression whole(QStringLiteral("^Processing\\.\\.\\. (\\d+)%"));
    int last = 0;
    QList<int> said;
    bool told_time_left = false;
    // The first and last reports are checked above. The ones between must each be a download line
    // or a processing line.
    for (qsizetype i = 1; i + 1 < progress.count(); ++i) {
        const QString text = progress[i][1].toString();
        QVERIFY2(text.startsWith(QStringLiteral("Processing... ")) ||
                     text.startsWith(QStringLiteral("Downloading %1\u2026 ").arg(model)),
                 qPrintable(text));
        // A progress bar redraws its line with carriage returns and terminal escapes, and neither
        // may reach the text shown to the user.
        QVERIFY(!text.contains(QChar(0x1b)) && !text.contains(QLatin1Char('\r')));
        // The song's name alone is longer than 120 characters, so a line that carried it has to be
        // shortened to pass.
        QVERIFY(text.size() <= 120);
        // Equal values are allowed: the bar may stand still, as it does during a download, but
        // must not fall.
        QVERIFY2(progress[i][0].toInt() >= last, qPrintable(QStringLiteral("%1 after %2").arg(progress[i][0].toInt()).arg(last)));
        last = progress[i][0].toInt();
        // Download lines do not match the pattern, so their percentages stay out of the list of
        // the whole run's percentages.
        if (const auto m = whole.match(text); m.hasMatch())
            said.append(m.captured(1).toInt());
        told_time_left = told_time_left || text.contains(QStringLiteral(" left"));
    }
    // The reports before the last stop at 99. The value 100 comes with "Extraction complete", once
    // the result is in place.
    QCOMPARE(last, 99);
    QVERIFY(told_time_left);
    // Integer division gives the whole run's percentage at the end of each bar but the last: 25,
    // 50 and 75 for 4 bars, and 12, 25, 37, 50, 62, 75 and 87 for 8. With a single bar the loop
    // checks nothing.
    for (int bar = 1; bar < bars; ++bar)
        QVERIFY2(said.contains(100 * bar / bars), qPrintable(QStringLiteral("%1 of %2 bars").arg(bar).arg(bars)));
    // Checked apart from the bar's value, since the percentage in the text is a number of its own.
    // Repeats are fine, a step back is not.
    QVERIFY(std::is_sorted(said.cbegin(), said.cend()));
}

void TestSeparationJob::errors_data()
{
    QTest::addColumn<bool>("demucs");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("input");
    // The complete text, with DEMUCS, STAGING and INPUT standing where errors() takes out paths
    // that differ from run to run.
    QTest::addColumn<QString>("message");
    QTest::newRow("flag off") << false << "htdemucs" << source() << "Demucs missing...";
    // The input of this row is good, so the refusal can come from the name alone. A name starting
    // with a dash could be read as an option on the separator's command line.
    QTest::newRow("a model that looks like an option")
        << true << "--help" << source()
        << "'--help' is not a model name. A model name is made of letters, digits, _, - and ., and does not start "
           "with - or . (a model on the Hugging Face hub: hf://namespace/name)";
    QTest::newRow("an unknown model: named, with the separator's own words")
        << true << "nosuchmodel" << source()
        << "Demucs does not know the model 'nosuchmodel'.\nChoose one of the models offered (htdemucs is the "
           "default) or check the name; a model of your own needs its models folder.\nCommand: DEMUCS -n nosuchmodel "
           "-o STAGING INPUT\n\nDemucs said:\nnosuchmodel is neither a single pre-trained model or a bag of models.";
    QTest::newRow("a missing input: the separator writes nothing and says so")
        << true << "htdemucs" << root_.filePath(QStringLiteral("absent.wav"))
        << "Demucs did not find the file to separate (INPUT).\nLoad the song again.\nCommand: DEMUCS -n htdemucs -o "
           "STAGING INPUT\n\nDemucs said:\nSelected model is a bag of 1 models. You will see that many progress bars "
           "per track.\nSeparated tracks will be stored in STAGING/htdemucs\nFile INPUT does not exist. If the path "
           "contains spaces, please try again after surrounding the entire path with quotes \"\".";
}

void TestSeparationJob::errors()
{
    QFETCH(bool, demucs);
    QFETCH(QString, model);
    QFETCH(QString, input);
    QFETCH(QString, message);
    HAS_DEMUCS = demucs;
    QTemporaryDir home;
    // Neither "recordings" nor "New Song" exists yet. Whatever folders a run makes on the way have
    // to be gone again when the tree is compared at the end.
    const QString out = home.filePath(QStringLiteral("recordings/New Song"));
    SeparationConfig cfg;
    cfg.input_path = input;
    cfg.model = model;
    cfg.out_dir = out;
    cfg.source_nonce = 4;
    SeparationWorker worker(cfg);
    QSignalSpy error(&worker, &SeparationWorker::error);
    QSignalSpy finished(&worker, &SeparationWorker::finished);
    worker.run();
    QCOMPARE(finished.count(), 0);
    QCOMPARE(error.count(), 1);
    const QString said = error[0][0].toString();
    // The staging folder's name is the prefix, a process number, a dash and six word characters,
    // for example 4711-a1B2c3 after the prefix. The path is escaped because it may hold characters
    // that mean something in a pattern.
    const QRegularExpression staging(QRegularExpression::escape(out + QLatin1Char('/') + PARTIAL_FOLDER_PREFIX) +
                                            QStringLiteral("\\d+-\\w{6}"));
    // replace() changes the string it is called on, so it works on a copy of the constant text.
    QCOMPARE(QString(said)
                 .replace(staging, QStringLiteral("STAGING"))
                 .replace(input, QStringLiteral("INPUT"))
                 .replace(QDir(standin_bin_dir()).filePath(QStringLiteral("demucs")), QStringLiteral("DEMUCS")),
             message);
    // The nonce comes back with an error as well as with a result.
    QCOMPARE(error[0][1].toInt(), 4);
    // A failed run leaves no partial stems and none of the folders it made.
    QCOMPARE(tree(home.path()), QStringList());
}

void TestSeparationJob::separator_errors_data()
{
    // Each failure is named by what happened, says what to do, and ends with
    // what the separator said last.
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("device");      // "auto", "cpu", "cuda"
    QTest::addColumn<QString>("format");      // the command line's word
    QTest::addColumn<QString>("models_dir");  // "", "missing", "mine"
    QTest::addColumn<QString>("environment"); // NAME=VALUE for the separator, or a fake: "older", "killed", "odd"
    QTest::addColumn<QString>("first_line");
    QTest::addColumn<QString>("advice");
    QTest::addColumn<bool>("ran");            // whether the separator was started at all

    QTest::newRow("a GPU where PyTorch finds no driver")
        << "htdemucs" << "cuda" << "wav" << "" << ""
        << "GPU (CUDA) was chosen, but PyTorch finds no usable NVIDIA graphics card here."
        << "Choose Device: Auto or CPU" << true;
    QTest::newRow("weights that cannot be downloaded")
        << "htdemucs_ft" << "auto" << "wav" << "" << "STEMDESK_STANDIN_OFFLINE=1"
        << "The weights of htdemucs_ft could not be downloaded (Name or service not known)."
        << "Check the network connection" << true;
    QTest::newRow("diffq missing for a quantized model")
        << "mdx_q" << "auto" << "wav" << "" << "STEMDESK_STANDIN_NO_DIFFQ=1"
        << "mdx_q is a quantized model and needs the diffq package, which Demucs's environment does not have."
        << "-m pip install diffq" << true;
    // The folder is found missing before anything is started, so this row expects no trace of the
    // separator.
    QTest::newRow("a models folder that has gone")
        << "mine" << "auto" << "wav" << "missing" << ""
        << "The models folder MODELS does not exist or is not a folder." << "Choose the folder" << false;
    // The folder exists here, so the separator is started and fails. The advice names "mine",
    // which comes from the weights file mine-0123abcd.th that separator_errors() creates.
    QTest::newRow("a model the models folder does not have")
        << "theirs" << "auto" << "wav" << "mine" << ""
        << "The models folder MODELS has no model 'theirs'." << "It holds: mine." << true;
    QTest::newRow("an unreadable song")
        << "htdemucs" << "auto" << "wav" << "" << "unreadable"
        << "Demucs could not read INPUT." << "converting it to WAV first" << true;
    // The 0:03 comes from the length of 3.0 seconds in the config, and the name from the input
    // file.
    QTest::newRow("killed by the system")
        << "htdemucs" << "auto" << "wav" << "" << "killed"
        << "Demucs was killed by the system, most likely because memory ran out separating 0:03 of my song.wav with "
           "htdemucs."
        << "Try a shorter part of the song" << true;
    // FLAC is chosen so that the command carries an option the "older" script does not know. With
    // plain WAV there would be nothing for its parser to refuse.
    QTest::newRow("an option the separator does not know")
        << "htdemucs" << "auto" << "flac" << "" << "older" << "Demucs refused its command line."
        << "older than 4.0" << true;
    // A good exit code is not enough: the files themselves are looked at, and every stem that is
    // wrong is named.
    QTest::newRow("stems written empty, and the run ended well")
        << "htdemucs" << "auto" << "wav" << "" << "STEMDESK_STANDIN_BROKEN=empty"
        << "Demucs ended without a whole separation of my song.wav: bass.wav is empty; drums.wav is empty; other.wav is "
           "empty; vocals.wav is empty."
        << "Nothing of it was kept" << true;
    QTest::newRow("one stem of four, and the run ended well")
        << "htdemucs" << "auto" << "wav" << "" << "STEMDESK_STANDIN_BROKEN=one"
        << "Demucs ended without a whole separation of my song.wav: bass is missing; other is missing; vocals is "
           "missing."
        << "Nothing of it was kept" << true;
    // Exit code 3 with an unfamiliar line matches none of the causes above, so the message falls
    // back to the code and general advice.
    QTest::newRow("nothing known: the generic words")
        << "htdemucs" << "auto" << "wav" << "" << "odd" << "Demucs exited with code 3."
        << "Check PyTorch/CUDA setup & memory." << true;
}

void TestSeparationJob::separator_errors()
{
    QFETCH(QString, model);
    QFETCH(QString, device);
    QFETCH(QString, format);
    QFETCH(QString, models_dir);
    QFETCH(QString, environment);
    QFETCH(QString, first_line);
    QFETCH(QString, advice);
    QFETCH(bool, ran);
    QTemporaryDir bin;
    QTemporaryDir caches;
    env_->set("HF_HUB_CACHE", caches.filePath(QStringLiteral("hub")));
    // Written by the separator as soon as it starts. Whether the file exists at the end tells
    // whether it was started at all.
    const QString args_file = caches.filePath(QStringLiteral("args"));
    env_->set("STEMDESK_STANDIN_ARGS", args_file);
    QString input = source();
    // The text is split at its first equals sign: the name is the part before it, and the value is
    // everything after it, further equals signs included.
    if (environment.contains(QLatin1Char('='))) {
        env_->set(environment.section(QLatin1Char('='), 0, 0).toLatin1().constData(),
                  environment.section(QLatin1Char('='), 1));
    } else if (environment == QLatin1String("older")) {
        // The script notes its arguments before it hands over to Python, so the run is on record
        // even though the parser refuses it. The parser knows -n, -o and the tracks, and argparse
        // ends with an error on anything else. With exec, Python's exit code is the script's own.
        write_script(bin.filePath(QStringLiteral("demucs")),
                     "echo \"$@\" > \"$STEMDESK_STANDIN_ARGS\"\n"
                     "exec python3 -c 'import argparse, sys\n"
                     "p = argparse.ArgumentParser(prog=\"demucs\")\n"
                     "p.add_argument(\"-n\"); p.add_argument(\"-o\"); p.add_argument(\"tracks\", nargs=\"+\")\n"
                     "p.parse_args()' \"$@\"\n");
        env_->prepend_path(bin.path());
    } else if (environment == QLatin1String("killed")) {
        // The shell kills itself, so the process ends by a signal and not with an exit code, as it
        // does when the system kills it for lack of memory.
        write_script(bin.filePath(QStringLiteral("demucs")),
                     "echo \"$@\" > \"$STEMDESK_STANDIN_ARGS\"\necho 'Separating track'\nkill -KILL $$\n");
        env_->prepend_path(bin.path());
    } else if (environment == QLatin1String("odd")) {
        write_script(bin.filePath(QStringLiteral("demucs")),
                     "echo \"$@\" > \"$STEMDESK_STANDIN_ARGS\"\necho 'something else went wrong' >&2\nexit 3\n");
        env_->prepend_path(bin.path());
    } else if (environment == QLatin1String("unreadable")) {
        // The file has a WAV name but no WAV header, so it exists and can be opened, yet cannot be
        // decoded.
        input = root_.filePath(QStringLiteral("noise.wav"));
        QFile noise(input);
        QVERIFY(noise.open(QIODevice::WriteOnly));
        noise.write(QByteArray(5000, '\x5a'));
    }
    QTemporaryDir out;
    SeparationConfig cfg;
    cfg.input_path = input;
    cfg.model = model;
    cfg.length_s = 3.0;
    cfg.out_dir = out.filePath(QStringLiteral("Song"));
    // Both conversions are dereferenced without a check, so the words in the rows must be ones
    // these functions know.
    cfg.options.device = *device_from_word(device);
    cfg.options.format = *format_from_word(format);
    QString models;
    if (!models_dir.isEmpty()) {
        models = caches.filePath(QStringLiteral("models"));
        // For "missing" the path is set but nothing is created there. For "mine" an empty file is
        // enough, because the row asks for another model and these weights are never loaded.
        if (models_dir == QLatin1String("mine")) {
            QVERIFY(QDir().mkpath(models));
            QFile th(QDir(models).filePath(QStringLiteral("mine-0123abcd.th")));
            QVERIFY(th.open(QIODevice::WriteOnly));
        }
        cfg.options.models_dir = models;
    }
    SeparationWorker worker(cfg);
    QSignalSpy error(&worker, &SeparationWorker::error);
    worker.run();
    QCOMPARE(error.count(), 1);
    const QString said = error[0][0].toString();
    // The first line is compared in full, and the rest of the message need only contain the
    // advice.
    QString first = said.section(QLatin1Char('\n'), 0, 0).replace(input, QStringLiteral("INPUT"));
    if (!models.isEmpty())
        first.replace(models, QStringLiteral("MODELS"));
    QCOMPARE(first, first_line);
    QVERIFY2(said.contains(advice), qPrintable(said));
    QCOMPARE(QFileInfo::exists(args_file), ran);
    // A separator that was never started has no words to quote, and the killed one is not held to
    // this either.
    if (ran && environment != QLatin1String("killed"))
        QVERIFY2(said.contains(QStringLiteral("\n\nDemucs said:\n")), qPrintable(said));
    QCOMPARE(tree(out.path()), QStringList());
}

void TestSeparationJob::flac_without_ffmpeg_is_refused_before_the_run()
{
    // Demucs writes FLAC through the ffmpeg on PATH, and finds out there is
    // none only once the whole song is separated.
    QTemporaryDir bin;
    const QString args_file = bin.filePath(QStringLiteral("args"));
    env_->set("STEMDESK_STANDIN_ARGS", args_file);
    QTemporaryDir tools;
    // Both programs have to be looked up before PATH is replaced, since findExecutable() searches
    // that same PATH.
    QFile::link(QStandardPaths::findExecutable(QStringLiteral("python3")), tools.filePath(QStringLiteral("python3")));
    QFile::link(QStandardPaths::findExecutable(QStringLiteral("ffprobe")), tools.filePath(QStringLiteral("ffprobe")));
    env_->set("PATH", standin_bin_dir() + QDir::listSeparator() + tools.path());
    QTemporaryDir out;
    SeparationConfig cfg;
    cfg.input_path = source();
    cfg.out_dir = out.filePath(QStringLiteral("Song"));
    cfg.options.format = StemFormat::flac;
    SeparationWorker worker(cfg);
    QSignalSpy error(&worker, &SeparationWorker::error);
    worker.run();
    QCOMPARE(error.count(), 1);
    QCOMPARE(error[0][0].toString().section(QLatin1Char('\n'), 0, 0),
             QStringLiteral("Demucs needs ffmpeg to write FLAC, and there is none on PATH."));
    QVERIFY(!QFileInfo::exists(args_file));
    QCOMPARE(tree(out.path()), QStringList());
}

// A model's first use downloads it: the bar says so with the download's
// own percentage and does not move until the separation does; the next
// use downloads nothing.
void TestSeparationJob::a_models_first_use_shows_its_download()
{
    QTemporaryDir caches;
    env_->set("HF_HUB_CACHE", caches.filePath(QStringLiteral("hub")));
    QVERIFY(!model_downloaded(QStringLiteral("htdemucs_ft")));
    // Both passes share the cache but not the output folder: the second finds the model that the
    // first one downloaded.
    for (const bool first : {true, false}) {
        QTemporaryDir out;
        SeparationConfig cfg;
        cfg.input_path = source();
        cfg.model = QStringLiteral("htdemucs_ft");
        cfg.out_dir = out.path();
        SeparationWorker worker(cfg);
        QSignalSpy progress(&worker, &SeparationWorker::progress);
        worker.run();
        qsizetype downloads = 0;
        // Index of the first report of the separation, or -1 as long as there was none. A download
        // line seen after it was set fails the test.
        qsizetype separating = -1;
        for (qsizetype i = 0; i < progress.count(); ++i) {
            const QString text = progress[i][1].toString();
            if (text.startsWith(QStringLiteral("Downloading htdemucs_ft\u2026 "))) {
                ++downloads;
                QVERIFY2(separating < 0, "a download after the separation began");
                // The bar waits at 5 for the whole download; the download's own percentage is in
                // the text.
                QCOMPARE(progress[i][0].toInt(), 5);
            }
            if (separating < 0 && text.startsWith(QStringLiteral("Processing... 0%")))
                separating = i;
        }
        // Strictly above zero, which rules out both -1, for a separation never reported, and 0,
        // which would leave no report before it.
        QVERIFY(separating > 0);
        if (first)
            QVERIFY2(downloads >= 3, qPrintable(QString::number(downloads)));  // the yaml, then each model
        else
            QCOMPARE(downloads, 0);
        QCOMPARE(progress.last()[1].toString(), QStringLiteral("Extraction complete"));
    }
    QVERIFY(model_downloaded(QStringLiteral("htdemucs_ft")));
}

void TestSeparationJob::a_hub_model_lands_in_its_folder()
{
    QTemporaryDir caches;
    env_->set("HF_HUB_CACHE", caches.filePath(QStringLiteral("hub")));
    QTemporaryDir out;
    SeparationConfig cfg;
    cfg.input_path = source();
    cfg.model = QStringLiteral("hf://someone/htdemucs");
    cfg.out_dir = out.path();
    const SeparationResult got = separate_stems(cfg);
    // The slash between namespace and name becomes an underscore, so the model gives one folder
    // and not two nested ones.
    QCOMPARE(got.stems_dir, out.filePath(QStringLiteral("someone_htdemucs/my song")));
    QCOMPARE(got.stems.size(), 4);
    QVERIFY(model_downloaded(cfg.model));
}

void TestSeparationJob::each_output_kind_data()
{
    QTest::addColumn<QString>("two_stems");
    QTest::addColumn<QString>("format");   // the command line's word
    // 0 leaves the default bitrate in place, and each_output_kind() then skips the bitrate check.
    QTest::addColumn<int>("bitrate");      // MP3 only
    // The names must be in sorted order, because they are compared with a sorted listing and
    // sorted keys: bass.wav comes before no_bass.wav, but no_other.wav before other.wav.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("codec");

    const QStringList four = {"bass", "drums", "other", "vocals"};
    QTest::newRow("WAV 16-bit") << "" << "wav" << 0 << stem_file_names(four, ".wav") << "pcm_s16le";
    QTest::newRow("WAV 24-bit") << "" << "wav24" << 0 << stem_file_names(four, ".wav") << "pcm_s24le";
    QTest::newRow("WAV 32-bit float") << "" << "wav32f" << 0 << stem_file_names(four, ".wav") << "pcm_f32le";
    QTest::newRow("FLAC") << "" << "flac" << 0 << stem_file_names(four, ".flac") << "flac";
    QTest::newRow("MP3 at 128") << "" << "mp3" << 128 << stem_file_names(four, ".mp3") << "mp3";
    QTest::newRow("vocals and no vocals, MP3 at 320") << "vocals" << "mp3" << 320
                                                      << QStringList{"no_vocals.mp3", "vocals.mp3"} << "mp3";
    QTest::newRow("drums and no drums, FLAC") << "drums" << "flac" << 0 << QStringList{"drums.flac", "no_drums.flac"}
                                              << "flac";
    QTest::newRow("bass and no bass") << "bass" << "wav" << 0 << QStringList{"bass.wav", "no_bass.wav"} << "pcm_s16le";
    QTest::newRow("other and no other") << "other" << "wav24" << 0 << QStringList{"no_other.wav", "other.wav"}
                                        << "pcm_s24le";
}

// What the options ask for is what lands in the song's folder, and the
// job finds it: the separator's own names and extensions.
void TestSeparationJob::each_output_kind()
{
    QFETCH(QString, two_stems);
    QFETCH(QString, format);
    QFETCH(int, bitrate);
    QFETCH(QStringList, files);
    QFETCH(QString, codec);
    QTemporaryDir out;
    SeparationConfig cfg;
    cfg.input_path = source();
    cfg.out_dir = out.path();
    cfg.options.two_stems = two_stems;
    cfg.options.format = *format_from_word(format);
    if (bitrate > 0)
        cfg.options.mp3_bitrate_kbps = bitrate;
    const SeparationResult got = separate_stems(cfg);

    QCOMPARE(got.stems_dir, out.filePath(QStringLiteral("htdemucs/my song")));
    // Besides the stems the job leaves three files of its own. The listing has to match exactly,
    // so a stray file fails the test as surely as a missing stem.
    QStringList with_record = files + QStringList{SONG_RECORD_FILE, KEPT_SONG_FILE, REMAINDER_LEVEL_FILE};
    with_record.sort();
    QCOMPARE(QDir(got.stems_dir).entryList(QDir::Files, QDir::Name), with_record);
    QStringList keys = got.stems.keys();
    keys.sort();
    QStringList bases;
    // The key of a stem is its file name up to the first dot: no_vocals.mp3 is found as
    // "no_vocals".
    for (const QString& file : files)
        bases.append(file.section(QLatin1Char('.'), 0, 0));
    QCOMPARE(keys, bases);
    for (const QString& file : files) {
        const QString path = QDir(got.stems_dir).filePath(file);
        const auto info = probe_media(path);
        QVERIFY2(info, qPrintable(path));
        QCOMPARE(info->codec, codec);
        // The tolerance leaves room for codecs such as MP3, which work in whole frames and can pad
        // the ends.
        QVERIFY2(qAbs(info->duration_s - 3.0) < 0.1, qPrintable(QString::number(info->duration_s)));
        if (bitrate > 0) {
            // Bytes to kilobits per second: at 128 kbit/s, 3 seconds take about 48000 bytes, and
            // 48000 * 8 / 1000 / 3 = 128. A tenth either way is accepted, here 12.8, for tags and
            // padding.
            const double kbps = static_cast<double>(QFileInfo(path).size()) * 8.0 / 1000.0 / info->duration_s;
            QVERIFY2(qAbs(kbps - bitrate) < bitrate * 0.1, qPrintable(QString::number(kbps)));
        }
    }
}

void TestSeparationJob::find_stems_data()
{
    QTest::addColumn<QStringList>("files");  // below the output root
    QTest::addColumn<StemPaths>("found");

    // Once the model's folder exists, stems elsewhere below the root are not taken, so drums.wav
    // is missing from the result.
    QTest::newRow("only the model folder when it exists")
        << QStringList{"htdemucs/a/vocals.wav", "elsewhere/drums.wav"}
        << StemPaths{{"vocals", "htdemucs/a/vocals.wav"}};
    // Without a model folder the search covers the whole root. The key is in lower case while the
    // path keeps its spelling, the extension may be in capitals, and .txt and .ogg files are
    // passed over.
    QTest::newRow("the whole root without a model folder")
        << QStringList{"x/Drums.WAV", "y/z/bass.flac", "y/readme.txt", "y/take.mp3", "y/take.ogg"}
        << StemPaths{{"drums", "x/Drums.WAV"}, {"bass", "y/z/bass.flac"}, {"take", "y/take.mp3"}};
    // "my song" is the name of the input file. With its folder there, the stems of another song
    // under the same model are left alone.
    QTest::newRow("this song's folder when it exists")
        << QStringList{"htdemucs/another song/vocals.wav", "htdemucs/my song/vocals.wav", "htdemucs/my song/x.wav"}
        << StemPaths{{"vocals", "htdemucs/my song/vocals.wav"}, {"x", "htdemucs/my song/x.wav"}};
    // Two files give the key "vocals" here. The one directly in the folder wins over the one a
    // level deeper.
    QTest::newRow("a folder's own files come first")
        << QStringList{"htdemucs/song/vocals.wav", "htdemucs/vocals.wav"}
        << StemPaths{{"vocals", "htdemucs/vocals.wav"}};
}

void TestSeparationJob::find_stems()
{
    QFETCH(QStringList, files);
    // QFETCH is a macro, so the map type needs an alias: the comma between its template arguments
    // would be taken for one between macro arguments.
    QFETCH(StemPaths, found);
    QTemporaryDir out;
    for (const QString& file : files) {
        QVERIFY(QDir(out.path()).mkpath(QFileInfo(file).path()));
        // Every file gets WAV content whatever its name says, so the search is tested by names and
        // places and not by content.
        write_tone_wav(out.filePath(file), 0.01);
    }
    // The model stays at its default, which the rows count on being htdemucs.
    SeparationConfig cfg;
    cfg.input_path = source();
    cfg.out_dir = out.path();
    StemPaths got;
    // The qualified name is needed because the test slot of the same name hides the free function
    // inside the class. The paths are made relative so that the rows need not know the temporary
    // folder.
    for (const auto& [key, path] : stemdesk::find_stems(out.path(), cfg))
        got.insert(key, QDir(out.path()).relativeFilePath(path));
    QCOMPARE(got, found);
}

void TestSeparationJob::keeps_the_part_asked_for_data()
{
    QTest::addColumn<double>("start");  // -1: no cut
    QTest::addColumn<double>("end");
    QTest::addColumn<double>("seconds");

    QTest::newRow("all of it") << -1.0 << 0.0 << 60.0;
    QTest::newRow("0:15-0:25") << 15.0 << 25.0 << 10.0;
    QTest::newRow("the last seconds") << 52.5 << 60.0 << 7.5;
}

void TestSeparationJob::keeps_the_part_asked_for()
{
    QFETCH(double, start);
    QFETCH(double, end);
    QFETCH(double, seconds);
    QTemporaryDir out;
    SeparationConfig cfg;
    cfg.input_path = sweep_;
    cfg.out_dir = out.path();
    // A track name set in the config replaces the input's own name for the song's folder, as the
    // path of the vocals shows below.
    cfg.track_name = QStringLiteral("Balade_\u00e0_Paris");
    if (start >= 0)
        cfg.cut = KeptPart{start, end, false};
    // As the plan says for a link fetched from 1:00 on.
    cfg.song_start_s = 60.0 + std::max(0.0, start);
    cfg.source_link = QStringLiteral("https://example.org/balade");
    cfg.source_name = QStringLiteral("Balade à Paris");
    cfg.length_s = seconds;
    const SeparationResult got = separate_stems(cfg);
    QCOMPARE(got.song_start_s, cfg.song_start_s);
    // The song's record says where the stems start in the song and how
    // they were made.
    const std::optional<SongRecord> record = read_song_record(got.stems_dir);
    // Has to stop the test if there is no record, since the lines below dereference it.
    QVERIFY(record);
    QCOMPARE(record->start_s, cfg.song_start_s);
    QCOMPARE(record->length_s, std::optional<double>(seconds));
    QCOMPARE(record->source_name, cfg.source_name);
    QCOMPARE(record->source_link, cfg.source_link);
    QCOMPARE(record->model, cfg.model);
    QCOMPARE(record->options, cfg.options);
    QCOMPARE(record->made_by, stemdesk_made_by());
    QVERIFY(record->made.isValid());
    const QString vocals = got.stems.value(QStringLiteral("vocals"));
    QCOMPARE(vocals, out.filePath(QStringLiteral("htdemucs/Balade_\u00e0_Paris/vocals.wav")));
    const auto info = probe_media(vocals);
    QVERIFY(info);
    QVERIFY2(qAbs(info->duration_s - seconds) < 0.05, qPrintable(QString::number(info->duration_s)));
    const auto at = sweep_position(vocals, VOCALS_SWEEP, SWEEP_WINDOW_S);
    QVERIFY(at);
    // A right length does not prove that the right part was kept, so the sweep is asked where the
    // vocals begin. The place is counted in the input file, without the 60 seconds before it: 15
    // for the second row, not 75.
    QVERIFY2(qAbs(*at - std::max(0.0, start)) < 0.3, qPrintable(QString::number(*at)));
}

// A separator that writes each stem into a folder of its own used to
// leave all but the first folder's stems behind in the staging folder.
void TestSeparationJob::stems_spread_over_folders_all_arrive_data()
{
    QTest::addColumn<QString>("layout");
    // Here the files of all the stems have the same name, such as vocals/my song.wav and drums/my
    // song.wav, so a stem can be told only by its folder.
    QTest::newRow("a folder per stem, named after the song") << "{stem}/{track}.{ext}";
    QTest::newRow("a folder per stem, in the song's") << "{track}/{stem}/{stem}.{ext}";
}

void TestSeparationJob::stems_spread_over_folders_all_arrive()
{
    QFETCH(QString, layout);
    env_->set("STEMDESK_STANDIN_FILENAME", layout);
    QTemporaryDir out;
    SeparationConfig cfg;
    cfg.input_path = source();
    cfg.out_dir = out.path();
    const SeparationResult got = separate_stems(cfg);
    const QString song = out.filePath(QStringLiteral("htdemucs/my song"));
    QCOMPARE(got.stems_dir, song);
    QCOMPARE(got.stems.size(), qsizetype(4));
    for (const QString& stem : QStringList{"vocals", "drums", "bass", "other"}) {
        // Whatever layout the separator used, the stems end up side by side in the song's folder
        // under their plain names.
        QCOMPARE(got.stems.value(stem), QDir(song).filePath(stem + QStringLiteral(".wav")));
        // Catches a file that arrived under the right name but without its audio.
        QVERIFY(QFileInfo(got.stems.value(stem)).size() > 1000);
    }
    // Nothing left in a staging folder.
    QCOMPARE(QDir(out.path()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"htdemucs"});
}

void TestSeparationJob::a_taken_song_folder_is_never_written_over()
{
    QTemporaryDir out;
    const QString taken = out.filePath(QStringLiteral("htdemucs/my song"));
    QVERIFY(QDir().mkpath(taken));
    QFile kept(QDir(taken).filePath(QStringLiteral("vocals.wav")));
    QVERIFY(kept.open(QIODevice::WriteOnly));
    kept.write("an earlier take");
    // Closed so that the text is on disk before the run; the same object is opened again
    // afterwards to read it back.
    kept.close();
    SeparationConfig cfg;
    cfg.input_path = source();
    cfg.out_dir = out.path();
    const SeparationResult got = separate_stems(cfg);
    // The new stems go to the next free name beside the taken folder, and the earlier take keeps
    // its own.
    QCOMPARE(got.stems_dir, out.filePath(QStringLiteral("htdemucs/my song_2")));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("an earlier take"));
}

void TestSeparationJob::a_stop_leaves_nothing()
{
    env_->set("STEMDESK_STANDIN_DELAY", QStringLiteral("0.2"));
    const QString pid_file = root_.filePath(QStringLiteral("standin.pids"));
    env_->set("STEMDESK_STANDIN_PIDS", pid_file);
    const QString long_source = QDir(media_).filePath(QStringLiteral("long.wav"));
    write_tone_wav(long_source, 30.0, 44100);
    QTemporaryDir home;
    SeparationConfig cfg;
    cfg.input_path = long_source;
    cfg.out_dir = home.filePath(QStringLiteral("recordings/Long/Take"));
    std::stop_source stop;
    // Stopped half-way through, once the separator (and its own child) run
    // and it has told of its progress.
    const auto stop_half_way = [&](int percent, const QString&) {
        if (percent >= 20 && read_pids(pid_file).size() >= 2)
            stop.request_stop();
    };
    bool stopped = false;
    try {
        separate_stems(cfg, stop_half_way, stop.get_token());
    } catch (const JobStopped&) {
        stopped = true;
    }
    // Also guards the next lines: the stop is asked for once two numbers are in the file, so
    // pids[0] and pids[1] exist when this holds.
    QVERIFY(stopped);
    const QList<qint64> pids = read_pids(pid_file);
    // Waits up to 10 seconds, since a process that was told to end may take a moment to disappear.
    QTRY_VERIFY_WITH_TIMEOUT(process_gone(pids[0]) && process_gone(pids[1]), 10000);
    // No partial stems, and none of the folders the run made ("recordings"
    // was made by it too).
    QCOMPARE(tree(home.path()), QStringList());
    // The file lies in root_, which outlives this test, so it is removed by hand.
    QFile::remove(pid_file);
}

// The partial folder of a run that was killed goes when the next separation
// writes into the same output folder; that of a run that goes on stays.
void TestSeparationJob::a_killed_runs_part_folder_goes_with_the_next_run()
{
    // A short process is started and waited for to get a number that was really in use and whose
    // process has ended.
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    QVERIFY(ended.waitForStarted());
    const qint64 gone = ended.processId();
    QVERIFY(ended.waitForFinished());
    QTemporaryDir out;
    // The number after the prefix says which process owns the folder. This one has ended, while
    // the next name carries the number of the test itself, which is alive.
    const QString stale = PARTIAL_FOLDER_PREFIX + QStringLiteral("%1-a1B2c3").arg(gone);
    const QString running = PARTIAL_FOLDER_PREFIX + QStringLiteral("%1-x9Y8z7").arg(QCoreApplication::applicationPid());
    // Both folders get the same content, so the owner is the one thing that can decide which of
    // them is removed.
    for (const QString& folder : {stale, running}) {
        const QString song = out.filePath(folder + QStringLiteral("/htdemucs/my song"));
        QVERIFY(QDir().mkpath(song));
        QFile half(QDir(song).filePath(QStringLiteral("vocals.wav")));
        QVERIFY(half.open(QIODevice::WriteOnly));
        half.write("half");
    }

    SeparationConfig cfg;
    cfg.input_path = source();
    cfg.out_dir = out.path();
    const SeparationResult got = separate_stems(cfg);
    QCOMPARE(got.stems_dir, out.filePath(QStringLiteral("htdemucs/my song")));
    QCOMPARE(QDir(out.path()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{running, QStringLiteral("htdemucs")}));
}

void TestSeparationJob::two_runs_at_once()
{
    // Two songs separated side by side (two windows, or a window and the
    // command line), each cut to a part: each gets its own song.
    const QString other = QDir(media_).filePath(QStringLiteral("other song.flac"));
    // Made with a start of its own, and measured below against the same values, so that each
    // result is judged by the sweep its song was made from.
    QVERIFY(make_sweep(other, 20.0, Sweep{2600.0, 25.0}));
    QTemporaryDir out;
    SeparationConfig a;
    a.input_path = sweep_;
    a.out_dir = out.filePath(QStringLiteral("A"));
    a.cut = KeptPart{10.0, 18.0, false};
    SeparationConfig b;
    b.input_path = other;
    b.out_dir = out.filePath(QStringLiteral("B"));
    b.cut = KeptPart{0.0, 8.0, false};
    SeparationResult got_a;
    SeparationResult got_b;
    // Each thread writes a result of its own, and both are read only after the joins, so no lock
    // is needed.
    std::thread first([&] { got_a = separate_stems(a); });
    std::thread second([&] { got_b = separate_stems(b); });
    first.join();
    second.join();
    const auto at_a = sweep_position(got_a.stems.value(QStringLiteral("vocals")), VOCALS_SWEEP, SWEEP_WINDOW_S);
    const auto at_b = sweep_position(got_b.stems.value(QStringLiteral("vocals")), Sweep{2600.0, 25.0}, SWEEP_WINDOW_S);
    QVERIFY(at_a && at_b);
    // A's part begins 10 seconds into its song and B's at the very start. A mix-up of the cut
    // files between the runs would move these places.
    QVERIFY2(qAbs(*at_a - 10.0) < 0.3, qPrintable(QString::number(*at_a)));
    QVERIFY2(qAbs(*at_b - 0.0) < 0.3, qPrintable(QString::number(*at_b)));
}


// A run killed before its song was done leaves the song's folder it made
// (the window's staging folder inside it, stemdesk-cli's beside it): the
// next proposal for the song takes that name again, unless the folder
// holds anything besides.
void TestSeparationJob::a_killed_runs_song_folder_is_proposed_again_data()
{
    QTest::addColumn<bool>("staging_inside");
    QTest::addColumn<bool>("user_file");
    QTest::addColumn<QString>("proposed");
    QTest::newRow("the window's run") << true << false << "Song";
    QTest::newRow("the command line's run") << false << false << "Song";
    QTest::newRow("a file of the user's there") << true << true << "Song_2";
}

void TestSeparationJob::a_killed_runs_song_folder_is_proposed_again()
{
    QFETCH(bool, staging_inside);
    QFETCH(bool, user_file);
    QFETCH(QString, proposed);
    // As for the partial folders above, an ended process provides a number that no longer has an
    // owner.
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    QVERIFY(ended.waitForStarted());
    const qint64 gone = ended.processId();
    QVERIFY(ended.waitForFinished());
    QTemporaryDir recordings;
    const QString song = recordings.filePath(QStringLiteral("Song"));
    const QString staging = QDir(staging_inside ? song : recordings.path())
                                .filePath(PARTIAL_FOLDER_PREFIX + QStringLiteral("%1-a1B2c3").arg(gone));
    QVERIFY(QDir().mkpath(QDir(staging).filePath(QStringLiteral("htdemucs/Song"))));
    // Notes in the staging folder that the run itself made the song's folder. Without such a note
    // it could not be told from a folder the user had made.
    QVERIFY(record_made_folders(staging, {song}));
    if (user_file) {
        QFile notes(QDir(song).filePath(QStringLiteral("notes.txt")));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write("chords");
    }

    // The proposal does the clearing itself: the staging folder of the ended run is gone after
    // this call, without a new separation.
    QCOMPARE(proposed_output_subfolder(recordings.path(), QStringLiteral("Song")), proposed);
    QVERIFY(!QFileInfo::exists(staging));
    // The song's folder survives only when it holds the user's notes, and then the name proposed
    // is Song_2.
    QCOMPARE(QFileInfo::exists(song), user_file);
    if (user_file)
        QVERIFY(QFileInfo::exists(QDir(song).filePath(QStringLiteral("notes.txt"))));
}

// The .moc include has to follow the class, which is declared with Q_OBJECT in this .cpp file.
QTEST_GUILESS_MAIN(TestSeparationJob)
#include "test_separation_job.moc"
