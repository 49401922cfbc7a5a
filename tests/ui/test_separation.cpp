// "Extract Stems" with a stand-in separator (tests/bin/demucs and the
// tests/python/demucs package): both command forms, the worker's reports,
// the stem search, failures, stale results and teardown during a run.

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "core/tools.h"
#include "jobs/demucs_worker.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/ui/dialog_fixture.h"
#include "support/test_support.h"
#include "support/ui/window_support.h"
#include "support/ui/list_support.h"
#include "ui/draggable_stem_list_widget.h"
#include "ui/url_demucs_dialog.h"

using namespace stemdesk;
using namespace stemdesk::test;

using StemPaths = QMap<QString, QString>;

namespace {

constexpr int JOB_LIMIT_MS = 60000;
const QString SOURCE_NAME = QStringLiteral("my song.wav");

// "command": the stand-in command on PATH; "module": only its package, run
// as "python3 -m demucs"; "none": the flag says yes, but nothing is there.
void use_form(ScopedEnv& env, const QString& form)
{
    if (form == QLatin1String("command")) {
        use_standin_command(env);
    } else if (form == QLatin1String("module")) {
        use_standin_module(env);
    } else {
        env.remove_from_path(standin_bin_dir());
        HAS_DEMUCS = true;
        HAS_DEMUCS_MODULE = false;
        DEMUCS_PYTHON.clear();
    }
}

void wait_for_separation(URLDemucsDialog& dlg)
{
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.stem_jobs_panel().separating(), JOB_LIMIT_MS);
}

}  // namespace

class TestSeparation : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void start_checks_data();
    void start_checks();
    void separate_data();
    void separate();
    void failures_data();
    void failures();
    void typed_names_data();
    void typed_names();
    void subfolder_through_a_link();
    void two_songs_keep_their_own_stems();
    void worker_reports_every_line();
    void worker_errors_data();
    void worker_errors();
    void find_stems_data();
    void find_stems();
    void bar_moves_while_it_runs();
    void cancelling_ends_the_separation_data();
    void cancelling_ends_the_separation();
    void destroying_the_dialog_ends_the_separation();

private:
    QString source() const { return QDir(media_).filePath(SOURCE_NAME); }
    QString slow_separation_source(const QString& pid_file);

    QTemporaryDir root_;
    QString media_;
    std::unique_ptr<ScopedEnv> tmpdir_;
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<ScopedCapabilities> caps_;
    std::unique_ptr<ScopedEnv> env_;
};

// A 30-second track, and the stand-in slowed to take as long as the track
// and to write its own and its ffmpeg's process ids to `pid_file`.
QString TestSeparation::slow_separation_source(const QString& pid_file)
{
    QFile::remove(pid_file);
    env_->set("STEMDESK_STANDIN_DELAY", QStringLiteral("0.2"));
    env_->set("STEMDESK_STANDIN_PIDS", pid_file);
    const QString long_source = QDir(media_).filePath(QStringLiteral("long.wav"));
    write_tone_wav(long_source, 30.0, 44100);
    return long_source;
}

void TestSeparation::initTestCase()
{
    init_system_for_tests();
    QVERIFY2(HAS_FFMPEG, "ffmpeg and ffprobe are needed");
    media_ = root_.filePath(QStringLiteral("media"));
    QVERIFY(QDir().mkpath(media_));
    QVERIFY(QDir().mkpath(root_.filePath(QStringLiteral("tmp"))));
    tmpdir_ = std::make_unique<ScopedEnv>();
    tmpdir_->set("TMPDIR", root_.filePath(QStringLiteral("tmp")));
    write_tone_wav(source(), 3.0, 44100);
}

void TestSeparation::init()
{
    home_ = std::make_unique<TempHome>();
    caps_ = std::make_unique<ScopedCapabilities>();
    env_ = std::make_unique<ScopedEnv>();
    use_form(*env_, QStringLiteral("command"));
}

void TestSeparation::cleanup()
{
    env_.reset();
    caps_.reset();
    home_.reset();
}

