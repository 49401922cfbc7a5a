// "Extract Stems" in the window with a stand-in separator (tests/bin/demucs
// and the tests/python/demucs package): both command forms, what the window
// shows, the range it keeps however it was set, typed names, failures,
// stale results and teardown during a run.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "core/tools.h"
#include "jobs/song_jobs.h"
#include "support/media.h"
#include "support/processes.h"
#include "support/scoped_env.h"
#include "support/ui/dialog_fixture.h"
#include "support/test_support.h"
#include "support/ui/window_support.h"
#include "ui/draggable_stem_list_widget.h"
#include "ui/url_demucs_dialog.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// Upper bound in milliseconds for one wait. The QTRY macros return as soon as their condition
// holds, so a passing run doesn't pay for the large value.
constexpr int JOB_LIMIT_MS = 60000;
// The space matters: the output folder made from this name is "my_song", which separate_data() and
// typed_names_data() spell out.
const QString SOURCE_NAME = QStringLiteral("my song.wav");

// "command": the stand-in command on PATH; "module": only its package, run
// as "python3 -m demucs"; "none": the flag says yes, but nothing is there.
void use_form(ScopedEnv& env, const QString& form)
{
    // Can be called again after init() has set up the command form: separate() and failures() do
    // so to switch to the form of their data row.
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

// Polls while the event loop runs. It returns at once when no separation was started, so tests of
// refused input can call it too. A timeout marks the test as failed but returns only from this
// helper; the caller's next lines still run.
void wait_for_separation(URLDemucsDialog& dlg)
{
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.jobs().separating(), JOB_LIMIT_MS);
}

// A sweep that stays within the stand-in's vocals band for a minute: the
// vocals stem tells where in the song it began.
const Sweep VOCALS_SWEEP{1800.0, 25.0};

// Takes Ctrl+E for the field it watches, as a line edit does under X11's
// key bindings (there it goes to the end of the line); the offscreen
// platform's bindings leave the key alone.
class TakesCtrlE final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::ShortcutOverride)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() != Qt::Key_E || key->modifiers() != Qt::ControlModifier)
            return false;
        event->accept();
        return true;
    }
};

// Finds the slider by its accessible name, so renaming that in the window breaks the range tests.
// A miss ends the whole test program through qFatal(), which is why no return follows the loop.
QSlider* slider(URLDemucsDialog& dlg, const char* name)
{
    for (QSlider* s : dlg.findChildren<QSlider*>()) {
        if (s->accessibleName() == QLatin1String(name))
            return s;
    }
    qFatal("no slider %s", name);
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
    void the_range_shown_is_the_range_kept_data();
    void the_range_shown_is_the_range_kept();
    void failures_data();
    void failures();
    void typed_names_data();
    void typed_names();
    void subfolder_through_a_link();
    void a_folder_too_long_says_why_data();
    void a_folder_too_long_says_why();
    void two_songs_keep_their_own_stems();
    void the_same_song_again_data();
    void the_same_song_again();
    void bar_moves_while_it_runs();
    void extract_from_where_one_types_data();
    void extract_from_where_one_types();
    void cancelling_ends_the_separation_data();
    void cancelling_ends_the_separation();
    void destroying_the_dialog_ends_the_separation();

private:
    // Usable only once initTestCase() has set media_.
    QString source() const { return QDir(media_).filePath(SOURCE_NAME); }
    QString slow_separation_source(const QString& pid_file);

    // Shared by all tests for the whole run, so files left here by one test are seen by the next.
    // Names used for "must not exist" checks have to be unique among the tests.
    QTemporaryDir root_;
    QString media_;
    QString sweep_;
    // Kept apart from env_, which is replaced for each test: TMPDIR is set once and has to hold
    // for all of them.
    std::unique_ptr<ScopedEnv> tmpdir_;
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<ScopedCapabilities> caps_;
    std::unique_ptr<ScopedEnv> env_;
};

// A 30-second track, and the stand-in slowed to take as long as the track
// and to write its own and its ffmpeg's process ids to `pid_file`.
QString TestSeparation::slow_separation_source(const QString& pid_file)
{
    // Both callers use the same path and wait until it holds two process ids. Ids left from an
    // earlier test would end that wait at once and point at processes long gone.
    QFile::remove(pid_file);
    // Set on env_, so the delay lasts only until cleanup(). It must be in place before Extract
    // Stems starts the child process, which takes its environment at that moment.
    env_->set("STEMDESK_STANDIN_DELAY", QStringLiteral("0.2"));
    env_->set("STEMDESK_STANDIN_PIDS", pid_file);
    const QString long_source = QDir(media_).filePath(QStringLiteral("long.wav"));
    write_tone_wav(long_source, 30.0, 44100);
    return long_source;
}

