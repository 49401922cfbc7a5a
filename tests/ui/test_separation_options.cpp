// The separation's options in the window ("Stems", "Format", "Device",
// "Quality") with the stand-in separator: what each sets reaches Demucs as
// its own command line spells it; what comes back (two stems, WAV depths,
// FLAC, MP3) is listed, played on the pads and opened in the Mixer, and is
// repaired and gives drum details where there are drums; the repair and
// the details say why they cannot run on two stems without drums; a
// device that is not there shows the separator's own words; and the
// window remembers the options.

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "core/tools.h"
#include "jobs/song_jobs.h"
#include "practice/mixer_session.h"
#include "session/separation_options.h"
#include "session/stem_session.h"
#include "support/scoped_env.h"
#include "support/test_support.h"
#include "support/ui/dialog_fixture.h"
#include "ui/mixer/mixer_window.h"
#include "ui/mixer/waveform_view.h"
#include "ui/preview_panel.h"
#include "ui/url_demucs_dialog.h"
#include "ui/window_settings.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// The longest a wait may take, not a fixed delay: each wait ends as soon as its condition holds,
// so a quick run never comes near 90 seconds.
constexpr int JOB_LIMIT_MS = 90000;

// Every row of the open Mixer reads its files and shows their waveform.
void mixer_reads_every_row(URLDemucsDialog& dlg)
{
    // The Mixer has to be opened first. A check that fails in this helper marks the test as failed
    // but returns only from the helper, so the caller carries on with its next line.
    MixerWindow* mixer = dlg.preview_panel().mixer();
    QVERIFY(mixer);
    const MixerSession& song = mixer->session();
    // The stems' rows (the Remainder's has no file of its own).
    for (int i = 0; i < song.tracks().size(); ++i) {
        QCOMPARE(song.open_error(i), QString());
        WaveformView* wave = nullptr;
        // A view is found by its accessible name, so a track called "Bass" needs a view called
        // "Bass waveform". If two views had the same name, the last one found would be used.
        for (WaveformView* w : mixer->findChildren<WaveformView*>()) {
            if (w->accessibleName() == song.tracks()[i].name + QStringLiteral(" waveform"))
                wave = w;
        }
        QVERIFY(wave);
        // The overview may not be there at once. The macro keeps the event loop running while it
        // polls, so work that reports back through events can arrive.
        QTRY_VERIFY_WITH_TIMEOUT(wave->overview() != nullptr, JOB_LIMIT_MS);
    }
}

// Applies "Label=value" settings to the window's controls as a user would:
// a combo box's item chosen, a spin box's value typed.
void apply(const WindowDriver& ui, const QStringList& settings)
{
    // Settings are made in the order of the list, which is why the lists put Format=MP3 before the
    // bitrate and Model before Segment.
    for (const QString& setting : settings) {
        // Splits at the first equals sign only: "Device=GPU (CUDA)" gives "Device" and "GPU
        // (CUDA)", and any later equals sign would stay in the value.
        const QString label = setting.section(QLatin1Char('='), 0, 0);
        const QString value = setting.section(QLatin1Char('='), 1);
        // These four labels are spin boxes and any other label is taken for a combo box, so a new
        // numeric option has to be added to this condition before a test can set it.
        if (label == QLatin1String("Shifts") || label == QLatin1String("Overlap") ||
            label == QLatin1String("Segment") || label == QLatin1String("Jobs"))
            ui.set_number(label, value);
        else
            ui.choose(label, value);
    }
}

}  // namespace

// Qt Test calls initTestCase once, then init and cleanup around every data row, so rows share the
// song and the folder but get their own home, capabilities and environment. A function ending in
// _data fills the table for the test of the same name, which fetches the columns by name.
class TestSeparationOptions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void each_option_reaches_the_separator_data();
    void each_option_reaches_the_separator();
    void stems_in_every_format_are_repaired_and_give_drum_details_data();
    void stems_in_every_format_are_repaired_and_give_drum_details();
    void a_device_that_is_not_there_data();
    void a_device_that_is_not_there();
    void a_refused_value_starts_nothing();
    void the_options_are_remembered();