void TestSeparation::start_checks_data()
{
    QTest::addColumn<bool>("demucs");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");

    QTest::newRow("Demucs missing") << false << source() << "Demucs Missing" << "Install demucs + PyTorch";
    QTest::newRow("no source") << true << "" << "No Audio" << "Fetch or load first.";
    QTest::newRow("source file gone") << true << root_.filePath(QStringLiteral("gone.wav")) << "No Audio"
                                      << "Fetch or load first.";
}

void TestSeparation::start_checks()
{
    QFETCH(bool, demucs);
    QFETCH(QString, source);
    QFETCH(QString, title);
    QFETCH(QString, message);
    HAS_DEMUCS = demucs;
    DialogUnderTest d;
    d.dlg.session().set_source(source, QString());
    d.dlg.stem_jobs_panel().start_separate();
    QCOMPARE(d.log.titles(), QStringList{title});
    QCOMPARE(d.log.shown[0].text, message);
    QCOMPARE(stems_ui(d.dlg).sep_prog->format(), QStringLiteral("Waiting"));
    QVERIFY(!d.dlg.stem_jobs_panel().separating());
}

void TestSeparation::separate_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("subfolder");  // typed into the field
    QTest::addColumn<bool>("auto_load");
    QTest::addColumn<QString>("folder");  // the output root below ~/recordings
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("keys");  // of the stem map, sorted

    QTest::newRow("command form, folder scanned and classified")
        << "command" << "htdemucs" << "  My Stems " << true << "My Stems"
        << QStringList{"Vocals \u2014 vocals.wav", "Drums \u2014 drums.wav", "Bass \u2014 bass.wav",
                       "Melody \u2014 other.wav"}
        << QStringList{"bass", "drums", "melody", "other", "vocals"};
    QTest::newRow("module form, six stems as received")
        << "module" << "htdemucs_6s" << "six" << false << "six"
        << QStringList{"Vocals \u2014 vocals.wav", "Drums \u2014 drums.wav", "Bass \u2014 bass.wav",
                       "Guitar \u2014 guitar.wav", "Piano \u2014 piano.wav", "Other \u2014 other.wav"}
        << QStringList{"bass", "drums", "guitar", "other", "piano", "vocals"};
    QTest::newRow("empty subfolder: named after the source")
        << "command" << "mdx" << "   " << false << "my_song"
        << QStringList{"Vocals \u2014 vocals.wav", "Drums \u2014 drums.wav", "Bass \u2014 bass.wav",
                       "Other \u2014 other.wav"}
        << QStringList{"bass", "drums", "other", "vocals"};
}

void TestSeparation::separate()
{
    QFETCH(QString, form);
    QFETCH(QString, model);
    QFETCH(QString, subfolder);
    QFETCH(bool, auto_load);
    QFETCH(QString, folder);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, keys);

    use_form(*env_, form);
    DialogUnderTest d;
    d.dlg.session().set_source(source(), QString());
    stems_ui(d.dlg).model_cb->setCurrentText(model);
    stems_ui(d.dlg).output_subfolder_edit->setText(subfolder);
    source_ui(d.dlg).auto_load_stems_chk->setChecked(auto_load);
    d.dlg.stem_jobs_panel().start_separate();

    QCOMPARE(stems_ui(d.dlg).sep_prog->value(), 1);
    QCOMPARE(stems_ui(d.dlg).sep_prog->format(), QStringLiteral("Extracting to ~/recordings/%1\u2026").arg(folder));
    QVERIFY(!stems_ui(d.dlg).sep_btn->isEnabled());
    wait_for_separation(d.dlg);

    QCOMPARE(d.log.titles(), QStringList());
    const QString stems_dir =
        QDir(home_->recordings()).filePath(folder + QLatin1Char('/') + model + QStringLiteral("/my song"));
    QCOMPARE(d.dlg.session().stems_dir(), stems_dir);
    QCOMPARE(stems_ui(d.dlg).output_subfolder_edit->text().trimmed(), folder);
    QCOMPARE(item_texts(preview_ui(d.dlg).preview_list), listed);
    QStringList got_keys = d.dlg.session().stems().keys();
    got_keys.sort();
    QCOMPARE(got_keys, keys);
    for (const auto& [key, path] : d.dlg.session().stems()) {
        QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
        QCOMPARE(QFileInfo(path).path(), stems_dir);
    }
    QCOMPARE(stems_ui(d.dlg).sep_prog->value(), 100);
    QCOMPARE(stems_ui(d.dlg).sep_prog->format(), QStringLiteral("Extraction complete \u2192 ") + stems_dir);
    QVERIFY(preview_ui(d.dlg).refresh_stems_btn->isEnabled());
    QVERIFY(stems_ui(d.dlg).sep_btn->isEnabled());
}

