// "Fix Kick Ducking" in the window: the button rule, the start checks, the
// job's progress and result on the window (each stem once, with its
// repaired file), results that no longer belong to the list, its failures,
// and closing the window while it runs.

#include <QDir>
#include <QFile>
#include <QProgressBar>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <limits>

#include "core/tools.h"
#include "jobs/song_jobs.h"
#include "repair/ducking_repair.h"
#include "support/duck_fixtures.h"
#include "support/scoped_env.h"
#include "support/stem_files.h"
#include "support/ui/dialog_fixture.h"
#include "support/ui/list_actions.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

constexpr int JOB_LIMIT_MS = 60000;

QString file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().toBase64()) : QString();
}

// A stems folder as a separation leaves it: half a second of drums with
// kicks at 44.1 kHz, mono vocals, a shorter bass, and other.wav.
QString make_stems_folder(const QString& root, const QString& song = QStringLiteral("Song — take 1"))
{
    const QString folder = QDir(root).filePath(QStringLiteral("recordings/Café Mix/htdemucs/") + song);
    if (!QDir().mkpath(folder))
        return QString();
    const QDir dir(folder);
    write_sound(dir.filePath(QStringLiteral("drums.wav")), kick_signal(22050, 2, 44100, 0.125), 44100);
    write_sound(dir.filePath(QStringLiteral("vocals.wav")), sine_signal(22050, 1, 44100, 500, 0.4), 44100);
    write_sound(dir.filePath(QStringLiteral("bass.wav")), sine_signal(18000, 2, 44100, 100, 0.4), 44100);
    write_sound(dir.filePath(QStringLiteral("other.wav")), sine_signal(22050, 2, 44100, 400, 0.4), 44100);
    return folder;
}

struct Window : WindowUnderTest {
    QString bar() const { return ui.bar_text(QStringLiteral("Stems progress")); }
    // A song's stems folder made and loaded as a user loads it.
    QString load_stems_folder()
    {
        const QString folder = make_stems_folder(home.path());
        return add_stems_folder(*this, folder) ? folder : QString();
    }
    // Starts the repair from the button and waits for its end.
    void repair()
    {
        QVERIFY(ui.click(QStringLiteral("Fix Kick Ducking")));
        QVERIFY(!ui.can_click(QStringLiteral("Fix Kick Ducking")));
        QVERIFY(ui.can_click(QStringLiteral("Cancel separation or repair")));
        QVERIFY(wait_for_jobs(dlg, JOB_LIMIT_MS));
        QVERIFY(!ui.can_click(QStringLiteral("Cancel separation or repair")));
    }
};

}  // namespace

class TestDuckingFix : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void button_rule_data();
    void button_rule();
    void start_needs_stems_data();
    void start_needs_stems();
    void repair_lists_each_stem_once();
    void failure_leaves_the_list();
    void non_finite_samples_are_shown_when_done();
    void missing_facilities();
    void result_for_stems_no_longer_listed_data();
    void result_for_stems_no_longer_listed();
    void closing_during_a_repair_data();
    void closing_during_a_repair();
};

void TestDuckingFix::initTestCase()
{
    init_system_for_tests();
    if (!sound_files_supported())
        QSKIP("built without libsndfile: the repair is not available");
}

void TestDuckingFix::button_rule_data()
{
    QTest::addColumn<QStringList>("files");  // the stems folder's files
    QTest::addColumn<QStringList>("gone");   // removed once listed, before the list changes again
    QTest::addColumn<bool>("enabled");
    QTest::newRow("drums and vocals") << QStringList{"drums.wav", "vocals.wav"} << QStringList{} << true;
    QTest::newRow("drums and melody") << QStringList{"drums.wav", "melody.wav"} << QStringList{} << true;
    QTest::newRow("drums and other, which stands for melody") << QStringList{"drums.wav", "other.wav"}
                                                              << QStringList{} << true;
    QTest::newRow("drums alone") << QStringList{"drums.wav"} << QStringList{} << false;
    QTest::newRow("drums and guitar") << QStringList{"drums.wav", "guitar.wav"} << QStringList{} << false;
    QTest::newRow("no drums") << QStringList{"vocals.wav", "bass.wav", "melody.wav"} << QStringList{} << false;
    QTest::newRow("drums file gone") << QStringList{"drums.wav", "vocals.wav"} << QStringList{"drums.wav"} << false;
    QTest::newRow("only stem gone") << QStringList{"drums.wav", "bass.wav"} << QStringList{"bass.wav"} << false;
    QTest::newRow("one of two gone") << QStringList{"drums.wav", "bass.wav", "vocals.wav"} << QStringList{"bass.wav"}
                                     << true;
}

