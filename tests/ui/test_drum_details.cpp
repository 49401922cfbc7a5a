// "Extract Drum Details" in the window with the real ffmpeg, and with
// stand-ins where ffmpeg fails, takes its time or writes nothing: each
// detail joins the list by its role, once; refusals say why and change
// nothing; a failed or cancelled detail leaves an earlier file as it was.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "core/tools.h"
#include "jobs/song_jobs.h"
#include "support/media.h"
#include "support/scoped_env.h"
#include "support/test_support.h"
#include "support/ui/dialog_fixture.h"

using namespace stemdesk;
using namespace stemdesk::test;

// Drives the window's drum detail buttons from click to finished job, then checks the prompts, the
// progress bar, the list rows and the files on disk. Qt Test calls init() before each test
// function and data row and cleanup() after it, so each starts with a new window and a folder
// holding just the drums file. A typical test clicks through ui(), lets wait_for_jobs() run the
// work to its end, and only then compares results. Tests that need another ffmpeg write a script
// of that name into a temporary folder and put the folder first on the path before clicking.
class TestDrumDetails : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void extracts_every_kind_data();
    void extracts_every_kind();
    void extracting_twice_lists_once();
    void waiting_details_run_in_one_pass();
    void refusals_data();
    void refusals();
    void ffmpeg_failure_marks_the_bar_data();
    void ffmpeg_failure_marks_the_bar();
    void command_without_output();
    void button_rule();

private:
    const WindowDriver& ui() const { return w_->ui; }
    QString bar() const { return ui().bar_text(QStringLiteral("Stems progress")); }

    // Set by init() and emptied by cleanup(), so ui() and bar() may be called only between the
    // two.
    std::unique_ptr<WindowUnderTest> w_;
    // Path of the drums file that init() writes. The tests look for extracted details in the same
    // folder.
    QString drums_;
};

void TestDrumDetails::initTestCase()
{
    init_system_for_tests();
}

// A separation's drums stem, alone in its song's folder, and listed.
void TestDrumDetails::init()
{
    w_ = std::make_unique<WindowUnderTest>();
    // The spaces, the accented letter and the long dash are kept on purpose: these names must
    // survive the trip into ffmpeg's arguments and back into the list.
    const QString folder = QDir(w_->home.recordings()).filePath(QStringLiteral("Café Session/htdemucs/Song — live"));
    QVERIFY(QDir().mkpath(folder));
    drums_ = QDir(folder).filePath(QStringLiteral("drums.wav"));
    write_tone_wav(drums_, 1.0, 44100, 1, 80.0);
    set_separated_stems(w_->dlg, {drums_});
    QCOMPARE(ui().rows(), QStringList{"Drums — drums.wav"});
}

void TestDrumDetails::cleanup()
{
    w_.reset();
    // The "no ffmpeg" refusal turns this global flag off. Qt Test runs cleanup() even after a
    // failed check, so restoring it here keeps that row from spoiling the ones that follow.
    HAS_FFMPEG = true;
}

void TestDrumDetails::extracts_every_kind_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("row");
    // Appended to "Play " to name the pad's button. It can differ from the file's suffix, as with
    // "Hi-Hats" and drums_hihat.wav.
    QTest::addColumn<QString>("pad");
    QTest::newRow("kick") << "Extract Kick" << "drums_kick.wav" << "Kick — drums_kick.wav" << "Kick";
    QTest::newRow("snare") << "Extract Snare" << "drums_snare.wav" << "Snare — drums_snare.wav" << "Snare";
    QTest::newRow("hihat") << "Extract Hi-Hats" << "drums_hihat.wav" << "Hi-Hats — drums_hihat.wav" << "Hi-Hats";
    QTest::newRow("percussion") << "Extract Percussion" << "drums_percussion.wav"
                                << "Percussion — drums_percussion.wav" << "Percussion";
}