void TestSeparation::failures_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("message");  // the whole text, or its start followed by "…"

    // The separator's own last words follow the hint.
    QTest::newRow("unknown model")
        << "command" << "nosuchmodel"
        << QStringLiteral("Demucs exited with code 1.\nCheck PyTorch/CUDA setup & memory.\n"
                          "Command: demucs -n nosuchmodel -o RECORDINGS/Session %1\n\n"
                          "Demucs said:\nFATAL: could not load model 'nosuchmodel': no such pretrained model.")
               .arg(source());
    QTest::newRow("no separator to start") << "none" << "htdemucs" << "Could not start Demucs: \u2026";
}

void TestSeparation::failures()
{
    QFETCH(QString, form);
    QFETCH(QString, model);
    QFETCH(QString, message);

    use_form(*env_, form);
    DialogUnderTest d;
    d.dlg.session().set_source(source(), QString());
    stems_ui(d.dlg).model_cb->setCurrentText(model);
    d.dlg.stem_jobs_panel().start_separate();
    wait_for_separation(d.dlg);

    QCOMPARE(d.log.titles(), QStringList{"Demucs Error"});
    const QString shown = d.log.shown[0].text;
    message.replace(QStringLiteral("RECORDINGS"), home_->recordings());
    if (message.endsWith(QChar(0x2026)))
        QVERIFY2(shown.startsWith(message.chopped(1)), qPrintable(shown));
    else
        QCOMPARE(shown, message);
    QCOMPARE(stems_ui(d.dlg).sep_prog->format(), QStringLiteral("Failed"));
    QVERIFY(stems_ui(d.dlg).sep_btn->isEnabled());
    QVERIFY(d.dlg.session().stems().isEmpty());
    QCOMPARE(preview_ui(d.dlg).preview_list->count(), 0);
    QVERIFY(!preview_ui(d.dlg).refresh_stems_btn->isEnabled());
}

void TestSeparation::typed_names_data()
{
    QTest::addColumn<QString>("subfolder");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("refused");  // the warning's title; empty when the separation runs
    QTest::addColumn<QString>("folder");   // where the stems go, below ~/recordings

    QTest::newRow("plain") << "My Stems" << "htdemucs" << "" << "My Stems/htdemucs/my song";
    QTest::newRow("nested") << "Band/Live 2024" << "htdemucs" << "" << "Band/Live 2024/htdemucs/my song";
    QTest::newRow("dots inside a name") << "x..y" << "htdemucs" << "" << "x..y/htdemucs/my song";
    for (const char* bad : {"../../x", "..", ".", "a/../../b", "a//b", "./a", "a/ /b", "Song\nx", "a\tb"})
        QTest::newRow(qPrintable(QStringLiteral("subfolder %1").arg(QString::fromLatin1(bad))))
            << QString::fromLatin1(bad) << "htdemucs" << "Invalid Output Subfolder" << "";
    QTest::newRow("absolute subfolder") << root_.filePath(QStringLiteral("outside")) << "htdemucs"
                                        << "Invalid Output Subfolder" << "";
    for (const char* bad : {"../../../x", "a/b", "-n", ".hidden", "h t"})
        QTest::newRow(qPrintable(QStringLiteral("model %1").arg(QString::fromLatin1(bad))))
            << "Safe" << QString::fromLatin1(bad) << "Invalid Model" << "";
}