// A failed check here makes Qt Test skip the test functions, so without ffmpeg there is one clear
// message rather than a failure in each test.
void TestSeparation::initTestCase()
{
    init_system_for_tests();
    QVERIFY2(HAS_FFMPEG, "ffmpeg and ffprobe are needed");
    media_ = root_.filePath(QStringLiteral("media"));
    QVERIFY(QDir().mkpath(media_));
    // Made before TMPDIR points to it, since setting the variable creates no folder.
    QVERIFY(QDir().mkpath(root_.filePath(QStringLiteral("tmp"))));
    tmpdir_ = std::make_unique<ScopedEnv>();
    tmpdir_->set("TMPDIR", root_.filePath(QStringLiteral("tmp")));
    write_tone_wav(source(), 3.0, 44100);
    sweep_ = QDir(media_).filePath(QStringLiteral("Balade \u00e0 Paris.flac"));
    // Exactly 60 seconds: the range rows count on it, with 1:30 cut back to 1:00 and 1:05 refused
    // as lying after the end.
    QVERIFY(make_sweep(sweep_, 60.0, VOCALS_SWEEP));
}

// Qt Test calls this before each data row, not just once per function, so recordings made by one
// row can't influence the folder names or the "nothing left behind" checks of the next.
void TestSeparation::init()
{
    home_ = std::make_unique<TempHome>();
    caps_ = std::make_unique<ScopedCapabilities>();
    env_ = std::make_unique<ScopedEnv>();
    // Last, because it writes to env_ and to the capability globals, which must already be under
    // the guards made above.
    use_form(*env_, QStringLiteral("command"));
}

// Runs after failed tests too. The order is the reverse of init(), so the layers come off from the
// top down.
void TestSeparation::cleanup()
{
    env_.reset();
    caps_.reset();
    home_.reset();
}

void TestSeparation::start_checks_data()
{
    QTest::addColumn<bool>("demucs");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("message");

    // Without a separator the window offers to set Demucs up; "Not Now"
    // starts nothing.
    QTest::newRow("Demucs missing") << false << "Demucs Missing"
                                    << "stemdesk separates songs with Demucs, which is not set up on this computer yet.";
    QTest::newRow("source file gone") << true << "No Audio" << "Fetch or load first.";
}

void TestSeparation::start_checks()
{
    QFETCH(bool, demucs);
    QFETCH(QString, title);
    QFETCH(QString, message);
    HAS_DEMUCS = demucs;
    DialogUnderTest d;
    const QString song = root_.filePath(QStringLiteral("soon gone.wav"));
    write_tone_wav(song, 1.0);
    QVERIFY(load_and_wait(d.dlg, song));
    if (demucs)
        QFile::remove(song);
    d.log.ask_answers.push_back(1);  // "Not Now"
    QVERIFY(d.ui.click("Extract Stems"));
    if (demucs) {
        QCOMPARE(d.log.titles(), QStringList{title});
        QCOMPARE(d.log.shown[0].text, message);
    } else {
        QCOMPARE(d.log.titles(), QStringList());
        QCOMPARE(d.log.asked.size(), 1);
        QCOMPARE(d.log.asked[0].title, title);
        QVERIFY2(d.log.asked[0].dir_or_name.startsWith(message), qPrintable(d.log.asked[0].dir_or_name));
        QCOMPARE(d.log.asked[0].filter, QStringLiteral("Set Up Demucs\u2026|Not Now"));
        QVERIFY(d.ui.can_click("Set Up Demucs\u2026"));
    }
    QCOMPARE(d.ui.bar_text("Stems progress"), QStringLiteral("Idle"));
    QVERIFY(!d.dlg.jobs().separating());
    QVERIFY(!d.dlg.jobs().setting_up());
}

void TestSeparation::separate_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("subfolder");  // typed into the field
    QTest::addColumn<bool>("auto_load");
    QTest::addColumn<QString>("folder");  // the output root below ~/recordings
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("pads");

    // Blanks around the typed name are dropped: "  My Stems " gives the folder "My Stems". The
    // list and the pads have different orders, vocals first in one and drums first in the other.
    QTest::newRow("command form, folder scanned and classified")
        << "command" << "htdemucs" << "  My Stems " << true << "My Stems"
        << QStringList{"Vocals \u2014 vocals.wav", "Drums \u2014 drums.wav", "Bass \u2014 bass.wav",
                       "Melody \u2014 other.wav"}
        << QStringList{"Drums", "Bass", "Vocals", "Melody"};
    // Six stems are listed but the playable pads are still four: guitar and piano get none.
    QTest::newRow("module form, six stems as received")
        << "module" << "htdemucs_6s" << "six" << false << "six"
        << QStringList{"Vocals \u2014 vocals.wav", "Drums \u2014 drums.wav", "Bass \u2014 bass.wav",
                       "Melody \u2014 other.wav", "Guitar \u2014 guitar.wav", "Piano \u2014 piano.wav"}
        << QStringList{"Drums", "Bass", "Vocals", "Melody"};
    // A field of blanks counts as empty, so the song's name is used for the outer folder as well
    // as the inner one: my_song/mdx/my_song.
    QTest::newRow("empty subfolder: named after the song")
        << "command" << "mdx" << "   " << false << "my_song"
        << QStringList{"Vocals \u2014 vocals.wav", "Drums \u2014 drums.wav", "Bass \u2014 bass.wav",
                       "Melody \u2014 other.wav"}
        << QStringList{"Drums", "Bass", "Vocals", "Melody"};
}