private:
    // Loads the song, sets `settings`, extracts its stems and waits.
    void separate(DialogUnderTest& d, const QStringList& settings);

    // Declared first so that it is destroyed last: the folder goes only after the members below,
    // among them the one that points TMPDIR into it.
    QTemporaryDir root_;
    QString song_;
    QString args_file_;
    // Kept for the whole run, unlike env_, which is made anew for every row.
    std::unique_ptr<ScopedEnv> tmpdir_;
    std::unique_ptr<TempHome> home_;
    std::unique_ptr<ScopedCapabilities> caps_;
    std::unique_ptr<ScopedEnv> env_;
};

void TestSeparationOptions::initTestCase()
{
    init_system_for_tests();
    // A failure in initTestCase makes Qt Test skip all the tests, so a machine without the tools
    // gets this one message instead of a failure per row.
    QVERIFY2(HAS_FFMPEG, "ffmpeg and ffprobe are needed");
    // The folder is made before TMPDIR names it, as setting the variable does not create it.
    QVERIFY(QDir().mkpath(root_.filePath(QStringLiteral("tmp"))));
    tmpdir_ = std::make_unique<ScopedEnv>();
    tmpdir_->set("TMPDIR", root_.filePath(QStringLiteral("tmp")));
    // The space in this name and in that of the arguments file takes such paths through every run;
    // a command line split at blanks would not match the expected arguments.
    song_ = root_.filePath(QStringLiteral("my song.wav"));
    write_tone_wav(song_, 3.0, 44100, 2, 2500.0);
    args_file_ = root_.filePath(QStringLiteral("standin args"));
}

void TestSeparationOptions::init()
{
    home_ = std::make_unique<TempHome>();
    caps_ = std::make_unique<ScopedCapabilities>();
    // A fresh environment for each row, so a variable one test sets, such as
    // STEMDESK_STANDIN_CUDA, is set through an object the next row does not share.
    env_ = std::make_unique<ScopedEnv>();
    use_standin_command(*env_);
    env_->set("STEMDESK_STANDIN_ARGS", args_file_);
    // The file lies in the folder all rows share. Left in place, one row could read the arguments
    // of the row before, and the test that expects no file would fail.
    QFile::remove(args_file_);
}

void TestSeparationOptions::cleanup()
{
    // Taken down in the reverse of the order in init.
    env_.reset();
    caps_.reset();
    home_.reset();
}

void TestSeparationOptions::separate(DialogUnderTest& d, const QStringList& settings)
{
    d.ui.set_checked("Use only this range", false);
    QVERIFY(load_and_wait(d.dlg, song_));
    apply(d.ui, settings);
    QVERIFY(d.ui.click("Extract Stems"));
    // Waits for the end of the job, not for its success: a refused or failed separation gets past
    // this line too. Callers therefore look at the logged message titles next.
    QTRY_VERIFY_WITH_TIMEOUT(!d.dlg.jobs().separating(), JOB_LIMIT_MS);
}