// A typed subfolder and model decide where the separator writes: anything
// that would leave the recordings folder is refused before anything runs.
void TestSeparation::typed_names()
{
    QFETCH(QString, subfolder);
    QFETCH(QString, model);
    QFETCH(QString, refused);
    QFETCH(QString, folder);

    DialogUnderTest d;
    d.dlg.session().set_source(source(), QString());
    set_separated_stems(d.dlg, {{QStringLiteral("vocals"), source()}});
    stems_ui(d.dlg).output_subfolder_edit->setText(subfolder);
    stems_ui(d.dlg).model_cb->setCurrentText(model);
    d.dlg.stem_jobs_panel().start_separate();
    wait_for_separation(d.dlg);

    // Nothing ever lands beside the recordings folder.
    QCOMPARE(QDir(home_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"recordings"});
    QVERIFY(!QFileInfo::exists(root_.filePath(QStringLiteral("outside"))));
    if (!refused.isEmpty()) {
        QCOMPARE(d.log.titles(), QStringList{refused});
        QVERIFY2(d.log.shown[0].text.startsWith(QStringLiteral("'%1'").arg(refused.endsWith(QLatin1String("Model"))
                                                                               ? model
                                                                               : subfolder)),
                 qPrintable(d.log.shown[0].text));
        QCOMPARE(QDir(home_->recordings()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        QCOMPARE(d.dlg.session().stems().value(QStringLiteral("vocals")), source());  // nothing changed
        QCOMPARE(stems_ui(d.dlg).sep_prog->format(), QStringLiteral("Waiting"));
        return;
    }
    QCOMPARE(d.log.titles(), QStringList());
    QCOMPARE(d.dlg.session().stems_dir(), QDir(home_->recordings()).filePath(folder));
}

// A subfolder whose text is fine but which leads out of the recordings
// folder through a link is refused too; nothing lands where it leads.
void TestSeparation::subfolder_through_a_link()
{
    const QString outside = root_.filePath(QStringLiteral("outside through a link"));
    QVERIFY(QDir().mkpath(outside));
    QVERIFY(QDir().mkpath(home_->recordings()));
    QVERIFY(QFile::link(outside, QDir(home_->recordings()).filePath(QStringLiteral("Away"))));
    DialogUnderTest d;
    d.dlg.session().set_source(source(), QString());
    stems_ui(d.dlg).output_subfolder_edit->setText(QStringLiteral("Away/Song"));
    d.dlg.stem_jobs_panel().start_separate();
    wait_for_separation(d.dlg);

    QCOMPARE(d.log.titles(), QStringList{"Invalid Output Subfolder"});
    QVERIFY2(d.log.shown[0].text.contains(QStringLiteral("outside")), qPrintable(d.log.shown[0].text));
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// Two songs loaded and separated one after the other with the default
// settings end in folders of their own, named after them; a third song
// with the same name as the first gets a folder of its own too.
void TestSeparation::two_songs_keep_their_own_stems()
{
    const QString first = QDir(media_).filePath(QStringLiteral("First Song.wav"));
    const QString second = QDir(media_).filePath(QStringLiteral("Second Song (Live).wav"));
    const QString again = root_.filePath(QStringLiteral("other album/First Song.wav"));
    QVERIFY(QDir().mkpath(QFileInfo(again).path()));
    write_tone_wav(first, 12.0, 44100, 2, 330.0);
    write_tone_wav(second, 12.0, 44100, 2, 550.0);
    write_tone_wav(again, 12.0, 44100, 2, 770.0);

    DialogUnderTest d;
    QMap<QString, QByteArray> kept;  // stems folder -> its vocals' bytes
    const auto read = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    for (const QString& song : {first, second, again}) {
        QVERIFY(load_and_wait(d.dlg, song));
        d.dlg.stem_jobs_panel().start_separate();
        wait_for_separation(d.dlg);
        QCOMPARE(d.log.titles(), QStringList());
        kept.insert(d.dlg.session().stems_dir(), read(d.dlg.session().stems().value(QStringLiteral("vocals"))));
    }
    const QDir rec(home_->recordings());
    QCOMPARE(kept.keys(), (QStringList{rec.filePath(QStringLiteral("First_Song/htdemucs/First_Song")),
                                       rec.filePath(QStringLiteral("First_Song_2/htdemucs/First_Song")),
                                       rec.filePath(QStringLiteral("Second_Song__Live_/htdemucs/Second_Song__Live_"))}));
    for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
        QVERIFY(!it.value().isEmpty());
        QCOMPARE(read(QDir(it.key()).filePath(QStringLiteral("vocals.wav"))), it.value());  // intact
    }
    QCOMPARE(QSet<QByteArray>(kept.cbegin(), kept.cend()).size(), 3);  // three different songs
}

void TestSeparation::worker_reports_every_line()
{
    // A long name makes a line of the separator longer than a report may be.
    const QString long_name = QString(150, QLatin1Char('x')) + QStringLiteral(".wav");
    const QString input = QDir(media_).filePath(long_name);
    QVERIFY(QFile::copy(source(), input));
    DemucsConfig cfg;
    cfg.input_path = input;
    cfg.source_nonce = 7;  // no out_dir: "demucs_out" in the temporary folder
    DemucsWorker worker(cfg);
    QSignalSpy progress(&worker, &DemucsWorker::progress);
    QSignalSpy finished(&worker, &DemucsWorker::finished);
    worker.run();  // on this thread; its signals arrive directly

    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished[0][1].toInt(), 7);
    const auto stems = finished[0][0].value<StemMap>();
    const QString out = QDir(root_.filePath(QStringLiteral("tmp/demucs_out/htdemucs"))).filePath(QString(150, 'x'));
    QCOMPARE(stems.size(), 4);
    for (const char* key : {"drums", "bass", "other", "vocals"})
        QCOMPARE(stems.value(QString::fromLatin1(key)), out + QLatin1Char('/') + QString::fromLatin1(key) + QStringLiteral(".wav"));

    QVERIFY(progress.count() > 5);
    QCOMPARE(progress.first()[0].toInt(), 3);
    QCOMPARE(progress.first()[1].toString(), QStringLiteral("Preparing Demucs\u2026"));
    QCOMPARE(progress[1][1].toString(), QStringLiteral("Processing... Separated tracks will be stored in ") +
                                            root_.filePath(QStringLiteral("tmp/demucs_out/htdemucs")));
    QCOMPARE(progress[2][1].toString(), (QStringLiteral("Processing... Separating track ") + input).left(120));
    // One report per line. The value follows the separator's own percentage
    // (from 5, below 100 while it runs) and holds between its bar's redraws.
    static const QRegularExpression own(QStringLiteral("^Processing\\.\\.\\. (\\d+)%"));
    int expected = 5;
    bool told_time_left = false;
    for (qsizetype i = 1; i + 1 < progress.count(); ++i) {
        const QString text = progress[i][1].toString();
        QVERIFY(text.startsWith(QStringLiteral("Processing... ")));
        QVERIFY(!text.contains(QChar(0x1b)) && !text.contains(QLatin1Char('\r')));
        QVERIFY(text.size() <= 120);
        if (const auto m = own.match(text); m.hasMatch())
            expected = std::clamp(m.captured(1).toInt(), 5, 99);
        QCOMPARE(progress[i][0].toInt(), expected);
        told_time_left = told_time_left || text.contains(QStringLiteral(" left"));
    }
    QCOMPARE(expected, 99);  // its bar reached its end
    QVERIFY(told_time_left);
    QCOMPARE(progress.last()[0].toInt(), 100);
    QCOMPARE(progress.last()[1].toString(), QStringLiteral("Extraction complete"));
}

void TestSeparation::worker_errors_data()
{
    QTest::addColumn<bool>("demucs");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("message");
    QTest::newRow("flag off") << false << source() << "Demucs missing...";
    QTest::newRow("model that looks like an option") << true << source() << "'--help' is not a model name.";
    QTest::newRow("missing input: the separator writes nothing")
        << true << root_.filePath(QStringLiteral("absent.wav"))
        << "Demucs ran but couldn't find output files.\n\nDemucs said:\nSeparated tracks will be stored in OUT/htdemucs"
           "\nFile ABSENT does not exist. If the path contains spaces, please try again after surrounding the entire "
           "path with quotes \"\".";
}

void TestSeparation::worker_errors()
{
    QFETCH(bool, demucs);
    QFETCH(QString, input);
    QFETCH(QString, message);
    HAS_DEMUCS = demucs;
    QTemporaryDir out;
    const QString model = message.startsWith(QLatin1String("'--help'")) ? QStringLiteral("--help")
                                                                        : QStringLiteral("htdemucs");
    message.replace(QStringLiteral("OUT"), out.path()).replace(QStringLiteral("ABSENT"), input);
    DemucsWorker worker({input, model, out.path(), 4, {}});
    QSignalSpy error(&worker, &DemucsWorker::error);
    QSignalSpy finished(&worker, &DemucsWorker::finished);
    worker.run();
    QCOMPARE(finished.count(), 0);
    QCOMPARE(error.count(), 1);
    QCOMPARE(error[0][0].toString(), message);
    QCOMPARE(error[0][1].toInt(), 4);
}

void TestSeparation::find_stems_data()
{
    QTest::addColumn<QStringList>("files");  // below the output root
    QTest::addColumn<StemPaths>("found");

    QTest::newRow("only the model folder when it exists")
        << QStringList{"htdemucs/a/vocals.wav", "elsewhere/drums.wav"}
        << StemPaths{{"vocals", "htdemucs/a/vocals.wav"}};
    QTest::newRow("the whole root without a model folder")
        << QStringList{"x/Drums.WAV", "y/z/bass.flac", "y/readme.txt", "y/take.mp3"}
        << StemPaths{{"drums", "x/Drums.WAV"}, {"bass", "y/z/bass.flac"}};
    QTest::newRow("this song's folder when it exists")
        << QStringList{"htdemucs/another song/vocals.wav", "htdemucs/my song/vocals.wav", "htdemucs/my song/x.wav"}
        << StemPaths{{"vocals", "htdemucs/my song/vocals.wav"}, {"x", "htdemucs/my song/x.wav"}};
    QTest::newRow("a folder's own files come first")
        << QStringList{"htdemucs/song/vocals.wav", "htdemucs/vocals.wav"}
        << StemPaths{{"vocals", "htdemucs/vocals.wav"}};
    QTest::newRow("earlier repairs and drum details are collected too")
        << QStringList{"htdemucs/s/drums.wav", "htdemucs/s/drums_kick.wav", "htdemucs/s/repaired/vocals_repaired.wav"}
        << StemPaths{{"drums", "htdemucs/s/drums.wav"},
                     {"drums_kick", "htdemucs/s/drums_kick.wav"},
                     {"vocals_repaired", "htdemucs/s/repaired/vocals_repaired.wav"}};
}

void TestSeparation::find_stems()
{
    QFETCH(QStringList, files);
    QFETCH(StemPaths, found);
    QTemporaryDir out;
    for (const QString& file : files) {
        QVERIFY(QDir(out.path()).mkpath(QFileInfo(file).path()));
        write_tone_wav(out.filePath(file), 0.01);
    }
    const DemucsConfig cfg{source(), QStringLiteral("htdemucs"), out.path(), 0, {}};
    StemPaths got;
    for (const auto& [key, path] : stemdesk::find_stems(out.path(), cfg))
        got.insert(key, QDir(out.path()).relativeFilePath(path));
    QCOMPARE(got, found);
}

void TestSeparation::bar_moves_while_it_runs()
{
    env_->set("STEMDESK_STANDIN_DELAY", QStringLiteral("0.2"));
    DialogUnderTest d;
    d.dlg.session().set_source(source(), QString());
    d.dlg.stem_jobs_panel().start_separate();
    // A report beyond the first few lines while the job still runs and no
    // result has arrived.
    QTRY_VERIFY_WITH_TIMEOUT(stems_ui(d.dlg).sep_prog->value() >= 12 && d.dlg.session().stems().isEmpty() && d.dlg.stem_jobs_panel().separating(),
                             JOB_LIMIT_MS);
    QVERIFY(stems_ui(d.dlg).sep_prog->format().startsWith(QStringLiteral("Processing... ")));
    wait_for_separation(d.dlg);
    QCOMPARE(stems_ui(d.dlg).sep_prog->value(), 100);
    QCOMPARE(d.dlg.session().stems().size(), 5);
}

void TestSeparation::cancelling_ends_the_separation_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("a new source") << "new source";
}

