// "Extract Drum Details" with the real ffmpeg, and with a recording stand-in
// where the exact command line matters.

#include <QDir>
#include <QFile>
#include <QListWidgetItem>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "core/tools.h"
#include "jobs/drum_details.h"
#include "support/media.h"
#include "support/scoped_env.h"
#include "support/stem_files.h"
#include "support/ui/dialog_fixture.h"
#include "support/test_support.h"
#include "support/ui/window_support.h"
#include "support/ui/list_support.h"
#include "ui/draggable_stem_list_widget.h"
#include "ui/url_demucs_dialog.h"

using namespace stemdesk;
using namespace stemdesk::test;

// Qt Test runs init() and cleanup() around each data row, so every row gets a new dialog with one
// generated drums file in its stems. Most tests start an extraction by a button or by
// extract_drum_detail(), wait for it with wait_for_details(), then compare the recorded message
// boxes, the bar's text, the preview list and the files beside the drums. Where ffmpeg must behave
// in a set way, a script of that name goes first on PATH. output_paths() and button_rule() start
// no extraction.
class TestDrumDetails : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void output_paths_data();
    void output_paths();
    void extracts_every_kind_data();
    void extracts_every_kind();
    void extracting_twice_lists_twice();
    void exact_command_line();
    void refusals_data();
    void refusals();
    void ffmpeg_failure_marks_the_bar_data();
    void ffmpeg_failure_marks_the_bar();
    void command_without_output();
    void button_rule();

private:
    std::unique_ptr<test::TempHome> home_;
    std::unique_ptr<URLDemucsDialog> dlg_;
    // The prompts object given to the dialog gets this log's address, so the dialog must go first.
    // Members are destroyed in reverse order, which would end the log before dlg_; cleanup()
    // prevents that by resetting dlg_ early.
    test::RecordingPrompts::Log log_;
    QString drums_;
};

void TestDrumDetails::initTestCase()
{
    test::init_system_for_tests();
}

void TestDrumDetails::init()
{
    home_ = std::make_unique<test::TempHome>();
    dlg_ = std::make_unique<URLDemucsDialog>();
    // The test object is reused for all rows, so messages from the row before would otherwise be
    // counted again.
    log_ = {};
    dlg_->set_prompts(std::make_unique<test::RecordingPrompts>(&log_));
    // The accent, the spaces and the dash make every extraction carry such a path through to
    // ffmpeg and back.
    const QString folder = QDir(home_->recordings()).filePath(QStringLiteral("Café Session/htdemucs/Song — live"));
    QVERIFY(QDir().mkpath(folder));
    drums_ = QDir(folder).filePath(QStringLiteral("drums.wav"));
    // Mono at 44100, unlike the 48000 Hz stereo expected of a detail, so a plain copy of the input
    // could not pass.
    test::write_tone_wav(drums_, 1.0, 44100, 1, 80.0);
    test::set_separated_stems(*dlg_, {{QStringLiteral("drums"), drums_}});
}

void TestDrumDetails::cleanup()
{
    // The dialog goes while its home folder and its log still exist.
    dlg_.reset();
    home_.reset();
    // The "no-ffmpeg" row of refusals() clears this global. cleanup() also runs after a failed
    // check, so later tests do not inherit the false value.
    HAS_FFMPEG = true;
}

void TestDrumDetails::output_paths_data()
{
    QTest::addColumn<QString>("drums");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("output");
    QTest::newRow("percussion") << "/x/y/drums.wav" << "percussion" << "/x/y/drums_percussion.wav";
    // Just the last extension is cut: "drums.repaired.flac" gives the base "drums.repaired", then
    // "_kick" and ".wav" follow, whatever the input's format.
    QTest::newRow("only the last extension") << "/x/drums.repaired.flac" << "kick" << "/x/drums.repaired_kick.wav";
    // A bare file name has no folder to write beside, so the third argument, "/rec", becomes the
    // folder.
    QTest::newRow("no folder part") << "drums.wav" << "snare" << "/rec/drums_snare.wav";
    QTest::newRow("no extension") << "/x/Drums" << "hihat" << "/x/Drums_hihat.wav";
}