void TestSeparationOptions::each_option_reaches_the_separator_data()
{
    // The values of each row below must follow the order and the types of these columns.
    QTest::addColumn<QStringList>("settings");  // "Label=value"
    QTest::addColumn<QStringList>("demucs");    // what Demucs is given between -o OUT and the song
    QTest::addColumn<QStringList>("rows");      // the list
    QTest::addColumn<QStringList>("pads");      // those that play
    QTest::addColumn<QStringList>("mixer");
    QTest::addColumn<bool>("drums");            // whether the repair and the drum details can run

    // Builds the four rows for one file ending: ".flac" gives "Drums — drums.flac" and so on. The
    // stem Demucs calls "other" is listed as "Melody".
    const auto four = [](const char* ext) {
        const QString e = QString::fromLatin1(ext);
        return QStringList{"Vocals \u2014 vocals" + e, "Drums \u2014 drums" + e, "Bass \u2014 bass" + e,
                           "Melody \u2014 other" + e};
    };
    // The pads have an order of their own, drums first, while the list and the Mixer begin with
    // the vocals.
    const QStringList four_pads = {"Drums", "Bass", "Vocals", "Melody"};
    const QStringList four_mixer = {"Vocals", "Drums", "Bass", "Melody"};
    QTest::newRow("the defaults: nothing added") << QStringList{} << QStringList{} << four(".wav") << four_pads
                                                 << four_mixer << true;
    QTest::newRow("WAV 24-bit") << QStringList{"Format=WAV 24-bit"} << QStringList{"--int24"} << four(".wav")
                                << four_pads << four_mixer << true;
    QTest::newRow("WAV 32-bit float") << QStringList{"Format=WAV 32-bit float"} << QStringList{"--float32"}
                                      << four(".wav") << four_pads << four_mixer << true;
    QTest::newRow("FLAC") << QStringList{"Format=FLAC"} << QStringList{"--flac"} << four(".flac") << four_pads
                          << four_mixer << true;
    // The control's text carries a unit, but Demucs is to get the bare number: "192 kbit/s"
    // becomes "192".
    QTest::newRow("MP3 at 192") << QStringList{"Format=MP3", "MP3 bitrate=192 kbit/s"}
                                << QStringList{"--mp3", "--mp3-bitrate", "192"} << four(".mp3") << four_pads
                                << four_mixer << true;
    QTest::newRow("vocals and no vocals")
        << QStringList{"Stems=Vocals / No vocals"} << QStringList{"--two-stems", "vocals"}
        << QStringList{"Vocals \u2014 vocals.wav", "No vocals \u2014 no_vocals.wav"}
        << QStringList{"Vocals", "No vocals"} << QStringList{"Vocals", "No vocals"} << false;
    // No bitrate is chosen here, yet 320 is expected on the command line: MP3 always states its
    // bitrate in these rows. The drums are one of the two stems, so the repair and the details
    // stay available.
    QTest::newRow("drums and no drums, as MP3")
        << QStringList{"Stems=Drums / No drums", "Format=MP3"}
        << QStringList{"--two-stems", "drums", "--mp3", "--mp3-bitrate", "320"}
        << QStringList{"Drums \u2014 drums.mp3", "No drums \u2014 no_drums.mp3"} << QStringList{"Drums", "No drums"}
        << QStringList{"Drums", "No drums"} << true;
    QTest::newRow("bass and no bass, as FLAC")
        << QStringList{"Stems=Bass / No bass", "Format=FLAC"} << QStringList{"--two-stems", "bass", "--flac"}
        << QStringList{"Bass \u2014 bass.flac", "No bass \u2014 no_bass.flac"} << QStringList{"Bass", "No bass"}
        << QStringList{"Bass", "No bass"} << false;
    // Only the stem itself is renamed to "Melody"; its counterpart keeps the name "No other". The
    // pads put "No other" first, the Mixer puts "Melody" first.
    QTest::newRow("other and no other")
        << QStringList{"Stems=Other / No other"} << QStringList{"--two-stems", "other"}
        << QStringList{"Melody \u2014 other.wav", "No other \u2014 no_other.wav"} << QStringList{"No other", "Melody"}
        << QStringList{"Melody", "No other"} << false;
    // The lists are compared item by item, so the order of the options on the command line is part
    // of what is checked, not just their presence.
    QTest::newRow("the CPU and the quality")
        << QStringList{"Device=CPU", "Shifts=2", "Overlap=0.5", "Segment=7", "Jobs=2"}
        << QStringList{"-d", "cpu", "--shifts", "2", "--overlap", "0.5", "--segment", "7", "-j", "2"}
        << four(".wav") << four_pads << four_mixer << true;
    QTest::newRow("a GPU where there is one") << QStringList{"Device=GPU (CUDA)"} << QStringList{"-d", "cuda"}
                                              << four(".wav") << four_pads << four_mixer << true;
}