void TestSeparation::separate()
{
    QFETCH(QString, form);
    QFETCH(QString, model);
    QFETCH(QString, subfolder);
    QFETCH(bool, auto_load);
    QFETCH(QString, folder);
    QFETCH(QStringList, listed);
    QFETCH(QStringList, pads);

    use_form(*env_, form);
    DialogUnderTest d;
    // Unticked before the load, so the whole three-second song is separated.
    d.ui.set_checked("Use only this range", false);
    QVERIFY(load_and_wait(d.dlg, source()));
    d.ui.choose("Model", model);
    d.ui.type("Output subfolder", subfolder);
    d.ui.set_checked("Auto-load Extracted Stems", auto_load);
    QVERIFY(d.ui.click("Extract Stems"));

    // These four checks come before the wait, while the job has just begun: the bar has left zero,
    // and the buttons already allow cancelling but no second start.
    QCOMPARE(d.ui.bar(QStringLiteral("Stems progress"))->value(), 1);
    // The running text names only the output root, such as "~/recordings/My Stems", while the
    // final text further down gives the full path of the stems folder.
    QCOMPARE(d.ui.bar_text("Stems progress"), QStringLiteral("Extracting to ~/recordings/%1\u2026").arg(folder));
    QVERIFY(!d.ui.can_click("Extract Stems"));
    QVERIFY(d.ui.can_click("Cancel separation or repair"));
    wait_for_separation(d.dlg);

    QCOMPARE(d.log.titles(), QStringList());
    // Three levels below the recordings folder: the chosen subfolder, the model, and the cleaned
    // song name. The first row ends in "My Stems/htdemucs/my_song".
    const QString stems_dir =
        QDir(home_->recordings()).filePath(folder + QLatin1Char('/') + model + QStringLiteral("/my_song"));
    QCOMPARE(d.dlg.session().stems_dir(), stems_dir);
    QCOMPARE(d.ui.rows(), listed);
    QCOMPARE(d.ui.playable_pads(), pads);
    // The session must point at real files directly in that folder, not at a working copy
    // elsewhere.
    for (const auto& [key, path] : d.dlg.session().stems()) {
        QVERIFY2(QFileInfo(path).isFile(), qPrintable(path));
        QCOMPARE(QFileInfo(path).path(), stems_dir);
    }
    QCOMPARE(d.ui.bar(QStringLiteral("Stems progress"))->value(), 100);
    QCOMPARE(d.ui.bar_text("Stems progress"), QStringLiteral("Extraction complete \u2192 ") + stems_dir);
    // Counts the files listed, not the pads: 6 for htdemucs_6s.
    QCOMPARE(d.ui.status(), QStringLiteral("Stems ready: %1 files in %2").arg(listed.size()).arg(stems_dir));
    QVERIFY(d.ui.can_click("Refresh Stems Folder"));
    QVERIFY(d.ui.can_click("Extract Stems"));
    QVERIFY(d.ui.can_click("Fix Kick Ducking"));
    QVERIFY(d.ui.can_click("Open Mixer"));
}

void TestSeparation::the_range_shown_is_the_range_kept_data()
{
    QTest::addColumn<QString>("before");  // how the range is set before the load
    QTest::addColumn<QString>("after");   // and after it
    QTest::addColumn<double>("start");    // where the stems begin in the song; -1: refused
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("refusal");

    // With nothing set, the window keeps the first ten seconds, not the whole song.
    QTest::newRow("the default") << "" << "" << 0.0 << 10.0 << "";
    QTest::newRow("typed before the load") << "fields 0:30 0:42" << "" << 30.0 << 12.0 << "";
    QTest::newRow("typed after the load") << "" << "fields 0:15 0:25" << 15.0 << 10.0 << "";
    QTest::newRow("ticked after the load") << "off" << "on fields 0:15 0:25" << 15.0 << 10.0 << "";
    QTest::newRow("dragged on the sliders") << "" << "sliders 20 33" << 20.0 << 13.0 << "";
    QTest::newRow("off: the whole song") << "off" << "" << 0.0 << 60.0 << "";
    // The end is cut back to the song's length: 60 - 50 leaves 10 seconds.
    QTest::newRow("an end beyond the song") << "" << "fields 0:50 1:30" << 50.0 << 10.0 << "";
    QTest::newRow("inverted") << "" << "fields 0:15 0:05" << -1.0 << 0.0
                              << "End must be > Start: the range reads 0:15\u20130:05.";
    // 1:05 is 65 seconds into a 60-second song, so cutting back the end could leave nothing to
    // separate; the range is refused instead.
    QTest::newRow("a start beyond the song") << "" << "fields 1:05 1:10" << -1.0 << 0.0
                                             << "The range starts at 1:05, after the end of Balade \u00e0 Paris.flac "
                                                "(1:00).";
}