void TestDuckingFix::button_rule()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, gone);
    QFETCH(bool, enabled);
    Window w;
    const QString folder = QDir(w.home.path()).filePath(QStringLiteral("stems"));
    for (const QString& name : files)
        QVERIFY(!write_file(folder, name).isEmpty());
    QVERIFY(add_stems_folder(w, folder));
    for (const QString& name : gone)
        QVERIFY(QFile::remove(QDir(folder).filePath(name)));
    // The list changes (a file added by hand): the button looks at the files again.
    QVERIFY(add_files_by_hand(w, {write_file(w.home.path(), QStringLiteral("take.wav"))}));
    QCOMPARE(w.ui.can_click(QStringLiteral("Fix Kick Ducking")), enabled);
}

void TestDuckingFix::start_needs_stems_data()
{
    QTest::addColumn<bool>("with_stems");  // stems without a folder, else nothing yet
    QTest::newRow("nothing separated yet") << false;
    QTest::newRow("stems without a stems folder") << true;
}

// The button is not usable then; the check stands however the repair is asked for.
void TestDuckingFix::start_needs_stems()
{
    QFETCH(bool, with_stems);
    Window w;
    if (with_stems) {
        const QString drums = write_file(w.home.path(), QStringLiteral("drums.wav"));
        const QString vocals = write_file(w.home.path(), QStringLiteral("vocals.wav"));
        QVERIFY(w.dlg.session().accept_separation({drums, vocals}, QString(), w.dlg.session().source_nonce()));
        QCOMPARE(w.dlg.session().stems().keys(), (QStringList{"vocals", "drums"}));
    }
    const QString bar_before = w.bar();
    QVERIFY(!w.dlg.jobs().repair());
    QCOMPARE(messages(w.log), QStringList{"warning: No Stems: Extract first."});
    QVERIFY(!w.dlg.jobs().repairing());
    QCOMPARE(w.bar(), bar_before);
}

