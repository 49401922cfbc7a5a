// The separation's options as Demucs users set them: the separator's
// command line each gives (as Demucs spells it, nothing for its own
// defaults, the file read last), and the values that are refused, each
// with a message that names it.

#include <QtTest>

#include "jobs/separation_worker.h"
#include "separator/separator.h"
#include "session/separation_options.h"
#include "support/scoped_env.h"

using namespace stemdesk;
using namespace stemdesk::test;

// Holds separation options against two results: the argument list that separator().launch() builds
// from them, and the text separation_options_problem() returns for them. Qt Test runs a slot once
// per row of the table its _data slot fills, so the names and types given to QFETCH must match the
// columns. Rows describe options as a change to the defaults, applied by with(). The metatype
// declaration lets SeparationOptions travel through those tables, which keep their values by
// metatype.
Q_DECLARE_METATYPE(stemdesk::SeparationOptions)

namespace {

// Starts from default-constructed options and applies the change, so a row states just what
// differs from the defaults. The parameter is a plain function pointer: a lambda converts to it as
// long as it captures nothing.
SeparationOptions with(void (*change)(SeparationOptions&))
{
    SeparationOptions options;
    change(options);
    return options;
}

}  // namespace

class TestSeparationArguments : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void command_line_data();
    void command_line();
    void refused_data();
    void refused();
};

void TestSeparationArguments::command_line_data()
{
    QTest::addColumn<SeparationOptions>("options");
    QTest::addColumn<QStringList>("arguments");  // between the output folder and the input

    // An empty list is a strict expectation: command_line() compares the whole argument list, so a
    // default value that was spelled out would fail this row.
    QTest::newRow("Demucs's own defaults: nothing") << SeparationOptions{} << QStringList{};
    QTest::newRow("two stems") << with([](SeparationOptions& o) { o.two_stems = QStringLiteral("vocals"); })
                               << QStringList{"--two-stems", "vocals"};
    QTest::newRow("WAV 24-bit") << with([](SeparationOptions& o) { o.format = StemFormat::wav24; })
                                << QStringList{"--int24"};
    QTest::newRow("WAV 32-bit float") << with([](SeparationOptions& o) { o.format = StemFormat::wav32f; })
                                      << QStringList{"--float32"};
    QTest::newRow("FLAC") << with([](SeparationOptions& o) { o.format = StemFormat::flac; }) << QStringList{"--flac"};
    // The row sets the format alone, so the 320 comes from the default of mp3_bitrate_kbps.
    QTest::newRow("MP3 at its default bitrate, said anyway")
        << with([](SeparationOptions& o) { o.format = StemFormat::mp3; })
        << QStringList{"--mp3", "--mp3-bitrate", "320"};
    QTest::newRow("MP3 at 128") << with([](SeparationOptions& o) {
        o.format = StemFormat::mp3;
        o.mp3_bitrate_kbps = 128;
    }) << QStringList{"--mp3", "--mp3-bitrate", "128"};
    // The bitrate may hold another value while the format is not MP3. It must then stay out of the
    // command and still pass the check at the start of command_line().
    QTest::newRow("a bitrate without MP3 is not said") << with([](SeparationOptions& o) { o.mp3_bitrate_kbps = 128; })
                                                       << QStringList{};
    QTest::newRow("CPU") << with([](SeparationOptions& o) { o.device = SeparationDevice::cpu; })
                         << QStringList{"-d", "cpu"};
    QTest::newRow("GPU") << with([](SeparationOptions& o) { o.device = SeparationDevice::cuda; })
                         << QStringList{"-d", "cuda"};
    // Zero is a count of its own, not "unset": the defaults add no argument, but zero shifts must
    // be said.
    QTest::newRow("no shifts") << with([](SeparationOptions& o) { o.shifts = 0; }) << QStringList{"--shifts", "0"};
    QTest::newRow("ten shifts") << with([](SeparationOptions& o) { o.shifts = 10; }) << QStringList{"--shifts", "10"};
    QTest::newRow("overlap") << with([](SeparationOptions& o) { o.overlap = 0.5; }) << QStringList{"--overlap", "0.5"};
    // Numbers are written in their shortest form: 0.0 becomes "0", not "0.0".
    QTest::newRow("no overlap") << with([](SeparationOptions& o) { o.overlap = 0.0; }) << QStringList{"--overlap", "0"};
    // Seven seconds is the most the htdemucs models take. command_line() checks its rows with
    // htdemucs, so 8 here would fail before any command was built.
    QTest::newRow("segment") << with([](SeparationOptions& o) { o.segment_s = 7; }) << QStringList{"--segment", "7"};
    QTest::newRow("jobs") << with([](SeparationOptions& o) { o.jobs = 4; }) << QStringList{"-j", "4"};
    // Lists compare element by element, so this row also fixes the order of the options: stems,
    // format, device, shifts, overlap, segment, jobs.
    QTest::newRow("everything at once") << with([](SeparationOptions& o) {
        o.two_stems = QStringLiteral("drums");
        o.format = StemFormat::flac;
        o.device = SeparationDevice::cpu;
        o.shifts = 2;
        o.overlap = 0.75;
        o.segment_s = 5;
        o.jobs = 2;
    }) << QStringList{"--two-stems", "drums", "--flac", "-d", "cpu", "--shifts", "2", "--overlap", "0.75",
                      "--segment", "5", "-j", "2"};
}