void TestDrumDetails::extracts_every_kind()
{
    QFETCH(QString, button);
    QFETCH(QString, file);
    QFETCH(QString, row);
    QFETCH(QString, pad);
    QVERIFY(!ui().can_click(QStringLiteral("Play ") + pad));
    QVERIFY(ui().click(button));
    // Has to be asked before waiting, because once the job is done the same button is expected to
    // be off again.
    QVERIFY(ui().can_click(QStringLiteral("Cancel drum details")));
    QVERIFY(wait_for_jobs(w_->dlg));
    const QString output = QFileInfo(drums_).dir().filePath(file);
    QVERIFY2(w_->log.shown.isEmpty(), qPrintable(messages(w_->log).join(QLatin1Char('\n'))));
    QVERIFY(QFileInfo(output).isFile());
    const auto info = probe_media(output);
    QVERIFY(info);
    QCOMPARE(info->codec, QStringLiteral("pcm_s16le"));
    // The drums were written with 44100 and 1, so 48000 and 2 show that the output format is set
    // by the extraction and not taken over from the source.
    QCOMPARE(info->sample_rate, 48000);
    QCOMPARE(info->channels, 2);
    QCOMPARE(bar(), QStringLiteral("Created ") + file);
    QCOMPARE(ui().status(), QStringLiteral("Created ") + file);
    // The detail joins the song's list by its role, and its pad can play it.
    QCOMPARE(ui().rows(), (QStringList{"Drums — drums.wav", row}));
    QCOMPARE(w_->dlg.session().stems().value(QStringLiteral("drums")), drums_);
    QVERIFY(ui().can_click(QStringLiteral("Play ") + pad));
    QVERIFY(!ui().can_click(QStringLiteral("Cancel drum details")));
}

void TestDrumDetails::extracting_twice_lists_once()
{
    QVERIFY(ui().click(QStringLiteral("Extract Kick")));
    QVERIFY(wait_for_jobs(w_->dlg));
    QVERIFY(ui().click(QStringLiteral("Extract Kick")));
    QVERIFY(wait_for_jobs(w_->dlg));
    QCOMPARE(messages(w_->log), QStringList());
    QCOMPARE(ui().rows(), (QStringList{"Drums — drums.wav", "Kick — drums_kick.wav"}));
    // The pattern skips drums.wav but would match a leftover such as drums_kick.wav.part, so this
    // also proves that no partial file stays behind.
    const QStringList files = QFileInfo(drums_).dir().entryList({QStringLiteral("drums_*")}, QDir::Files);
    QCOMPARE(files, QStringList{"drums_kick.wav"});
}