void TestDuckingFix::repair_lists_each_stem_once()
{
    Window w;
    const QString folder = make_stems_folder(w.home.path());
    // A drum detail, as "Extract Drum Details" leaves it.
    const QString kick = write_file(folder, QStringLiteral("drums_kick.wav"));
    QVERIFY(add_stems_folder(w, folder));
    const QString drums = QDir(folder).filePath(QStringLiteral("drums.wav"));
    QCOMPARE(w.ui.rows(), (QStringList{"Vocals — vocals.wav", "Drums — drums.wav", "Bass — bass.wav",
                                       "Melody — other.wav", "Kick — drums_kick.wav"}));

    QSignalSpy bar(w.ui.bar(QStringLiteral("Stems progress")), &QProgressBar::valueChanged);
    w.repair();
    QCOMPARE(messages(w.log), QStringList());
    QList<int> values;
    for (const QList<QVariant>& v : bar)
        values.append(v.at(0).toInt());
    QCOMPARE(values, (QList<int>{5, 25, 75, 100}));
    QCOMPARE(w.bar(), QStringLiteral("Repair complete. Preview list updated."));
    const QDir repaired(QDir(folder).filePath(QStringLiteral("repaired")));
    QCOMPARE(w.ui.status(), QStringLiteral("Repair complete: 3 stems in ") + repaired.path());

    // Each stem once, with its repaired file; the drums and the drum detail
    // as they were.
    QCOMPARE(w.ui.rows(), (QStringList{"Vocals — vocals_repaired.wav", "Drums — drums.wav", "Bass — bass_repaired.wav",
                                       "Melody — melody_repaired.wav", "Kick — drums_kick.wav"}));
    const StemMap stems = w.dlg.session().stems();
    QCOMPARE(stems.value(QStringLiteral("drums")), drums);
    QCOMPARE(stems.value(QStringLiteral("kick")), kick);
    QCOMPARE(stems.value(QStringLiteral("vocals")), repaired.filePath(QStringLiteral("vocals_repaired.wav")));
    QCOMPARE(stems.value(QStringLiteral("bass")), repaired.filePath(QStringLiteral("bass_repaired.wav")));
    QCOMPARE(stems.value(QStringLiteral("melody")), repaired.filePath(QStringLiteral("melody_repaired.wav")));
    QVERIFY(!w.ui.can_click(QStringLiteral("Extract Stems")));  // no song is loaded
    QVERIFY(w.ui.can_click(QStringLiteral("Fix Kick Ducking")));

    // 44.1 kHz stems come back at 48 kHz in 24 bits, all cut to the shortest
    // (the bass), the mono vocals as two identical channels.
    const auto frames = static_cast<qsizetype>(std::ceil(18000 * (48000.0 / 44100.0)));
    for (const char* key : {"vocals", "bass", "melody"}) {
        const QString path = stems.value(QLatin1String(key));
        const StoredSound s = read_sound(path);
        QCOMPARE(s.sr, 48000);
        QCOMPARE(wav_bits_per_sample(path), 24);
        QCOMPARE(s.signal.channels, 2);
        QCOMPARE(qsizetype(s.signal.data.size() / 2), frames);
    }
    const StoredSound vocals = read_sound(stems.value(QStringLiteral("vocals")));
    for (std::size_t i = 0; i < vocals.signal.data.size(); i += 2)
        QCOMPARE(vocals.signal.data[i], vocals.signal.data[i + 1]);
    QCOMPARE(read_sound(drums).sr, 44100);  // the drums are never rewritten

    // Repeating reads the original stems again, not the repaired ones the
    // list now shows: the same files, byte for byte, also after a rescan of
    // the folder, and the same as a repair of the four originals named one
    // by one.
    const QStringList names = {"vocals_repaired.wav", "bass_repaired.wav", "melody_repaired.wav"};
    QStringList first;
    for (const QString& name : names)
        first.append(file_bytes(repaired.filePath(name)));
    w.repair();
    QVERIFY(w.ui.click(QStringLiteral("Refresh Stems Folder")));
    QCOMPARE(w.ui.rows(), (QStringList{"Vocals — vocals_repaired.wav", "Drums — drums.wav", "Bass — bass_repaired.wav",
                                       "Melody — melody_repaired.wav", "Kick — drums_kick.wav"}));
    w.repair();
    QCOMPARE(messages(w.log), QStringList());
    QCOMPARE(w.dlg.session().stems().value(QStringLiteral("vocals")), repaired.filePath(QStringLiteral("vocals_repaired.wav")));
    QCOMPARE(folder_entries(repaired.path()),
             (QStringList{"bass_repaired.wav", "melody_repaired.wav", "vocals_repaired.wav"}));
    DuckingFixConfig named;
    named.stem_paths = {{QStringLiteral("drums"), drums},
                        {QStringLiteral("vocals"), QDir(folder).filePath(QStringLiteral("vocals.wav"))},
                        {QStringLiteral("bass"), QDir(folder).filePath(QStringLiteral("bass.wav"))},
                        {QStringLiteral("melody"), QDir(folder).filePath(QStringLiteral("other.wav"))}};
    named.out_dir = QDir(w.home.path()).filePath(QStringLiteral("named"));
    run_ducking_repair(named);
    for (qsizetype i = 0; i < names.size(); ++i) {
        QCOMPARE(file_bytes(repaired.filePath(names[i])), first[i]);
        QCOMPARE(file_bytes(QDir(named.out_dir).filePath(QStringLiteral("repaired/") + names[i])), first[i]);
    }
}