// Both forms of the command carry the options where Demucs reads them: after
// the model and the output folder, before the file.
void TestSeparationArguments::command_line()
{
    QFETCH(SeparationOptions, options);
    QFETCH(QStringList, arguments);
    // An empty string means that nothing is wrong. The model is the one launched below, because
    // the limit on the segment depends on the model.
    QCOMPARE(separation_options_problem(options, QStringLiteral("htdemucs")), QString());
    ScopedCapabilities caps;
    ScopedEnv env;
    for (const bool module : {false, true}) {
        if (module)
            use_standin_module(env);
        else
            use_standin_command(env);
        // The path with a space must come through as one element without quotes, since the
        // arguments stay a list.
        const SeparatorLaunch command = separator().launch(QStringLiteral("htdemucs"), QStringLiteral("/out"),
                                                           {QStringLiteral("/in/my song.wav")}, options);
        const QStringList head = module ? QStringList{"-m", "demucs"} : QStringList{};
        const QStringList expected =
            head + QStringList{"-n", "htdemucs", "-o", "/out"} + arguments + QStringList{"/in/my song.wav"};
        // QCOMPARE leaves the function when it fails, so the module form goes unchecked in a row
        // whose command form is wrong.
        QCOMPARE(command.arguments, expected);
    }
}

// The messages are complete texts, and an empty one means the options are accepted. The model is a
// column because one segment length can be refused for one model and taken for another.
void TestSeparationArguments::refused_data()
{
    QTest::addColumn<SeparationOptions>("options");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("message");

    QTest::newRow("a stem no model has") << with([](SeparationOptions& o) { o.two_stems = QStringLiteral("kazoo"); })
                                         << "htdemucs"
                                         << "'kazoo' is not a stem to keep on its own: two stems are vocals, drums, "
                                            "bass or other and the rest of the song.";
    QTest::newRow("a stem that looks like an option")
        << with([](SeparationOptions& o) { o.two_stems = QStringLiteral("--flac"); }) << "htdemucs"
        << "'--flac' is not a stem to keep on its own: two stems are vocals, drums, bass or other and the rest of the "
           "song.";
    // 100 lies between the listed 96 and 112, so a check of the range alone would let it through:
    // the value has to be one of the list.
    QTest::newRow("an MP3 bitrate MP3 has not") << with([](SeparationOptions& o) {
        o.format = StemFormat::mp3;
        o.mp3_bitrate_kbps = 100;
    }) << "htdemucs"
       << "100 kbit/s is not an MP3 bitrate: use one of 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320.";
    QTest::newRow("too many shifts") << with([](SeparationOptions& o) { o.shifts = 11; }) << "htdemucs"
                                     << "11 shifts are out of range: 0 to 10.";
    QTest::newRow("fewer than none") << with([](SeparationOptions& o) { o.shifts = -1; }) << "htdemucs"
                                     << "-1 shifts are out of range: 0 to 10.";
    QTest::newRow("an overlap of one") << with([](SeparationOptions& o) { o.overlap = 1.0; }) << "htdemucs"
                                       << "An overlap of 1 is out of range: 0 to 0.99.";
    // NaN compares false with every number, so a test for "below 0 or above 0.99" would accept it.
    // The check has to ask whether the value is inside the range.
    QTest::newRow("an overlap that is no number") << with([](SeparationOptions& o) { o.overlap = qQNaN(); })
                                                  << "htdemucs" << "An overlap of nan is out of range: 0 to 0.99.";
    // The model is htdemucs_ft rather than htdemucs, which shows that the limit of 7 seconds holds
    // for more than the default model.
    QTest::newRow("a segment longer than the Transformer's")
        << with([](SeparationOptions& o) { o.segment_s = 8; }) << "htdemucs_ft"
        << "A segment of 8 seconds is longer than htdemucs_ft was trained for: at most 7 seconds with the htdemucs "
           "models.";
    // mdx is not bound by the 7 seconds of the htdemucs models, so this row reaches the general
    // limit of 600.
    QTest::newRow("a segment beyond any") << with([](SeparationOptions& o) { o.segment_s = 601; }) << "mdx"
                                          << "A segment of 601 seconds is out of range: 1 to 600 seconds, or none for "
                                             "the model's own.";
    QTest::newRow("too many jobs") << with([](SeparationOptions& o) { o.jobs = 33; }) << "htdemucs"
                                   << "33 jobs are out of range: 0 to 32.";
    // What the Transformer models refuse, the others take.
    QTest::newRow("a long segment for another model") << with([](SeparationOptions& o) { o.segment_s = 40; }) << "mdx"
                                                      << "";
}

void TestSeparationArguments::refused()
{
    QFETCH(SeparationOptions, options);
    QFETCH(QString, model);
    QFETCH(QString, message);
    // The whole text is compared, so a change of wording in separation_options_problem() has to be
    // made in the rows too.
    QCOMPARE(separation_options_problem(options, model), message);
}

// The guiless main creates a QCoreApplication, so no display is needed. The .moc include after it
// is required because the class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestSeparationArguments)
#include "test_separation_arguments.moc"