// The first button runs its detail alone; the three pressed meanwhile wait
// and then run together: their ffmpeg runs all start before any ends.
void TestDrumDetails::waiting_details_run_in_one_pass()
{
    QTemporaryDir bin;
    const QString log = bin.filePath(QStringLiteral("runs.txt"));
    // Looked up before the path is changed. Afterwards the search would find the script below,
    // which would then call itself.
    const auto real = which(QStringLiteral("ffmpeg"));
    QVERIFY(real);
    // Logs a start line with the arguments, runs the real ffmpeg, then logs an end line. The exit
    // code is saved in rc first, since the echo would replace it and hide a failure from the
    // window.
    test::write_script(bin.filePath(QStringLiteral("ffmpeg")),
                       "printf 'start %s\\n' \"$*\" >> \"" + QFile::encodeName(log) + "\"\n\"" +
                           QFile::encodeName(*real) + "\" \"$@\"\nrc=$?\necho end >> \"" + QFile::encodeName(log) +
                           "\"\nexit $rc\n");
    test::ScopedEnv path;
    path.prepend_path(bin.path());
    // No waiting between the clicks: the later three have to arrive while the kick is still being
    // extracted, or they would not be queued together.
    for (const char* button : {"Extract Kick", "Extract Snare", "Extract Hi-Hats", "Extract Percussion"})
        QVERIFY2(ui().click(QString::fromUtf8(button)), button);
    QVERIFY(wait_for_jobs(w_->dlg));

    QCOMPARE(messages(w_->log), QStringList());
    QFile recorded(log);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(recorded.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Guards the fixed indexes used next.
    QVERIFY(lines.size() >= 4);
    QVERIFY(lines[0].startsWith(QLatin1String("start ")) && lines[0].contains(QLatin1String("drums_kick.wav.part")));
    QCOMPARE(lines[1], QStringLiteral("end"));
    // Finds the first end after the kick's own start and end at 0 and 1. With three starts at 2, 3
    // and 4 the next end is at 5, so mid(2, 3) takes exactly those starts. A detail run only after
    // another had ended would be missing from that text.
    const qsizetype together = lines.indexOf(QStringLiteral("end"), 2);
    const QString started = lines.mid(2, together - 2).join(QLatin1Char('\n'));
    for (const char* file : {"drums_snare.wav.part", "drums_hihat.wav.part", "drums_percussion.wav.part"})
        QVERIFY2(started.contains(QLatin1String(file)), file);
    const QStringList files = {"drums_kick.wav", "drums_snare.wav", "drums_hihat.wav", "drums_percussion.wav"};
    for (const QString& file : files)
        QVERIFY(QFileInfo(QFileInfo(drums_).dir().filePath(file)).isFile());
    QCOMPARE(ui().rows().size(), 5);
    // The bar names only the details of the last pass, in the order they were clicked. The kick
    // finished in its own pass before.
    QCOMPARE(ui().bar_text(QStringLiteral("Stems progress")),
             QStringLiteral("Created drums_snare.wav, drums_hihat.wav, drums_percussion.wav"));
}

void TestDrumDetails::refusals_data()
{
    // Names the change made before asking; empty leaves the window as init() made it.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("button");  // pressed by the user; empty: the role below is asked for in code
    QTest::addColumn<QString>("role");
    // Level, title and text of the one prompt expected, joined as messages() gives them.
    QTest::addColumn<QString>("message");
    QTest::newRow("no ffmpeg") << "no-ffmpeg" << "Extract Kick" << ""
                               << "critical: FFmpeg needed: ffmpeg.exe not found.";
    // The list does not change when the file is deleted, so the button can still be clicked and
    // the check at the start has to catch the missing file.
    QTest::newRow("drums file gone since it was listed")
        << "drums-gone" << "Extract Snare" << "" << "information: No Drums: Extract/load drums first.";
    QTest::newRow("no drums listed") << "no-drums" << "" << "kick"
                                     << "information: No Drums: Extract/load drums first.";
    QTest::newRow("unknown kind") << "" << "" << "tom" << "warning: Filter Missing: No audio filter defined for 'tom'.";
}

void TestDrumDetails::refusals()
{
    QFETCH(QString, setup);
    QFETCH(QString, button);
    QFETCH(QString, role);
    QFETCH(QString, message);
    if (setup == QLatin1String("no-ffmpeg")) {
        HAS_FFMPEG = false;
    } else if (setup == QLatin1String("drums-gone")) {
        QVERIFY(QFile::remove(drums_));
    } else if (setup == QLatin1String("no-drums")) {
        QVERIFY(ui().click(QStringLiteral("Clear List")));
        QVERIFY(!ui().can_click(QStringLiteral("Extract Kick")));
    }
    // Taken after the setup, because "Clear List" changes the rows itself and only the refusal's
    // effect is to be measured.
    const QString bar_before = bar();
    const QStringList rows_before = ui().rows();
    if (button.isEmpty())
        w_->dlg.jobs().extract_drum_details({role});
    else
        QVERIFY(ui().click(button));
    // Waits even though no job is expected, so that one started by mistake would have finished and
    // shown up in the checks below.
    QVERIFY(wait_for_jobs(w_->dlg));
    QCOMPARE(messages(w_->log), QStringList{message});
    QCOMPARE(bar(), bar_before);
    QCOMPARE(ui().rows(), rows_before);
    QCOMPARE(QFileInfo(drums_).dir().entryList({QStringLiteral("drums_*")}, QDir::Files), QStringList());
}

void TestDrumDetails::ffmpeg_failure_marks_the_bar_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("bar");
    QTest::newRow("ffmpeg fails") << "fails" << QStringList{"FFmpeg Error"} << "Failed";
    QTest::newRow("cancelled") << "cancelled" << QStringList{} << "Cancelled";
}