void TestSeparationOptions::each_option_reaches_the_separator()
{
    QFETCH(QStringList, settings);
    QFETCH(QStringList, demucs);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, pads);
    QFETCH(QStringList, mixer);
    QFETCH(bool, drums);

    // Set before the window exists, and for every row, so that the row choosing the GPU does not
    // depend on the machine's hardware. The test of a missing device does not set it.
    env_->set("STEMDESK_STANDIN_CUDA", QStringLiteral("1"));
    DialogUnderTest d;
    d.dlg.show();
    // Both tips are read before anything is separated, as the baseline for the comparison at the
    // end.
    const QString fix_tip = d.ui.button(QStringLiteral("Fix Kick Ducking"))->toolTip();
    const QString kick_tip = d.ui.button(QStringLiteral("Extract Kick"))->toolTip();
    separate(d, settings);

    QCOMPARE(d.log.titles(), QStringList());
    QFile args(args_file_);
    QVERIFY(args.open(QIODevice::ReadOnly));
    const QStringList given = QString::fromUtf8(args.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Drops the four arguments in front and the song at the end. For "MP3 at 192" eight arguments
    // leave mid(4, 3), the three MP3 ones; with the defaults five arguments leave mid(4, 0), an
    // empty list.
    QCOMPARE(given.mid(4, given.size() - 5), demucs);
    QCOMPARE(d.ui.rows(), rows);
    QCOMPARE(d.ui.playable_pads(), pads);
    QVERIFY(d.ui.click("Open Mixer"));
    QCOMPARE(mixer_rows(d.dlg), mixer);
    mixer_reads_every_row(d.dlg);
    QCOMPARE(d.ui.can_click("Fix Kick Ducking"), drums);
    QCOMPARE(d.ui.can_click("Extract Kick"), drums);
    // Where the stems are two without the drums, the buttons say why they
    // cannot be used.
    QCOMPARE(d.ui.button(QStringLiteral("Fix Kick Ducking"))->toolTip() != fix_tip, !drums);
    // Works both ways: with drums the tip must be exactly the one read at the start, without them
    // it must have changed.
    QCOMPARE(d.ui.button(QStringLiteral("Extract Kick"))->toolTip() != kick_tip, !drums);
}

void TestSeparationOptions::stems_in_every_format_are_repaired_and_give_drum_details_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QStringList>("rows");   // after the repair and the kick
    QTest::addColumn<QStringList>("mixer");

    // Only the drums keep the chosen format. The repaired stems and the kick are WAV whatever was
    // chosen, so ".mp3" gives drums.mp3 beside bass_repaired.wav.
    const auto four = [](const char* ext) {
        const QString e = QString::fromLatin1(ext);
        return QStringList{"Vocals \u2014 vocals_repaired.wav", "Drums \u2014 drums" + e,
                           "Bass \u2014 bass_repaired.wav", "Melody \u2014 melody_repaired.wav",
                           "Kick \u2014 drums_kick.wav"};
    };
    // "A/B" marks the rows that were repaired; the drums and the kick taken from them have none.
    const QStringList four_mixer = {"Vocals A/B", "Drums", "Bass A/B", "Melody A/B", "Kick"};
    QTest::newRow("FLAC") << QStringList{"Format=FLAC"} << four(".flac") << four_mixer;
    QTest::newRow("MP3") << QStringList{"Format=MP3", "MP3 bitrate=128 kbit/s"} << four(".mp3") << four_mixer;
    QTest::newRow("WAV 32-bit float") << QStringList{"Format=WAV 32-bit float"} << four(".wav") << four_mixer;
    // With two stems the repair works on the one file that holds everything but the drums.
    QTest::newRow("drums and no drums, as FLAC")
        << QStringList{"Stems=Drums / No drums", "Format=FLAC"}
        << QStringList{"Drums \u2014 drums.flac", "No drums \u2014 no_drums_repaired.wav", "Kick \u2014 drums_kick.wav"}
        << QStringList{"Drums", "No drums A/B", "Kick"};
}