void TestDrumDetails::output_paths()
{
    QFETCH(QString, drums);
    QFETCH(QString, suffix);
    QFETCH(QString, output);
    QCOMPARE(drum_detail_output_path(drums, suffix, QStringLiteral("/rec")), output);
}

void TestDrumDetails::extracts_every_kind_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("file");
    // The column holds a pointer to a member, not a button: Qt Test calls the data function before
    // init(), when no dialog exists yet.
    QTest::addColumn<QPushButton* PreviewPanel::Controls::*>("button");
    QTest::newRow("kick") << "kick" << "drums_kick.wav" << &PreviewPanel::Controls::kick_extract_btn;
    QTest::newRow("snare") << "snare" << "drums_snare.wav" << &PreviewPanel::Controls::snare_extract_btn;
    QTest::newRow("hihat") << "hihat" << "drums_hihat.wav" << &PreviewPanel::Controls::hh_extract_btn;
    // The kind and the file's suffix differ here: "perc" is asked for, "percussion" is written.
    QTest::newRow("perc") << "perc" << "drums_percussion.wav" << &PreviewPanel::Controls::perc_extract_btn;
}

void TestDrumDetails::extracts_every_kind()
{
    QFETCH(QString, kind);
    QFETCH(QString, file);
    QFETCH(QPushButton* PreviewPanel::Controls::*, button);
    // The member pointer is resolved on this row's own dialog. click() does nothing on a disabled
    // button, so this check makes that failure show here.
    QVERIFY((preview_ui(*dlg_).*button)->isEnabled());
    (preview_ui(*dlg_).*button)->click();
    QVERIFY(wait_for_details(*dlg_));
    const QString output = QFileInfo(drums_).dir().filePath(file);
    QVERIFY2(log_.shown.isEmpty(), qPrintable(log_.titles().join(QLatin1Char(','))));
    QVERIFY(QFileInfo(output).isFile());
    const auto info = test::probe_media(output);
    QVERIFY(info);
    // The command names no codec; 16-bit PCM is what ffmpeg picks for WAV by default.
    QCOMPARE(info->codec, QStringLiteral("pcm_s16le"));
    QCOMPARE(info->sample_rate, 48000);
    QCOMPARE(info->channels, 2);
    QCOMPARE(stems_ui(*dlg_).sep_prog->format(), QStringLiteral("Created ") + file);
    QCOMPARE(test::item_texts(preview_ui(*dlg_).preview_list), QStringList{file});
    // The row's text is the bare file name, and the full path travels in the user role.
    QCOMPARE(preview_ui(*dlg_).preview_list->item(0)->data(Qt::UserRole).toString(), output);
    QVERIFY(preview_ui(*dlg_).clear_list_btn->isEnabled());
    // The derived file joins the list, not the stem map.
    QCOMPARE(dlg_->session().stems().keys(), QStringList{"drums"});
}

void TestDrumDetails::extracting_twice_lists_twice()
{
    dlg_->preview_panel().extract_drum_detail(QStringLiteral("kick"));
    // The first run must have ended, so that the second one meets its finished file.
    QVERIFY(wait_for_details(*dlg_));
    dlg_->preview_panel().extract_drum_detail(QStringLiteral("kick"));
    QVERIFY(wait_for_details(*dlg_));
    QCOMPARE(test::item_texts(preview_ui(*dlg_).preview_list), (QStringList{"drums_kick.wav", "drums_kick.wav"}));
    // The pattern needs the underscore, so drums.wav is left out, while a leftover
    // "drums_kick.wav.part" would be caught. Two rows thus stand for one file.
    const QStringList files = QFileInfo(drums_).dir().entryList({QStringLiteral("drums_*")}, QDir::Files);
    QCOMPARE(files, QStringList{"drums_kick.wav"});
}