// What is separated is the range the window shows when Extract Stems is
// pressed, however and whenever it was set.
void TestSeparation::the_range_shown_is_the_range_kept()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(double, start);
    QFETCH(double, seconds);
    QFETCH(QString, refusal);

    DialogUnderTest d;
    // Plays a small script of words: "off" and "on" set the tick box, while "fields" and "sliders"
    // each take a start and an end. An empty script does nothing. "on fields 0:15 0:25" ticks the
    // box and then types both times.
    const auto set_range = [&](const QString& how) {
        const QStringList words = how.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (qsizetype i = 0; i < words.size(); ++i) {
            if (words[i] == QLatin1String("off") || words[i] == QLatin1String("on")) {
                d.ui.set_checked("Use only this range", words[i] == QLatin1String("on"));
            } else if (words[i] == QLatin1String("fields")) {
                d.ui.type("Range start", words[i + 1]);
                d.ui.type("Range end", words[i + 2]);
                // Steps over the two arguments; the loop's own increment then moves to the next
                // word.
                i += 2;
            } else if (words[i] == QLatin1String("sliders")) {
                // The end goes first: with the default end still at 10, a start of 20 would for a
                // moment lie beyond it.
                slider(d.dlg, "Range end slider")->setValue(words[i + 2].toInt());
                slider(d.dlg, "Range start slider")->setValue(words[i + 1].toInt());
                i += 2;
            }
        }
    };
    set_range(before);
    QVERIFY(load_and_wait(d.dlg, sweep_));
    set_range(after);
    QVERIFY(d.ui.click("Extract Stems"));
    wait_for_separation(d.dlg);
    if (start < 0) {
        // Compares the kind of message as well as its title and text, and proves that it was the
        // only one.
        QCOMPARE(test::messages(d.log), QStringList{"warning: Invalid Range: " + refusal});
        QVERIFY(d.dlg.session().items().isEmpty());
        // A refused range must not even create the song's output folder.
        QVERIFY(!QFileInfo::exists(QDir(home_->recordings()).filePath(QStringLiteral("Balade_\u00e0_Paris"))));
        return;
    }
    QCOMPARE(d.log.titles(), QStringList());
    const QString vocals = d.dlg.session().stems().value(QStringLiteral("vocals"));
    const auto info = probe_media(vocals);
    QVERIFY(info);
    // Length alone isn't enough, since a stem of the right length could come from the wrong place;
    // the sweep position below settles where it began.
    QVERIFY2(qAbs(info->duration_s - seconds) < 0.05, qPrintable(QString::number(info->duration_s)));
    const auto at = sweep_position(vocals, VOCALS_SWEEP, 0.2);
    QVERIFY(at);
    // The pitch changes steadily through the song, so the sound near the start of the stem gives
    // its place in the original. For "sliders 20 33" it has to be within 0.3 seconds of 20.
    QVERIFY2(qAbs(*at - start) < 0.3, qPrintable(QString::number(*at)));
}

void TestSeparation::failures_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("standin");  // the stand-in's STEMDESK_STANDIN_BROKEN; empty for none
    QTest::addColumn<QString>("message");  // the start of the message

    QTest::newRow("unknown model") << "command" << "nosuchmodel" << ""
                                   << "Demucs does not know the model 'nosuchmodel'.";
    QTest::newRow("a separator gone since the start") << "none" << "htdemucs" << "" << "Demucs was not found: ";
    // Every bar has run to its end before the failure shows.
    QTest::newRow("stems written empty") << "command" << "htdemucs" << "empty"
                                         << "Demucs ended without a whole separation of my song.wav: ";
}

