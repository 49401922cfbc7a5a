// "Fix Kick Ducking" in the window: the button rule, the start checks, the
// job's progress and result on the window, and its failures.

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <cmath>
#include <limits>

#include "core/tools.h"
#include "repair/ducking_repair.h"
#include "support/ui/dialog_fixture.h"
#include "support/duck_fixtures.h"
#include "support/scoped_env.h"
#include "support/stem_files.h"
#include "support/ui/list_support.h"
#include "support/ui/window_support.h"
#include "ui/draggable_stem_list_widget.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

constexpr int JOB_LIMIT_MS = 60000;

QString file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll().toBase64()) : QString();
}

}  // namespace

class TestDuckingFix : public QObject {
    Q_OBJECT

    // A stems folder as a separation leaves it: half a second of drums with
    // kicks at 44.1 kHz, mono vocals, a shorter bass, and other.wav.
    QString make_stems_folder(const QString& root)
    {
        const QString folder = QDir(root).filePath(QStringLiteral("recordings/Café Mix/htdemucs/Song — take 1"));
        [&] { QVERIFY(QDir().mkpath(folder)); }();
        const QDir dir(folder);
        write_sound(dir.filePath(QStringLiteral("drums.wav")), kick_signal(22050, 2, 44100, 0.125), 44100);
        write_sound(dir.filePath(QStringLiteral("vocals.wav")), sine_signal(22050, 1, 44100, 500, 0.4), 44100);
        write_sound(dir.filePath(QStringLiteral("bass.wav")), sine_signal(18000, 2, 44100, 100, 0.4), 44100);
        write_sound(dir.filePath(QStringLiteral("other.wav")), sine_signal(22050, 2, 44100, 400, 0.4), 44100);
        return folder;
    }

    // The stems folder made and loaded as "Add Folder of Stems…" loads it.
    QString load_stems_folder(URLDemucsDialog& dlg, const QString& root)
    {
        const QString folder = make_stems_folder(root);
        dlg.session().set_stems_dir(folder);
        dlg.preview_panel().load_stems_folder(folder);
        return folder;
    }

    // Starts the repair from the button and waits for its end.
    static void repair(URLDemucsDialog& dlg)
    {
        QVERIFY(stems_ui(dlg).fix_ducking_btn->isEnabled());
        stems_ui(dlg).fix_ducking_btn->click();
        QVERIFY(!stems_ui(dlg).fix_ducking_btn->isEnabled());
        QVERIFY(!stems_ui(dlg).sep_btn->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!dlg.stem_jobs_panel().repairing(), JOB_LIMIT_MS);
    }

private Q_SLOTS:
    void initTestCase();
    void button_rule_data();
    void button_rule();
    void start_needs_stems_data();
    void start_needs_stems();
    void repair_replaces_stems_in_the_map();
    void failure_leaves_map_and_list();
    void non_finite_samples_are_shown_when_done();
    void missing_facilities();
    void result_after_a_new_source_is_merged();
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
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QStringList>("gone");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("drums and vocals") << QStringList{"drums", "vocals"} << QStringList{} << true;
    QTest::newRow("drums and melody") << QStringList{"drums", "melody"} << QStringList{} << true;
    QTest::newRow("drums alone") << QStringList{"drums"} << QStringList{} << false;
    QTest::newRow("drums and other") << QStringList{"drums", "other"} << QStringList{} << false;
    QTest::newRow("no drums") << QStringList{"vocals", "bass", "melody"} << QStringList{} << false;
    QTest::newRow("drums file gone") << QStringList{"drums", "vocals"} << QStringList{"drums"} << false;
    QTest::newRow("only stem gone") << QStringList{"drums", "bass"} << QStringList{"bass"} << false;
    QTest::newRow("one of two gone") << QStringList{"drums", "bass", "vocals"} << QStringList{"bass"} << true;
}

void TestDuckingFix::button_rule()
{
    QFETCH(QStringList, keys);
    QFETCH(QStringList, gone);
    QFETCH(bool, enabled);
    WindowUnderTest w;
    StemMap stems;
    for (const QString& key : keys) {
        const QString path = write_file(w.home.path(), key + QStringLiteral(".wav"));
        stems.insert(key, path);
        if (gone.contains(key))
            QFile::remove(path);
    }
    set_separated_stems(w.dlg, stems);
    QCOMPARE(stems_ui(w.dlg).fix_ducking_btn->isEnabled(), enabled);
}

void TestDuckingFix::start_needs_stems_data()
{
    QTest::addColumn<bool>("with_map");
    QTest::addColumn<bool>("with_folder");
    QTest::newRow("empty map") << false << true;
    QTest::newRow("no stems folder") << true << false;
}