// FLAC and MP3 stems, and the rest of a song beside its drums, are
// repaired and give drum details as WAV stems do; a later scan of their
// folder lists the same.
void TestSeparationOptions::stems_in_every_format_are_repaired_and_give_drum_details()
{
    QFETCH(QStringList, settings);
    QFETCH(QStringList, rows);
    QFETCH(QStringList, mixer);

    DialogUnderTest d;
    d.dlg.show();
    separate(d, settings);
    QVERIFY(d.ui.click("Fix Kick Ducking"));
    // The repair has to end before the kick is asked for, so that the two jobs run one after the
    // other and the list is complete when it is compared.
    QVERIFY(wait_for_jobs(d.dlg, JOB_LIMIT_MS));
    QVERIFY(d.ui.click("Extract Kick"));
    QVERIFY(wait_for_jobs(d.dlg, JOB_LIMIT_MS));
    QCOMPARE(d.log.titles(), QStringList());
    QCOMPARE(d.ui.rows(), rows);
    QVERIFY(d.ui.click("Open Mixer"));
    QCOMPARE(mixer_rows(d.dlg), mixer);
    mixer_reads_every_row(d.dlg);

    QVERIFY(d.ui.click("Refresh Stems Folder"));
    // The same rows must come from the files in the folder alone, so the repaired names and the
    // kick have to be recognised again on a scan.
    QCOMPARE(d.ui.rows(), rows);
}

void TestSeparationOptions::a_device_that_is_not_there_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("last_line");  // of the message: what the separator said last
    // The two literals join into a single line without a break; the test compares it with what
    // follows the last newline of the message.
    QTest::newRow("a GPU where PyTorch finds no driver")
        << "GPU (CUDA)"
        << "RuntimeError: Found no NVIDIA driver on your system. Please check that you have an NVIDIA GPU and "
           "installed a driver from http://www.nvidia.com/Download/index.aspx";
}