// A detail that fails or is cancelled leaves an earlier file of its name as
// it was, and nothing half-written beside it.
void TestDrumDetails::ffmpeg_failure_marks_the_bar()
{
    QFETCH(QString, how);
    QFETCH(QStringList, titles);
    QFETCH(QString, bar);
    // The same name "Extract Percussion" writes to, so the run has an existing file it could
    // damage.
    const QString earlier = QFileInfo(drums_).dir().filePath(QStringLiteral("drums_percussion.wav"));
    write_tone_wav(earlier, 0.5);
    const QByteArray earlier_bytes = [&] {
        QFile f(earlier);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QTemporaryDir bin;
    ScopedEnv path;
    if (how == QLatin1String("fails")) {
        // The file still exists and so passes the check for missing drums, but its content cannot
        // be decoded. The path is left alone here, so the real ffmpeg does the failing. The
        // block's end closes the file, which flushes the text before the click.
        QFile broken(drums_);
        QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("this is no audio");
    } else {
        // An ffmpeg that writes a little and then takes its time.
        write_script(bin.filePath(QStringLiteral("ffmpeg")),
                     "for a in \"$@\"; do last=\"$a\"; done\necho partial > \"$last\"\nexec sleep 30\n");
        path.prepend_path(bin.path());
    }
    QVERIFY(ui().click(QStringLiteral("Extract Percussion")));
    if (how == QLatin1String("cancelled")) {
        // Cancelling before the partial file exists would prove nothing about its removal, so the
        // click waits until the script has written it.
        QTRY_VERIFY(QFileInfo::exists(earlier + QStringLiteral(".part")));
        QVERIFY(ui().click(QStringLiteral("Cancel drum details")));
    }
    // The limit is well under the script's 30 seconds of sleep, so a cancel that merely let the
    // command run out would fail here.
    QVERIFY(wait_for_jobs(w_->dlg, 10000));
    QCOMPARE(w_->log.titles(), titles);
    // The fetched column hides the method of the same name, hence this->.
    QCOMPARE(this->bar(), bar);
    QCOMPARE(ui().rows(), QStringList{"Drums — drums.wav"});
    QFile again(earlier);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), earlier_bytes);
    QVERIFY(!QFileInfo::exists(earlier + QStringLiteral(".part")));
    QVERIFY(!ui().can_click(QStringLiteral("Cancel drum details")));
}

void TestDrumDetails::command_without_output()
{
    QTemporaryDir bin;
    // Reports success without creating a file, so the result has to be judged by the file and not
    // by the exit code alone.
    write_script(bin.filePath(QStringLiteral("ffmpeg")), "exit 0\n");
    {
        ScopedEnv path;
        path.prepend_path(bin.path());
        QVERIFY(ui().click(QStringLiteral("Extract Percussion")));
        QVERIFY(wait_for_jobs(w_->dlg));
    }
    QVERIFY(w_->log.shown.isEmpty());
    // This outcome is told on the bar only; no prompt is shown and no row is added.
    QCOMPARE(bar(), QStringLiteral("Did not create percussion"));
    QCOMPARE(ui().rows(), QStringList{"Drums — drums.wav"});
}

void TestDrumDetails::button_rule()
{
    const QStringList buttons = {QStringLiteral("Extract Kick"), QStringLiteral("Extract Snare"),
                                 QStringLiteral("Extract Hi-Hats"), QStringLiteral("Extract Percussion")};
    for (const QString& b : buttons)
        QVERIFY2(ui().can_click(b), qPrintable(b));
    // The drums' file is looked at again whenever the list changes.
    QVERIFY(QFile::remove(drums_));
    // Deleting the file does not update the buttons by itself; the refresh changes the list and so
    // triggers the new look at the disk.
    QVERIFY(ui().click(QStringLiteral("Refresh Stems Folder")));
    for (const QString& b : buttons)
        QVERIFY2(!ui().can_click(b), qPrintable(b));
    // Stems without drums.
    write_tone_wav(QFileInfo(drums_).dir().filePath(QStringLiteral("vocals.wav")), 0.1);
    // The list has a stem again, so the buttons staying off now depends on the drums being absent
    // and not on an empty list.
    QVERIFY(ui().click(QStringLiteral("Refresh Stems Folder")));
    QCOMPARE(ui().rows(), QStringList{"Vocals — vocals.wav"});
    for (const QString& b : buttons)
        QVERIFY2(!ui().can_click(b), qPrintable(b));
}

QTEST_MAIN(TestDrumDetails)
#include "test_drum_details.moc"