void TestDuckingFix::start_needs_stems()
{
    QFETCH(bool, with_map);
    QFETCH(bool, with_folder);
    WindowUnderTest w;
    if (with_map)
        set_separated_stems(w.dlg, {{QStringLiteral("drums"), write_file(w.home.path(), QStringLiteral("drums.wav"))}});
    w.dlg.session().set_stems_dir(with_folder ? w.home.path() : QString());
    stems_ui(w.dlg).sep_prog->setFormat(QStringLiteral("before"));
    w.dlg.stem_jobs_panel().start_ducking_fix();
    QCOMPARE(messages(w.log), QStringList{"warning: No Stems: Extract first."});
    QVERIFY(!w.dlg.stem_jobs_panel().repairing());
    QCOMPARE(stems_ui(w.dlg).sep_prog->format(), QStringLiteral("before"));
}

void TestDuckingFix::repair_replaces_stems_in_the_map()
{
    WindowUnderTest w;
    URLDemucsDialog& dlg = w.dlg;
    const QString folder = load_stems_folder(dlg, w.home.path());
    const QString drums = dlg.session().stems().value(QStringLiteral("drums"));
    // A drum detail file in the list, as "Extract Drum Details" leaves it.
    const QString kick = write_file(folder, QStringLiteral("drums_kick.wav"));
    dlg.preview_panel().add_items({kick});
    QCOMPARE(preview_ui(dlg).preview_list->count(), 5);

    QSignalSpy bar(stems_ui(dlg).sep_prog, &QProgressBar::valueChanged);
    repair(dlg);
    QCOMPARE(messages(w.log), QStringList());
    QList<int> values;
    for (const QList<QVariant>& v : bar)
        values.append(v.at(0).toInt());
    QCOMPARE(values, (QList<int>{5, 25, 75, 100}));
    QCOMPARE(stems_ui(dlg).sep_prog->value(), 100);
    QCOMPARE(stems_ui(dlg).sep_prog->format(), QStringLiteral("Repair complete. Preview list updated."));

    const QDir repaired(QDir(folder).filePath(QStringLiteral("repaired")));
    QStringList keys = dlg.session().stems().keys();
    keys.sort();
    QCOMPARE(keys, (QStringList{"bass", "drums", "melody", "vocals"}));
    QCOMPARE(dlg.session().stems().value(QStringLiteral("drums")), drums);
    QCOMPARE(dlg.session().stems().value(QStringLiteral("vocals")), repaired.filePath(QStringLiteral("vocals_repaired.wav")));
    QCOMPARE(dlg.session().stems().value(QStringLiteral("bass")), repaired.filePath(QStringLiteral("bass_repaired.wav")));
    QCOMPARE(dlg.session().stems().value(QStringLiteral("melody")), repaired.filePath(QStringLiteral("melody_repaired.wav")));
    // The list shows the map; the drum detail file stays on disk, unlisted.
    QCOMPARE(item_texts(preview_ui(dlg).preview_list),
             (QStringList{"Vocals — vocals_repaired.wav", "Drums — drums.wav", "Bass — bass_repaired.wav",
                          "Melody — melody_repaired.wav"}));
    QVERIFY(QFile::exists(kick));
    QVERIFY(!stems_ui(dlg).sep_btn->isEnabled());  // the refresh decides: no source is loaded
    QVERIFY(stems_ui(dlg).fix_ducking_btn->isEnabled());

    // 44.1 kHz stems come back at 48 kHz in 24 bits, all cut to the shortest
    // (the bass), the mono vocals as two identical channels.
    const auto frames = static_cast<qsizetype>(std::ceil(18000 * (48000.0 / 44100.0)));
    for (const char* key : {"vocals", "bass", "melody"}) {
        const QString path = dlg.session().stems().value(QLatin1String(key));
        const StoredSound s = read_sound(path);
        QCOMPARE(s.sr, 48000);
        QCOMPARE(wav_bits_per_sample(path), 24);
        QCOMPARE(s.signal.channels, 2);
        QCOMPARE(qsizetype(s.signal.data.size() / 2), frames);
    }
    const StoredSound vocals = read_sound(dlg.session().stems().value(QStringLiteral("vocals")));
    for (std::size_t i = 0; i < vocals.signal.data.size(); i += 2)
        QCOMPARE(vocals.signal.data[i], vocals.signal.data[i + 1]);
    QCOMPARE(read_sound(drums).sr, 44100);  // the drums are never rewritten

    // Repeating reads the original stems again, not the repaired ones the
    // map now names: the same files, byte for byte, also after a rescan of
    // the folder, and the same as a repair of the four originals named one
    // by one.
    const QStringList names = {"vocals_repaired.wav", "bass_repaired.wav", "melody_repaired.wav"};
    QStringList first;
    for (const QString& name : names)
        first.append(file_bytes(repaired.filePath(name)));
    repair(dlg);
    preview_ui(dlg).refresh_stems_btn->setEnabled(true);
    preview_ui(dlg).refresh_stems_btn->click();
    repair(dlg);
    QCOMPARE(messages(w.log), QStringList());
    QCOMPARE(dlg.session().stems().value(QStringLiteral("vocals")), repaired.filePath(QStringLiteral("vocals_repaired.wav")));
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
    WindowUnderTest w;
    const QString folder = load_stems_folder(w.dlg, w.home.path());
    Signal vocals = sine_signal(22050, 2, 44100, 500, 0.4);
    vocals.data[7] = std::numeric_limits<float>::infinity();
    vocals.data[20001] = std::numeric_limits<float>::quiet_NaN();
    write_sound(QDir(folder).filePath(QStringLiteral("vocals.wav")), vocals, 44100, SoundFileFormat::wav_float);
    repair(w.dlg);
    QCOMPARE(messages(w.log), QStringList{"warning: Ducking Fix: vocals: 2 non-finite samples treated as silence"});
    QCOMPARE(stems_ui(w.dlg).sep_prog->format(), QStringLiteral("Repair complete. Preview list updated."));

    // The next repair starts without the last one's remarks.
    write_sound(QDir(folder).filePath(QStringLiteral("vocals.wav")), sine_signal(22050, 2, 44100, 500, 0.4), 44100);
    w.log.shown.clear();
    repair(w.dlg);
    QCOMPARE(messages(w.log), QStringList());
}