void TestDrumDetails::exact_command_line()
{
    // A stand-in ffmpeg that records its arguments and writes the output.
    QTemporaryDir bin;
    const QString log = bin.filePath(QStringLiteral("args.txt"));
    // The first loop writes one argument per line, so a path with spaces stays whole. The second
    // loop ends with the last argument, the output path, and a few bytes are written there so that
    // the run counts as having made a file.
    test::write_script(bin.filePath(QStringLiteral("ffmpeg")),
                       "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + QFile::encodeName(log) +
                           "\"\nfor a in \"$@\"; do last=\"$a\"; done\nprintf RIFF > \"$last\"\n");
    {
        // PATH must stay changed until the wait is over, and it is put back at the end of the
        // block.
        test::ScopedEnv path;
        path.prepend_path(bin.path());
        dlg_->preview_panel().extract_drum_detail(QStringLiteral("hihat"));
        QVERIFY(wait_for_details(*dlg_));
    }

    QFile recorded(log);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    // Skipping empty parts drops the piece after the last newline.
    const QStringList args = QString::fromUtf8(recorded.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Written beside its place, then renamed into it.
    const QString output = QFileInfo(drums_).dir().filePath(QStringLiteral("drums_hihat.wav"));
    // "-f wav" is needed because ffmpeg cannot tell the format from a name ending in ".part"; "-y"
    // keeps it from asking before it overwrites a file.
    QCOMPARE(args, (QStringList{"-y", "-i", drums_, "-af", "highpass=f=6000,afftdn=nr=10", "-ac", "2", "-ar",
                                "48000", "-f", "wav", output + QStringLiteral(".part")}));
    QVERIFY(QFileInfo(output).isFile());
    QVERIFY(!QFileInfo::exists(output + QStringLiteral(".part")));
}

void TestDrumDetails::refusals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("setup");
    QTest::addColumn<int>("box_kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("no ffmpeg") << "kick" << "no-ffmpeg" << int(Prompts::Kind::Critical) << "FFmpeg needed"
                               << "ffmpeg.exe not found.";
    QTest::newRow("no drums entry") << "kick" << "no-drums" << int(Prompts::Kind::Information) << "No Drums"
                                    << "Extract/load drums first.";
    // The stem map still names the file here, so an entry alone is not enough: the file must exist
    // when the detail is asked for.
    QTest::newRow("drums file gone") << "snare" << "drums-gone" << int(Prompts::Kind::Information) << "No Drums"
                                     << "Extract/load drums first.";
    // No button asks for "tom", so this row relies on the direct call. The setup is empty and the
    // drums are present, which leaves the missing filter as the reason to refuse.
    QTest::newRow("unknown kind") << "tom" << "" << int(Prompts::Kind::Warning) << "Filter Missing"
                                  << "No audio filter defined for 'tom'.";
}

void TestDrumDetails::refusals()
{
    QFETCH(QString, kind);
    QFETCH(QString, setup);
    QFETCH(int, box_kind);
    QFETCH(QString, title);
    QFETCH(QString, text);
    if (setup == QLatin1String("no-ffmpeg"))
        HAS_FFMPEG = false;
    else if (setup == QLatin1String("no-drums"))
        test::set_separated_stems(*dlg_, {});
    else if (setup == QLatin1String("drums-gone"))
        QFile::remove(drums_);
    // A marker text: a refusal must come before the bar is touched, so it has to be there
    // unchanged afterwards.
    stems_ui(*dlg_).sep_prog->setFormat(QStringLiteral("before"));
    dlg_->preview_panel().extract_drum_detail(kind);
    QVERIFY(wait_for_details(*dlg_));
    QCOMPARE(log_.shown.size(), 1);
    QCOMPARE(int(log_.shown[0].kind), box_kind);
    QCOMPARE(log_.shown[0].title, title);
    QCOMPARE(log_.shown[0].text, text);
    QCOMPARE(stems_ui(*dlg_).sep_prog->format(), QStringLiteral("before"));
    QCOMPARE(preview_ui(*dlg_).preview_list->count(), 0);
}

void TestDrumDetails::ffmpeg_failure_marks_the_bar_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("bar");
    // A failure shows one box, while a cancel, being the user's own choice, shows none and is told
    // by the bar alone.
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
    // This is the very path that "perc" writes to, so the run has something to spoil.
    const QString earlier = QFileInfo(drums_).dir().filePath(QStringLiteral("drums_percussion.wav"));
    test::write_tone_wav(earlier, 0.5);
    const QByteArray earlier_bytes = [&] {
        QFile f(earlier);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QTemporaryDir bin;
    // Declared after the folder, so PATH is restored before the folder is deleted. In the "fails"
    // row it stays unchanged and the real ffmpeg runs.
    test::ScopedEnv path;
    if (how == QLatin1String("fails")) {
        // The file still exists, so the start checks pass and ffmpeg itself fails on the content.
        // Leaving the block closes the file, which puts the text on disk before the extraction
        // starts.
        QFile broken(drums_);
        QVERIFY(broken.open(QIODevice::WriteOnly | QIODevice::Truncate));
        broken.write("this is no audio");
    } else {
        // An ffmpeg that writes a little and then takes its time.
        test::write_script(bin.filePath(QStringLiteral("ffmpeg")),
                           "for a in \"$@\"; do last=\"$a\"; done\necho partial > \"$last\"\nexec sleep 30\n");
        // "exec" turns the shell into the sleep, so stopping the process leaves no child behind.
        path.prepend_path(bin.path());
    }
    dlg_->preview_panel().extract_drum_detail(QStringLiteral("perc"));
    if (how == QLatin1String("cancelled")) {
        // Waiting for the partial file makes sure that the cancel comes in mid-run, with something
        // to clear away.
        QTRY_VERIFY(QFileInfo::exists(earlier + QStringLiteral(".part")));
        // The dialog is not shown in this test, so isVisible() would be false in any case;
        // isVisibleTo() tells whether the button would appear with it.
        QVERIFY(preview_ui(*dlg_).details_cancel_btn->isVisibleTo(dlg_.get()));
        preview_ui(*dlg_).details_cancel_btn->click();
    }
    // The script sleeps for 30 seconds and the limit is 10, so the cancelled row passes only if
    // the cancel really ends the run.
    QVERIFY(wait_for_details(*dlg_, 10000));
    QCOMPARE(log_.titles(), titles);
    QCOMPARE(stems_ui(*dlg_).sep_prog->format(), bar);
    QCOMPARE(preview_ui(*dlg_).preview_list->count(), 0);
    QFile again(earlier);
    QVERIFY(again.open(QIODevice::ReadOnly));
    QCOMPARE(again.readAll(), earlier_bytes);
    QVERIFY(!QFileInfo::exists(earlier + QStringLiteral(".part")));
    QVERIFY(!preview_ui(*dlg_).details_cancel_btn->isVisibleTo(dlg_.get()));
}

void TestDrumDetails::command_without_output()
{
    QTemporaryDir bin;
    // The exit code reports success but no file is made, so the result has to be judged by the
    // file as well.
    test::write_script(bin.filePath(QStringLiteral("ffmpeg")), "exit 0\n");
    {
        test::ScopedEnv path;
        path.prepend_path(bin.path());
        dlg_->preview_panel().extract_drum_detail(QStringLiteral("perc"));
        QVERIFY(wait_for_details(*dlg_));
    }
    QVERIFY(log_.shown.isEmpty());
    // The bar uses the file's suffix, "percussion", not the kind "perc", and no box is shown.
    QCOMPARE(stems_ui(*dlg_).sep_prog->format(), QStringLiteral("Did not create percussion"));
    QCOMPARE(preview_ui(*dlg_).preview_list->count(), 0);
}

void TestDrumDetails::button_rule()
{
    const QList<QPushButton*> buttons = {preview_ui(*dlg_).kick_extract_btn, preview_ui(*dlg_).snare_extract_btn, preview_ui(*dlg_).hh_extract_btn, preview_ui(*dlg_).perc_extract_btn};
    for (QPushButton* b : buttons)
        QVERIFY(b->isEnabled());
    // First case: the drums entry stays but its file is gone. The stems are set again because that
    // is what makes the buttons look at the disk.
    QFile::remove(drums_);
    test::set_separated_stems(*dlg_, {{QStringLiteral("drums"), drums_}});  // looked at again
    for (QPushButton* b : buttons)
        QVERIFY(!b->isEnabled());
    // Second case: the file is back and still called drums.wav, but it is listed as vocals. The
    // role decides, not the file's name.
    test::write_tone_wav(drums_, 0.1);
    test::set_separated_stems(*dlg_, {{QStringLiteral("vocals"), drums_}});
    for (QPushButton* b : buttons)
        QVERIFY(!b->isEnabled());
}

// The class is declared in a .cpp file, so the moc output included below is needed for its slots
// to be found and run.
QTEST_MAIN(TestDrumDetails)
#include "test_drum_details.moc"