void TestDuckingFix::non_finite_samples_are_shown_when_done()
{
    Window w;
    const QString folder = w.load_stems_folder();
    QVERIFY(!folder.isEmpty());
    Signal vocals = sine_signal(22050, 2, 44100, 500, 0.4);
    vocals.data[7] = std::numeric_limits<float>::infinity();
    vocals.data[20001] = std::numeric_limits<float>::quiet_NaN();
    write_sound(QDir(folder).filePath(QStringLiteral("vocals.wav")), vocals, 44100, SoundFileFormat::wav_float);
    w.repair();
    QCOMPARE(messages(w.log), QStringList{"warning: Ducking Fix: vocals: 2 non-finite samples treated as silence"});
    QCOMPARE(w.bar(), QStringLiteral("Repair complete. Preview list updated."));

    // The next repair starts without the last one's remarks.
    write_sound(QDir(folder).filePath(QStringLiteral("vocals.wav")), sine_signal(22050, 2, 44100, 500, 0.4), 44100);
    w.log.shown.clear();
    w.repair();
    QCOMPARE(messages(w.log), QStringList());
}

void TestDuckingFix::failure_leaves_the_list()
{
    Window w;
    QVERIFY(!w.load_stems_folder().isEmpty());
    QVERIFY(w.ui.click(QStringLiteral("Fix Kick Ducking")));
    // The bass vanishes after the button was enabled but before it is read.
    QFile::remove(w.dlg.session().stems().value(QStringLiteral("bass")));
    const StemMap before = w.dlg.session().stems();
    const QStringList listed = w.ui.rows();
    QVERIFY(wait_for_jobs(w.dlg, JOB_LIMIT_MS));

    QCOMPARE(w.log.shown.size(), 1);
    QCOMPARE(w.log.shown[0].kind, Prompts::Kind::Critical);
    QCOMPARE(w.log.shown[0].title, QStringLiteral("Ducking Fix Error"));
    QVERIFY(w.log.shown[0].text.startsWith(QStringLiteral("Ducking fix failed: ")));
    QVERIFY2(w.log.shown[0].text.contains(QStringLiteral("bass.wav")), qPrintable(w.log.shown[0].text));
    QCOMPARE(w.bar(), QStringLiteral("Repair Failed"));
    QVERIFY2(w.ui.status().startsWith(QStringLiteral("Repair failed: Ducking fix failed: ")), qPrintable(w.ui.status()));
    QCOMPARE(w.dlg.session().stems(), before);
    QCOMPARE(w.ui.rows(), listed);
}

void TestDuckingFix::missing_facilities()
{
    ScopedCapabilities caps;
    HAS_DUCK_DEPS = false;
    Window w;
    const QString folder = w.load_stems_folder();
    QVERIFY(!folder.isEmpty());
    QSignalSpy bar(w.ui.bar(QStringLiteral("Stems progress")), &QProgressBar::valueChanged);
    w.repair();
    QCOMPARE(w.log.shown.size(), 1);
    QCOMPARE(w.log.shown[0].title, QStringLiteral("Ducking Fix Error"));
    QCOMPARE(w.log.shown[0].text, ducking_fix_error_text(RepairUnavailable()));
    QVERIFY(!w.log.shown[0].text.startsWith(QStringLiteral("Ducking fix failed")));
    QCOMPARE(bar.count(), 0);  // no progress was sent
    QCOMPARE(w.bar(), QStringLiteral("Repair Failed"));
    QVERIFY(!QFileInfo::exists(QDir(folder).filePath(QStringLiteral("repaired"))));
}

void TestDuckingFix::result_for_stems_no_longer_listed_data()
{
    QTest::addColumn<bool>("new_song");  // a new song, else another song's stems folder
    QTest::addColumn<QString>("bar");
    QTest::newRow("a new song") << true << "Cancelled";
    QTest::newRow("another folder of stems")
        << false << "The stems changed meanwhile; the repair was not listed";
}