void TestDuckingFix::failure_leaves_map_and_list()
{
    WindowUnderTest w;
    URLDemucsDialog& dlg = w.dlg;
    const QString folder = load_stems_folder(dlg, w.home.path());
    stems_ui(dlg).fix_ducking_btn->click();
    // The bass vanishes after the button was enabled but before it is read.
    QFile::remove(dlg.session().stems().value(QStringLiteral("bass")));
    const StemMap before = dlg.session().stems();
    const QStringList listed = item_texts(preview_ui(dlg).preview_list);
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.stem_jobs_panel().repairing(), JOB_LIMIT_MS);

    QCOMPARE(w.log.shown.size(), 1);
    QCOMPARE(w.log.shown[0].kind, Prompts::Kind::Critical);
    QCOMPARE(w.log.shown[0].title, QStringLiteral("Ducking Fix Error"));
    QVERIFY(w.log.shown[0].text.startsWith(QStringLiteral("Ducking fix failed: ")));
    QVERIFY2(w.log.shown[0].text.contains(QStringLiteral("bass.wav")), qPrintable(w.log.shown[0].text));
    QCOMPARE(stems_ui(dlg).sep_prog->format(), QStringLiteral("Repair Failed"));
    QCOMPARE(dlg.session().stems(), before);
    QCOMPARE(item_texts(preview_ui(dlg).preview_list), listed);
}

void TestDuckingFix::missing_facilities()
{
    ScopedCapabilities caps;
    HAS_DUCK_DEPS = false;
    WindowUnderTest w;
    const QString folder = load_stems_folder(w.dlg, w.home.path());
    QSignalSpy bar(stems_ui(w.dlg).sep_prog, &QProgressBar::valueChanged);
    repair(w.dlg);
    QCOMPARE(w.log.shown.size(), 1);
    QCOMPARE(w.log.shown[0].title, QStringLiteral("Ducking Fix Error"));
    QCOMPARE(w.log.shown[0].text, ducking_fix_error_text(RepairUnavailable()));
    QVERIFY(!w.log.shown[0].text.startsWith(QStringLiteral("Ducking fix failed")));
    QCOMPARE(bar.count(), 0);  // no progress was sent
    QCOMPARE(stems_ui(w.dlg).sep_prog->format(), QStringLiteral("Repair Failed"));
    QVERIFY(!QFileInfo::exists(QDir(folder).filePath(QStringLiteral("repaired"))));
}

void TestDuckingFix::result_after_a_new_source_is_merged()
{
    WindowUnderTest w;
    URLDemucsDialog& dlg = w.dlg;
    const QString folder = make_stems_folder(w.home.path());
    set_separated_stems(dlg, {{QStringLiteral("drums"), QDir(folder).filePath(QStringLiteral("drums.wav"))},
                              {QStringLiteral("vocals"), QDir(folder).filePath(QStringLiteral("vocals.wav"))},
                              {QStringLiteral("other"), QDir(folder).filePath(QStringLiteral("other.wav"))}});
    stems_ui(dlg).fix_ducking_btn->click();
    // A new fetch empties the map and the list while the repair runs.
    dlg.session().begin_fetch();
    QTRY_VERIFY_WITH_TIMEOUT(!dlg.stem_jobs_panel().repairing(), JOB_LIMIT_MS);
    QCOMPARE(messages(w.log), QStringList());
    // "other" is not a stem the repair treats.
    QCOMPARE(dlg.session().stems().keys(), (QStringList{"vocals", "drums"}));
    QCOMPARE(item_texts(preview_ui(dlg).preview_list), (QStringList{"Vocals — vocals_repaired.wav", "Drums — drums.wav"}));
}

void TestDuckingFix::closing_during_a_repair()
{
    TempHome home;
    auto dlg = std::make_unique<URLDemucsDialog>();
    load_stems_folder(*dlg, home.path());
    stems_ui(*dlg).fix_ducking_btn->click();
    QVERIFY(dlg->stem_jobs_panel().repairing());
    QCOMPARE(dlg->jobs().running_count(), 1);
    dlg.reset();  // waits for the job's thread instead of aborting the process
}

QTEST_MAIN(TestDuckingFix)
#include "test_ducking_fix.moc"