void TestSeparation::failures()
{
    QFETCH(QString, form);
    QFETCH(QString, model);
    QFETCH(QString, standin);
    QFETCH(QString, message);

    use_form(*env_, form);
    if (!standin.isEmpty())
        env_->set("STEMDESK_STANDIN_BROKEN", standin);
    DialogUnderTest d;
    QVERIFY(load_and_wait(d.dlg, source()));
    d.ui.choose("Model", model);
    QVERIFY(d.ui.click("Extract Stems"));
    wait_for_separation(d.dlg);

    QCOMPARE(d.log.titles(), QStringList{"Demucs Error"});
    QVERIFY2(d.log.shown[0].text.startsWith(message), qPrintable(d.log.shown[0].text));
    QCOMPARE(d.ui.bar_text("Stems progress"), QStringLiteral("Failed"));
    // No part of the bar stays filled under "Failed".
    QCOMPARE(d.ui.bar(QStringLiteral("Stems progress"))->value(), 0);
    QVERIFY(d.ui.status().startsWith(QStringLiteral("Separation failed: ") + message));
    QVERIFY(d.ui.can_click("Extract Stems"));
    QCOMPARE(d.ui.rows(), QStringList());
    QVERIFY(!d.ui.can_click("Refresh Stems Folder"));
    // Nothing is left behind: no partial stems, no empty folders.
    QCOMPARE(QDir(home_->recordings()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestSeparation::typed_names_data()
{
    QTest::addColumn<QString>("subfolder");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("refused");  // the warning's title; empty when the separation runs
    QTest::addColumn<QString>("folder");   // where the stems go, below ~/recordings

    QTest::newRow("plain") << "My Stems" << "htdemucs" << "" << "My Stems/htdemucs/my_song";
    QTest::newRow("nested") << "Band/Live 2024" << "htdemucs" << "" << "Band/Live 2024/htdemucs/my_song";
    QTest::newRow("dots inside a name") << "x..y" << "htdemucs" << "" << "x..y/htdemucs/my_song";
    for (const char* bad : {"../../x", "..", ".", "a/../../b", "a//b", "./a", "a/ /b"})
        QTest::newRow(qPrintable(QStringLiteral("subfolder %1").arg(QString::fromLatin1(bad))))
            << QString::fromLatin1(bad) << "htdemucs" << "Invalid Output Subfolder" << "";
    QTest::newRow("absolute subfolder") << root_.filePath(QStringLiteral("outside")) << "htdemucs"
                                        << "Invalid Output Subfolder" << "";
    QTest::newRow("a name of 255 bytes") << QString(255, QLatin1Char('x')) << "htdemucs" << ""
                                         << QString(255, QLatin1Char('x')) + QStringLiteral("/htdemucs/my_song");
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
    QVERIFY(load_and_wait(d.dlg, source()));
    d.ui.type("Output subfolder", subfolder);
    d.ui.choose("Model", model);
    QVERIFY(d.ui.click("Extract Stems"));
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
        QCOMPARE(d.ui.bar_text("Stems progress"), QStringLiteral("Idle"));
        return;
    }
    QCOMPARE(d.log.titles(), QStringList());
    QCOMPARE(d.dlg.session().stems_dir(), QDir(home_->recordings()).filePath(folder));
}

// A subfolder whose text is fine but which leads out of the recordings
// folder through a link is refused too; nothing lands where it leads.
void TestSeparation::subfolder_through_a_link()
{
    // Not named plain "outside": root_ is shared, and typed_names() requires that name to be
    // absent.
    const QString outside = root_.filePath(QStringLiteral("outside through a link"));
    QVERIFY(QDir().mkpath(outside));
    // The home is new for each test, and a link can't be made in a folder that doesn't exist yet.
    QVERIFY(QDir().mkpath(home_->recordings()));
    QVERIFY(QFile::link(outside, QDir(home_->recordings()).filePath(QStringLiteral("Away"))));
    DialogUnderTest d;
    QVERIFY(load_and_wait(d.dlg, source()));
    // As text this is as good as "Band/Live 2024"; only following the link "Away" on disk shows
    // that it leads elsewhere.
    d.ui.type("Output subfolder", QStringLiteral("Away/Song"));
    QVERIFY(d.ui.click("Extract Stems"));
    wait_for_separation(d.dlg);

    QCOMPARE(d.log.titles(), QStringList{"Invalid Output Subfolder"});
    QVERIFY2(d.log.shown[0].text.contains(QStringLiteral("outside")), qPrintable(d.log.shown[0].text));
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestSeparation::a_folder_too_long_says_why_data()
{
    QTest::addColumn<QString>("subfolder");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("says");    // part of the message
    QTest::addColumn<QString>("status");  // the end of the status line; empty: not looked at
    QTest::newRow("a name of 300 characters: refused before anything runs")
        << QString(300, QLatin1Char('x')) << "Invalid Output Subfolder"
        << "A folder name can be at most 255 bytes long" << "";
    // Every name within the limit, the whole path beyond what the system
    // takes: only making the folder finds out.
    QTest::newRow("a path of 5000 bytes: the run says why it failed")
        << QStringList(25, QString(199, QLatin1Char('y'))).join(QLatin1Char('/')) << "Demucs Error"
        << ": File name too long." << ": File name too long.";
}

// An output folder that cannot be made is refused or reported with the
// reason, where the user reads it: the message and the status line.
void TestSeparation::a_folder_too_long_says_why()
{
    QFETCH(QString, subfolder);
    QFETCH(QString, title);
    QFETCH(QString, says);
    QFETCH(QString, status);
    DialogUnderTest d;
    QVERIFY(load_and_wait(d.dlg, source()));
    d.ui.type("Output subfolder", subfolder);
    QVERIFY(d.ui.click("Extract Stems"));
    wait_for_separation(d.dlg);

    QCOMPARE(d.log.titles(), QStringList{title});
    QVERIFY2(d.log.shown[0].text.contains(says), qPrintable(d.log.shown[0].text));
    if (!status.isEmpty()) {
        QVERIFY2(d.ui.status().startsWith(QLatin1String("Separation failed: Cannot create the output folder ")) &&
                     d.ui.status().endsWith(status),
                 qPrintable(d.ui.status()));
        QVERIFY(d.ui.status().size() < 240);
    }
    QCOMPARE(QDir(home_->recordings()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestSeparation::extract_from_where_one_types_data()
{
    QTest::addColumn<QString>("kind");   // "field", "spin box" or "combo box"
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("typed");  // typed into it just before, without Return
    QTest::addColumn<QString>("folder");  // where the stems go, below ~/recordings
    QTest::addColumn<double>("seconds");  // the stems' length

    const QString usual = QStringLiteral("my_song/htdemucs/my_song");
    QTest::newRow("the output subfolder") << "field" << "Output subfolder" << "Typed Stems"
                                          << "Typed Stems/htdemucs/my_song" << 3.0;
    QTest::newRow("the range's start") << "field" << "Range start" << "0:01" << usual << 2.0;
    QTest::newRow("the link field") << "field" << "URL" << "" << usual << 3.0;
    QTest::newRow("a spin box") << "spin box" << "Shifts" << "2" << usual << 3.0;
    QTest::newRow("the model's field") << "combo box" << "Model" << "" << usual << 3.0;
}

// Ctrl+E extracts the stems from wherever the cursor is, with what was
// just typed there, as a click on the button does.
void TestSeparation::extract_from_where_one_types()
{
    QFETCH(QString, kind);
    QFETCH(QString, label);
    QFETCH(QString, typed);
    QFETCH(QString, folder);
    QFETCH(double, seconds);

    DialogUnderTest d;
    d.dlg.show();
    d.dlg.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&d.dlg));
    QVERIFY(load_and_wait(d.dlg, source()));
    QWidget* control = kind == QLatin1String("field")      ? static_cast<QWidget*>(d.ui.field(label))
                       : kind == QLatin1String("spin box") ? static_cast<QWidget*>(d.ui.spin_box(label))
                                                           : static_cast<QWidget*>(d.ui.combo(label));
    control->setFocus();
    QTRY_VERIFY(control->hasFocus());
    QWidget* typed_into = QApplication::focusWidget();
    TakesCtrlE x11_keys;
    typed_into->installEventFilter(&x11_keys);
    if (!typed.isEmpty()) {
        QTest::keyClick(typed_into, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(typed_into, typed);
    }
    QTest::keyClick(d.dlg.windowHandle(), Qt::Key_E, Qt::ControlModifier);
    QTRY_VERIFY(d.dlg.jobs().separating() || !d.dlg.session().stems_dir().isEmpty());
    wait_for_separation(d.dlg);

    QCOMPARE(d.log.titles(), QStringList());
    QCOMPARE(d.dlg.session().stems_dir(), QDir(home_->recordings()).filePath(folder));
    const auto info = probe_media(d.dlg.session().stems().value(QStringLiteral("vocals")));
    QVERIFY(info);
    QVERIFY2(qAbs(info->duration_s - seconds) < 0.05, qPrintable(QString::number(info->duration_s)));
    if (kind == QLatin1String("spin box"))
        QCOMPARE(d.dlg.session().separation_options().shifts, typed.toInt());
}

// Two songs loaded and separated one after the other with the default
// settings end in folders of their own, named after them; a third song
// with the same name as the first gets a folder of its own too.
void TestSeparation::two_songs_keep_their_own_stems()
{
    const QString first = QDir(media_).filePath(QStringLiteral("First Song.wav"));
    const QString second = QDir(media_).filePath(QStringLiteral("Second Song (Live).wav"));
    // Same file name in a different folder, so only the name taken in the recordings folder can
    // tell it from the first song.
    const QString again = root_.filePath(QStringLiteral("other album/First Song.wav"));
    QVERIFY(QDir().mkpath(QFileInfo(again).path()));
    // The last argument differs for each song, which gives stems with different bytes; the final
    // check depends on that.
    write_tone_wav(first, 12.0, 44100, 2, 330.0);
    write_tone_wav(second, 12.0, 44100, 2, 550.0);
    write_tone_wav(again, 12.0, 44100, 2, 770.0);

    DialogUnderTest d;
    // An insert with an existing key replaces the value, so a song that reused another's folder
    // would show up as a missing key.
    QMap<QString, QByteArray> kept;  // stems folder -> its vocals' bytes
    // An unreadable file gives an empty array. The check for emptiness further down is needed
    // because two failed reads would compare as equal.
    const auto read = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // One dialog handles all three, so the proposed subfolder has to follow each new song rather
    // than stay at the first one's name.
    for (const QString& song : {first, second, again}) {
        QVERIFY(load_and_wait(d.dlg, song));
        QVERIFY(d.ui.click("Extract Stems"));
        wait_for_separation(d.dlg);
        QCOMPARE(d.log.titles(), QStringList());
        kept.insert(d.dlg.session().stems_dir(), read(d.dlg.session().stems().value(QStringLiteral("vocals"))));
    }
    const QDir rec(home_->recordings());
    // QMap returns its keys sorted, so the third song comes second here. Only the outer folder
    // gets the "_2"; the inner one keeps the song's name. Space and brackets each become an
    // underscore, hence "Second_Song__Live_".
    QCOMPARE(kept.keys(), (QStringList{rec.filePath(QStringLiteral("First_Song/htdemucs/First_Song")),
                                       rec.filePath(QStringLiteral("First_Song_2/htdemucs/First_Song")),
                                       rec.filePath(QStringLiteral("Second_Song__Live_/htdemucs/Second_Song__Live_"))}));
    for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
        QVERIFY(!it.value().isEmpty());
        // Read again after all three runs: the bytes must equal those taken right after each
        // song's own run, so no later song wrote over them.
        QCOMPARE(read(QDir(it.key()).filePath(QStringLiteral("vocals.wav"))), it.value());  // intact
    }
    QCOMPARE(QSet<QByteArray>(kept.cbegin(), kept.cend()).size(), 3);  // three different songs
}

void TestSeparation::the_same_song_again_data()
{
    QTest::addColumn<QString>("typed");  // the subfolder the user typed; none: the window's proposal
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("subfolder_after");  // what the field then proposes
    QTest::newRow("proposed") << "" << "my_song/htdemucs/my_song" << "my_song_2";
    QTest::newRow("typed") << "Live Set" << "Live Set/htdemucs/my_song" << "Live Set";
}

// A second Extract Stems of the song on screen goes where a new song would:
// into a subfolder of its own when the window chose the first, into the
// user's when the user chose it; the first stems stay as they were.
void TestSeparation::the_same_song_again()
{
    QFETCH(QString, typed);
    QFETCH(QString, first);
    QFETCH(QString, subfolder_after);
    DialogUnderTest d;
    QVERIFY(load_and_wait(d.dlg, source()));
    if (!typed.isEmpty())
        d.ui.type("Output subfolder", typed);
    QVERIFY(d.ui.click("Extract Stems"));
    wait_for_separation(d.dlg);
    const QDir rec(home_->recordings());
    QCOMPARE(d.dlg.session().stems_dir(), rec.filePath(first));
    QCOMPARE(d.ui.field(QStringLiteral("Output subfolder"))->text(), subfolder_after);
    const QString first_vocals = rec.filePath(first + QStringLiteral("/vocals.wav"));
    const QDateTime written = QFileInfo(first_vocals).lastModified();

    QVERIFY(d.ui.click("Extract Stems"));
    wait_for_separation(d.dlg);
    QCOMPARE(d.log.titles(), QStringList());
    const QString second = d.dlg.session().stems_dir();
    QVERIFY2(second != rec.filePath(first), qPrintable(second));
    if (typed.isEmpty())
        QCOMPARE(second, rec.filePath(QStringLiteral("my_song_2/htdemucs/my_song")));
    else
        QVERIFY2(second.startsWith(rec.filePath(typed) + QLatin1Char('/')), qPrintable(second));
    QCOMPARE(QFileInfo(first_vocals).lastModified(), written);
}

void TestSeparation::bar_moves_while_it_runs()
{
    // Without the delay the job could finish between two polls, and the state waited for below
    // would never be seen.
    env_->set("STEMDESK_STANDIN_DELAY", QStringLiteral("0.2"));
    DialogUnderTest d;
    QVERIFY(load_and_wait(d.dlg, source()));
    QVERIFY(d.ui.click("Extract Stems"));
    // A report beyond the first few lines while the job still runs and no
    // result has arrived.
    QTRY_VERIFY_WITH_TIMEOUT(d.ui.bar(QStringLiteral("Stems progress"))->value() >= 12 &&
                                 d.dlg.session().items().isEmpty() && d.dlg.jobs().separating(),
                             JOB_LIMIT_MS);
    QVERIFY(d.ui.bar_text("Stems progress").startsWith(QStringLiteral("Processing... ")));
    wait_for_separation(d.dlg);
    QCOMPARE(d.ui.bar(QStringLiteral("Stems progress"))->value(), 100);
    QCOMPARE(d.ui.rows().size(), 4);
}

void TestSeparation::cancelling_ends_the_separation_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("a new song") << "new song";
}

// A separation that is cancelled, or whose song is replaced by another,
// ends with the separator and its own children, and leaves no result and
// no folder behind.
void TestSeparation::cancelling_ends_the_separation()
{
    QFETCH(QString, how);
    const QString pid_file = root_.filePath(QStringLiteral("standin.pids"));
    const QString long_source = slow_separation_source(pid_file);
    DialogUnderTest d;
    // With the range on, only the default ten seconds would be separated; the whole track keeps
    // the job running long enough to be cancelled.
    d.ui.set_checked("Use only this range", false);
    QVERIFY(load_and_wait(d.dlg, long_source));
    QVERIFY(d.ui.click("Extract Stems"));
    QVERIFY(d.ui.can_click("Cancel separation or repair"));
    QVERIFY(!d.ui.can_click("Extract Stems"));  // one separation at a time
    // Waits until both processes have reported themselves. Cancelling sooner could pass without
    // showing that the separator's child ends too.
    QTRY_COMPARE_WITH_TIMEOUT(read_pids(pid_file).size(), qsizetype(2), JOB_LIMIT_MS);
    // Copied before the cancel, so the checks below don't depend on the file any more.
    const QList<qint64> pids = read_pids(pid_file);  // the separator and its ffmpeg

    if (how == QLatin1String("cancel"))
        QVERIFY(d.ui.click("Cancel separation or repair"));
    else
        QVERIFY(load_and_wait(d.dlg, source()));
    wait_for_separation(d.dlg);

    // Polled, because processes may take a moment to disappear after the window has stopped
    // counting the job as running.
    QTRY_VERIFY_WITH_TIMEOUT(process_gone(pids[0]) && process_gone(pids[1]), 10000);
    // A cancel is not a failure: no message appears, and both ways of ending leave the same
    // "Cancelled" texts.
    QCOMPARE(d.log.titles(), QStringList());
    QCOMPARE(d.ui.bar_text("Stems progress"), QStringLiteral("Cancelled"));
    QCOMPARE(d.ui.status(), QStringLiteral("Cancelled"));
    QCOMPARE(d.ui.rows(), QStringList());
    QVERIFY(d.dlg.session().stems_dir().isEmpty());
    QVERIFY(!d.ui.can_click("Cancel separation or repair"));
    QVERIFY(d.ui.can_click("Extract Stems"));
    // The cancelled separation removed the folders it made, and left no
    // partial stems; the next song is proposed its own name.
    QCOMPARE(QDir(home_->recordings()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    // Loads the same song once more. Had its folder stayed behind, the name would count as taken
    // and get a number, as two_songs_keep_their_own_stems() shows.
    QVERIFY(load_and_wait(d.dlg, long_source));
    QCOMPARE(d.ui.field("Output subfolder")->text(), QStringLiteral("long"));
}

void TestSeparation::destroying_the_dialog_ends_the_separation()
{
    const QString pid_file = root_.filePath(QStringLiteral("standin.pids"));
    const QString long_source = slow_separation_source(pid_file);
    // Held by pointer so that the dialog can be destroyed in the middle of the test, while the
    // separation runs.
    auto d = std::make_unique<DialogUnderTest>();
    QVERIFY(load_and_wait(d->dlg, long_source));
    QVERIFY(d->ui.click("Extract Stems"));
    QTRY_COMPARE_WITH_TIMEOUT(read_pids(pid_file).size(), qsizetype(2), JOB_LIMIT_MS);
    const QList<qint64> pids = read_pids(pid_file);  // the separator and its ffmpeg
    // Proves that both are alive just before the dialog goes; otherwise the checks after it would
    // also pass for a job that had already ended.
    QVERIFY(!process_gone(pids[0]) && !process_gone(pids[1]));

    d.reset();

    // No waiting here: the separator has to be gone by the time the dialog's destructor returns.
    // Its ffmpeg, a child of the separator, is given up to ten seconds.
    QVERIFY(process_gone(pids[0]));
    QTRY_VERIFY_WITH_TIMEOUT(process_gone(pids[1]), 10000);
}

// Supplies main() with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(TestSeparation)
#include "test_separation.moc"