// The separator's own failure is shown with its last lines, and nothing is
// left behind.
void TestSeparationOptions::a_device_that_is_not_there()
{
    QFETCH(QString, device);
    QFETCH(QString, last_line);
    DialogUnderTest d;
    separate(d, {QStringLiteral("Device=") + device});
    QCOMPARE(d.log.titles(), QStringList{"Demucs Error"});
    // Taking the first message is valid because the comparison above returns unless exactly one
    // was shown.
    const QString said = d.log.shown[0].text;
    // The window's own advice comes first and the separator's words after it. Only the start and
    // the last line are fixed here, so the lines between may vary.
    QVERIFY2(said.startsWith(QStringLiteral("GPU (CUDA) was chosen, but PyTorch finds no usable NVIDIA graphics card "
                                            "here.\nChoose Device: Auto or CPU")),
             qPrintable(said));
    QCOMPARE(said.section(QLatin1Char('\n'), -1), last_line);
    QCOMPARE(d.ui.bar_text("Stems progress"), QStringLiteral("Failed"));
    QCOMPARE(d.ui.rows(), QStringList());
    // A folder that was never created gives the same empty list as one that was emptied.
    QCOMPARE(QDir(home_->recordings()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

// A segment longer than the chosen model takes is refused before anything
// runs, naming it.
void TestSeparationOptions::a_refused_value_starts_nothing()
{
    DialogUnderTest d;
    // The limit belongs to the model, so the model is set along with the segment: 10 seconds is
    // too long for htdemucs_ft, while 7 passes with the default model.
    separate(d, {QStringLiteral("Model=htdemucs_ft"), QStringLiteral("Segment=10")});
    QCOMPARE(d.log.titles(), QStringList{"Invalid Separation Option"});
    QVERIFY2(d.log.shown[0].text.contains(QStringLiteral("10 seconds")) &&
                 d.log.shown[0].text.contains(QStringLiteral("htdemucs_ft")),
             qPrintable(d.log.shown[0].text));
    // Proof that the separator was not started; it relies on init having removed the file of an
    // earlier row.
    QVERIFY(!QFile::exists(args_file_));
    QCOMPARE(QDir(home_->recordings()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    // "Idle" and not "Failed": a refused value never becomes a job.
    QCOMPARE(d.ui.bar_text("Stems progress"), QStringLiteral("Idle"));
}

void TestSeparationOptions::the_options_are_remembered()
{
    QTemporaryDir dir;
    // Declared after its folder, so it is destroyed first and can still write its file.
    QSettings settings(dir.filePath(QStringLiteral("stemdesk.conf")), QSettings::IniFormat);
    const QStringList chosen = {"Model=mdx", "Stems=Drums / No drums", "Format=MP3", "MP3 bitrate=256 kbit/s",
                                "Device=CPU", "Shifts=3", "Overlap=0.4", "Segment=20", "Jobs=4"};
    SeparationOptions options;
    {
        // The first window is gone before the next is made, and only the copied options and the
        // settings outlive it. What the second window shows must have come through the settings.
        DialogUnderTest d;
        apply(d.ui, chosen);
        options = d.dlg.session().separation_options();
        save_window_settings(settings, d.dlg);
    }
    // The options hold plain values, not the controls' texts: "Drums / No drums" is kept as
    // "drums" and "256 kbit/s" as 256.
    QCOMPARE(options.two_stems, QStringLiteral("drums"));
    QCOMPARE(options.format, StemFormat::mp3);
    QCOMPARE(options.mp3_bitrate_kbps, 256);
    QCOMPARE(options.device, SeparationDevice::cpu);
    QCOMPARE(options.shifts, 3);
    QCOMPARE(options.overlap, 0.4);
    QCOMPARE(options.segment_s, 20);
    QCOMPARE(options.jobs, 4);

    DialogUnderTest again;
    restore_window_settings(settings, again.dlg);
    QVERIFY(again.dlg.session().separation_options() == options);
    QCOMPARE(again.ui.combo(QStringLiteral("Stems"))->currentText(), QStringLiteral("Drums / No drums"));
    QCOMPARE(again.ui.combo(QStringLiteral("Format"))->currentText(), QStringLiteral("MP3"));
    QCOMPARE(again.ui.combo(QStringLiteral("MP3 bitrate"))->currentText(), QStringLiteral("256 kbit/s"));
    QCOMPARE(again.ui.combo(QStringLiteral("Device"))->currentText(), QStringLiteral("CPU"));
    // The text of a spin box includes its suffix, so the 20 typed above reads back as "20 s".
    QCOMPARE(again.ui.spin_box(QStringLiteral("Segment"))->text(), QStringLiteral("20 s"));

    // A value no option takes (a file edited by hand) is left at what the
    // window had: the rest are still restored.
    settings.setValue(QStringLiteral("stems/shifts"), 99);
    settings.setValue(QStringLiteral("stems/format"), QStringLiteral("ogg"));
    // A new window still has its defaults, so these are what a rejected value leaves in place.
    DialogUnderTest edited;
    restore_window_settings(settings, edited.dlg);
    // Starts from all that was saved and puts back just the two spoiled values. The bitrate stays
    // at 256 although the format is no longer MP3, so each value is restored on its own.
    SeparationOptions expected = options;
    expected.shifts = SeparationOptions{}.shifts;
    expected.format = SeparationOptions{}.format;
    QVERIFY(edited.dlg.session().separation_options() == expected);
}

// The class with Q_OBJECT is defined in this source and not in a header, so the moc output has to
// be included after it for the program to link.
QTEST_MAIN(TestSeparationOptions)
#include "test_separation_options.moc"