// A separation that is cancelled, or whose song is replaced by another,
// ends with the separator and its own children, and leaves no result.
void TestSeparation::cancelling_ends_the_separation()
{
    QFETCH(QString, how);
    const QString pid_file = root_.filePath(QStringLiteral("standin.pids"));
    const QString long_source = slow_separation_source(pid_file);
    DialogUnderTest d;
    const QString earlier = root_.filePath(QStringLiteral("earlier"));
    d.dlg.session().set_stems_dir(earlier);
    d.dlg.session().set_source(long_source, QStringLiteral("long"));
    stems_ui(d.dlg).sep_btn->click();
    QVERIFY(stems_ui(d.dlg).cancel_btn->isVisibleTo(&d.dlg));
    QVERIFY(!stems_ui(d.dlg).sep_btn->isEnabled());  // one separation at a time
    QTRY_COMPARE_WITH_TIMEOUT(read_pids(pid_file).size(), qsizetype(2), JOB_LIMIT_MS);
    const QList<qint64> pids = read_pids(pid_file);  // the separator and its ffmpeg

    if (how == QLatin1String("cancel"))
        stems_ui(d.dlg).cancel_btn->click();
    else
        QVERIFY(load_and_wait(d.dlg, source()));
    wait_for_separation(d.dlg);

    QTRY_VERIFY_WITH_TIMEOUT(process_gone(pids[0]) && process_gone(pids[1]), 10000);
    QCOMPARE(d.log.titles(), QStringList());
    QCOMPARE(stems_ui(d.dlg).sep_prog->format(), QStringLiteral("Cancelled"));
    QVERIFY(d.dlg.session().stems().isEmpty());
    QCOMPARE(preview_ui(d.dlg).preview_list->count(), 0);
    QCOMPARE(d.dlg.session().stems_dir(), earlier);
    QVERIFY(!stems_ui(d.dlg).cancel_btn->isVisibleTo(&d.dlg));
    QVERIFY(stems_ui(d.dlg).sep_btn->isEnabled());
}

void TestSeparation::destroying_the_dialog_ends_the_separation()
{
    const QString pid_file = root_.filePath(QStringLiteral("standin.pids"));
    const QString long_source = slow_separation_source(pid_file);
    auto d = std::make_unique<DialogUnderTest>();
    d->dlg.session().set_source(long_source, QString());
    d->dlg.stem_jobs_panel().start_separate();
    QTRY_COMPARE_WITH_TIMEOUT(read_pids(pid_file).size(), qsizetype(2), JOB_LIMIT_MS);
    const QList<qint64> pids = read_pids(pid_file);  // the separator and its ffmpeg
    QVERIFY(!process_gone(pids[0]) && !process_gone(pids[1]));

    d.reset();

    QVERIFY(process_gone(pids[0]));
    QTRY_VERIFY_WITH_TIMEOUT(process_gone(pids[1]), 10000);
}

QTEST_MAIN(TestSeparation)
#include "test_separation.moc"