// The repair of stems the list no longer shows is not listed, whenever it
// ends: before or after the list changed, the repair's result is handled
// afterwards.
void TestDuckingFix::result_for_stems_no_longer_listed()
{
    QFETCH(bool, new_song);
    QFETCH(QString, bar);
    Window w;
    QVERIFY(!w.load_stems_folder().isEmpty());
    const QString other = make_stems_folder(w.home.path(), QStringLiteral("Another Song"));
    QVERIFY(w.ui.click(QStringLiteral("Fix Kick Ducking")));
    if (new_song) {
        SongSource song;
        song.path = QDir(other).filePath(QStringLiteral("vocals.wav"));
        song.name = QStringLiteral("Another Song");
        w.dlg.session().set_source(song);
    } else {
        QVERIFY(add_stems_folder(w, other));
    }
    QVERIFY(wait_for_jobs(w.dlg, JOB_LIMIT_MS));
    QCOMPARE(messages(w.log), QStringList());
    QCOMPARE(w.bar(), bar);
    const QStringList others = {"Vocals — vocals.wav", "Drums — drums.wav", "Bass — bass.wav", "Melody — other.wav"};
    QCOMPARE(w.ui.rows(), new_song ? QStringList() : others);
    for (const auto& [role, path] : w.dlg.session().stems())
        QVERIFY2(path.startsWith(other + u'/'), qPrintable(path));
    QVERIFY(!QFileInfo::exists(QDir(other).filePath(QStringLiteral("repaired"))));
}

void TestDuckingFix::closing_during_a_repair_data()
{
    QTest::addColumn<bool>("escape");  // Escape, else the window's close
    QTest::newRow("Escape") << true;
    QTest::newRow("closed") << false;
}

// Asked first: "Keep Working" keeps the window and the repair; "Stop and
// Close" ends both. A window that goes meanwhile waits for the job's thread
// instead of aborting the process.
void TestDuckingFix::closing_during_a_repair()
{
    QFETCH(bool, escape);
    TempHome home;
    RecordingPrompts::Log log;
    auto dlg = std::make_unique<URLDemucsDialog>();
    dlg->set_prompts(std::make_unique<RecordingPrompts>(&log));
    WindowDriver ui(dlg.get());
    log.file_answers.push_back(make_stems_folder(home.path()));
    QVERIFY(ui.click(QStringLiteral("Add Folder of Stems\u2026")));
    dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(dlg.get()));
    const auto close = [&] {
        if (escape)
            QTest::keyClick(dlg.get(), Qt::Key_Escape);
        else
            dlg->close();
    };

    QVERIFY(ui.click(QStringLiteral("Fix Kick Ducking")));
    QVERIFY(dlg->jobs().repairing());
    log.ask_answers = {1};  // "Keep Working"
    close();
    QCOMPARE(log.asked.size(), 2);
    QCOMPARE(log.asked[1].what, QStringLiteral("ask"));
    QCOMPARE(log.asked[1].title, QStringLiteral("Stop and Close?"));
    QCOMPARE(log.asked[1].dir_or_name, QStringLiteral("A repair is running. Stop it and close?"));
    QCOMPARE(log.asked[1].filter, QStringLiteral("Stop and Close|Keep Working"));
    QVERIFY(dlg->isVisible());
    QVERIFY(dlg->jobs().repairing());

    log.ask_answers = {0};  // "Stop and Close"
    close();
    QCOMPARE(log.asked.size(), 3);
    QVERIFY(!dlg->isVisible());
    QVERIFY(!dlg->jobs().repairing());
    QCOMPARE(dlg->jobs().tracker().running_count(), 0);

    // Once more, and the window goes at once.
    QTRY_VERIFY(ui.can_click(QStringLiteral("Fix Kick Ducking")));
    QVERIFY(ui.click(QStringLiteral("Fix Kick Ducking")));
    QVERIFY(dlg->jobs().repairing());
    dlg.reset();
    QVERIFY(log.shown.isEmpty());
}

QTEST_MAIN(TestDuckingFix)
#include "test_ducking_fix.moc"
