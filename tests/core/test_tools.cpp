// Tool lookup, the ffprobe duration probe, the ffmpeg runner and the
// capability probes, with the real ffmpeg, ffprobe and yt-dlp.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "core/demucs_lookup.h"
#include "core/tools.h"
#include "support/media.h"
#include "support/scoped_env.h"
#include "support/test_support.h"

using namespace stemdesk;

// Runs each lookup, probe and runner against real tools, small scripts and generated media, then
// compares the answer with a fixed expectation. The tests share process-wide state: environment
// variables, the current folder and the HAS_ flags. A test that changes one of these has to put it
// back, because later tests look up ffmpeg, python3 and yt-dlp through the same PATH. Table-driven
// tests take their rows from the slot of the same name ending in _data.
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<double>)

using test::ScopedEnv;
using test::write_script;

Q_DECLARE_METATYPE(stemdesk::FfmpegRunResult::Status)

class TestTools : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QtTest calls this slot before the others, and calls a slot ending in _data just ahead of its
    // namesake to fill the rows.
    void initTestCase();
    void executable_dir();
    void which_beside_wins();
    void which_plain_name_beside_is_ignored();
    void which_exe_name_on_path();
    void which_not_found();
    void probe_duration_data();
    void probe_duration();
    void probe_missing_file();
    void parse_probe_answer_data();
    void parse_probe_answer();
    void probe_without_ffmpeg_flag();
    void runner_rejected_command();
    void runner_success();
    void runner_ffmpeg_gone();
    void downloader_version_data();
    void downloader_version();
    void downloader_probe();
    void demucs_module_probe();
    void demucs_module_probe_ignores_the_current_folder();
    void separator_lookup_order_data();
    void separator_lookup_order();
    void flags_on_this_machine();
};

void TestTools::initTestCase()
{
    test::init_tools_for_tests();
}

void TestTools::executable_dir()
{
    QCOMPARE(get_executable_dir(), QCoreApplication::applicationDirPath());
}

// The caller asks for "ffmpeg" and gets "ffmpeg.exe" from the folder beside the program, though
// PATH also offers a match under the exact name.
void TestTools::which_beside_wins()
{
    QTemporaryDir beside, on_path;
    write_script(beside.filePath(QStringLiteral("ffmpeg.exe")), "exit 0\n");
    write_script(on_path.filePath(QStringLiteral("ffmpeg")), "exit 0\n");
    ScopedEnv path;
    path.prepend_path(on_path.path());
    QCOMPARE(which_in(QStringLiteral("ffmpeg"), beside.path()), beside.filePath(QStringLiteral("ffmpeg.exe")));
}

// Beside the program only the .exe name counts: a bare "ffmpeg" there is passed over and the
// search goes on to PATH. Both files share a name, so only the full path tells which one was
// chosen.
void TestTools::which_plain_name_beside_is_ignored()
{
    QTemporaryDir beside, on_path;
    write_script(beside.filePath(QStringLiteral("ffmpeg")), "exit 0\n");
    write_script(on_path.filePath(QStringLiteral("ffmpeg")), "exit 0\n");
    ScopedEnv path;
    path.prepend_path(on_path.path());
    QCOMPARE(which_in(QStringLiteral("ffmpeg"), beside.path()), on_path.filePath(QStringLiteral("ffmpeg")));
}

void TestTools::which_exe_name_on_path()
{
    QTemporaryDir beside, on_path;
    write_script(on_path.filePath(QStringLiteral("demucs.exe")), "exit 0\n");
    write_script(on_path.filePath(QStringLiteral("demucs")), "exit 0\n");
    ScopedEnv path;
    // PATH is replaced here, not extended, so a demucs installed on the machine cannot answer.
    path.set("PATH", on_path.path());
    // A name that already ends in .exe is searched for as it stands: the plain "demucs" in the
    // same folder must not be returned.
    QCOMPARE(which_in(QStringLiteral("demucs.exe"), beside.path()), on_path.filePath(QStringLiteral("demucs.exe")));
    // Once the file also exists beside the program it wins over PATH, so the suffix is not added a
    // second time to a name that has it.
    write_script(beside.filePath(QStringLiteral("demucs.exe")), "exit 0\n");
    QCOMPARE(which_in(QStringLiteral("demucs.exe"), beside.path()), beside.filePath(QStringLiteral("demucs.exe")));
}

void TestTools::which_not_found()
{
    QTemporaryDir empty;
    ScopedEnv path;
    path.set("PATH", empty.path());
    // The same empty folder serves as both the place beside the program and the whole of PATH,
    // which leaves an empty optional as the answer.
    QCOMPARE(which_in(QStringLiteral("ffmpeg"), empty.path()), std::optional<QString>());
}

void TestTools::probe_duration_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<double>("seconds");
    // The expected value is in whole seconds, as probe_duration_seconds gives it; an empty
    // optional means that the file has no duration.
    QTest::addColumn<std::optional<qint64>>("expected");
    QTest::addColumn<bool>("has_audio");
    QTest::newRow("2.5 s rounds up") << "wav" << 2.5 << std::optional<qint64>(3) << true;
    QTest::newRow("2.49 s rounds down") << "wav" << 2.49 << std::optional<qint64>(2) << true;
    // A duration that rounds to 0 is still an answer: the optional holds 0, unlike the empty one
    // of the image and text rows.
    QTest::newRow("0.3 s gives 0") << "wav" << 0.3 << std::optional<qint64>(0) << true;
    QTest::newRow("video without sound") << "mp4" << 2.0 << std::optional<qint64>(2) << false;
    QTest::newRow("image has no duration") << "png" << 0.0 << std::optional<qint64>() << false;
    QTest::newRow("text is rejected") << "txt" << 0.0 << std::optional<qint64>() << false;
    QTest::newRow("random bytes named .mp3") << "mp3" << 0.0 << std::optional<qint64>() << false;
}

// One ffprobe run answers both questions; the duration probes agree with it.
void TestTools::probe_duration()
{
    QFETCH(QString, kind);
    QFETCH(double, seconds);
    QFETCH(std::optional<qint64>, expected);
    QFETCH(bool, has_audio);
    QTemporaryDir dir;
    // A leading dash and blanks in the name must not confuse ffprobe.
    const QString path = dir.filePath(QStringLiteral("-probe me.") + kind);
    if (kind == QLatin1String("wav")) {
        test::write_tone_wav(path, seconds);
    } else if (kind == QLatin1String("mp4")) {
        // With 2.0 seconds the filter reads testsrc=d=2:s=32x32, which makes a picture track and
        // no sound.
        QVERIFY(test::run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("testsrc=d=%1:s=32x32").arg(seconds), QStringLiteral("-c:v"),
                                  QStringLiteral("mpeg4"), path}));
    } else if (kind == QLatin1String("png")) {
        QVERIFY(test::run_ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("color=c=red:s=16x16"), QStringLiteral("-frames:v"),
                                  QStringLiteral("1"), path}));
    } else if (kind == QLatin1String("mp3")) {
        QVERIFY(test::write_noise(path, 200 * 1024));
    } else if (kind == QLatin1String("txt")) {
        // The file object goes out of scope at the end of this branch, which closes it and flushes
        // the text before ffprobe opens the path.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not audio at all\n");
    }
    const auto probed = probe_audio(path);
    // Even text and noise give a probe result, one with no audio and no duration. An empty outer
    // optional is kept for cases such as the missing file below.
    QVERIFY(probed);
    QCOMPARE(probed->has_audio, has_audio);
    // Comparing presence first makes the dereference below valid, since a failed QCOMPARE leaves
    // the function.
    QCOMPARE(probed->duration_s.has_value(), expected.has_value());
    if (expected)
        QVERIFY(qAbs(*probed->duration_s - seconds) < 0.01);
    // The probe keeps the fraction and this call rounds it: 2.49 stays within 0.01 of 2.49 above,
    // and becomes 2 here.
    QCOMPARE(probe_duration_seconds(path), expected);
    QCOMPARE(probe_has_audio(path), std::optional<bool>(has_audio));
}

// Without a file there is no answer at all, so probe_has_audio gives an empty optional and not one
// holding false, as it does for a silent video.
void TestTools::probe_missing_file()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("gone.wav"));
    QVERIFY(!probe_audio(path));
    QCOMPARE(probe_duration_seconds(path), std::optional<qint64>());
    QCOMPARE(probe_has_audio(path), std::optional<bool>());
}

// ffprobe's answer is read line by line, whatever ends the lines; only a
// positive finite number is a duration.
void TestTools::parse_probe_answer_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("has_audio");
    QTest::addColumn<std::optional<double>>("duration");
    QTest::newRow("audio") << "codec_type=audio\nduration=240.000000\n" << true << std::optional<double>(240.0);
    QTest::newRow("two streams, CRLF") << "codec_type=audio\r\ncodec_type=audio\r\nduration=1.5\r\n" << true
                                       << std::optional<double>(1.5);
    // A stream with no sample_rate line still counts as audio, and N/A for the duration does not
    // change that.
    QTest::newRow("no duration") << "codec_type=audio\nduration=N/A\n" << true << std::optional<double>();
    QTest::newRow("negative") << "codec_type=audio\nduration=-3\n" << true << std::optional<double>();
    // An exact zero is refused as a duration, while 0.3 is accepted and becomes 0 only when
    // rounded to whole seconds.
    QTest::newRow("zero") << "duration=0.000000\n" << false << std::optional<double>();
    // 1e999 is too large for a double, so it must not come through as infinity.
    QTest::newRow("beyond double") << "duration=1e999\n" << false << std::optional<double>();
    QTest::newRow("nothing") << "" << false << std::optional<double>();
    // Values have to match as a whole: "audiox" is not "audio", and the leading 12 of "12abc" is
    // not taken as a number.
    QTest::newRow("other words") << "codec_type=audiox\nduration=12abc\n" << false << std::optional<double>();
    // A stream of 0 Hz is what ffprobe makes of noise named .mp3.
    QTest::newRow("a stream of 0 Hz") << "codec_type=audio\nsample_rate=0\nduration=N/A\n" << false
                                      << std::optional<double>();
    QTest::newRow("a stream with its rate") << "codec_type=audio\nsample_rate=44100\nduration=2.5\n" << true
                                            << std::optional<double>(2.5);
    // One usable stream is enough: the first has a rate of 0 and does not count, the second has
    // 48000 and makes the answer true.
    QTest::newRow("the second of two streams has a rate")
        << "codec_type=audio\nsample_rate=0\ncodec_type=audio\nsample_rate=48000\nduration=3\n" << true
        << std::optional<double>(3.0);
    QTest::newRow("a rate of letters") << "codec_type=audio\nsample_rate=fast\n" << false << std::optional<double>();
}

void TestTools::parse_probe_answer()
{
    QFETCH(QString, answer);
    QFETCH(bool, has_audio);
    QFETCH(std::optional<double>, duration);
    const AudioProbe probe = parse_audio_probe(answer);
    QCOMPARE(probe.has_audio, has_audio);
    QCOMPARE(probe.duration_s, duration);
}

void TestTools::probe_without_ffmpeg_flag()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.wav"));
    test::write_tone_wav(path, 2.0);
    HAS_FFMPEG = false;
    // The result is stored and the flag set back before the comparison, because a failing QCOMPARE
    // returns at once and would leave HAS_FFMPEG false for the tests that follow.
    const auto d = probe_duration_seconds(path);
    HAS_FFMPEG = true;
    // The file is a valid two-second WAV, so the empty answer comes from the flag alone.
    QCOMPARE(d, std::optional<qint64>());
}

void TestTools::runner_rejected_command()
{
    QStringList args{QStringLiteral("ffmpeg"), QStringLiteral("-y"), QStringLiteral("-i"),
                     QStringLiteral("/nonexistent/in.wav"), QStringLiteral("/nonexistent/out.wav")};
    const FfmpegRunResult ran = run_ffmpeg_command(args);
    QCOMPARE(ran.status, FfmpegRunResult::Status::Failed);
    // The runner writes to the caller's list: the bare "ffmpeg" in first place becomes the full
    // path that the lookup found.
    QCOMPARE(args.first(), *which(QStringLiteral("ffmpeg")));
    QVERIFY(ran.message.contains(QStringLiteral("/nonexistent/in.wav")));
    QVERIFY(ran.message.contains(QStringLiteral("exit status 1")));
}

void TestTools::runner_success()
{
    QTemporaryDir dir;
    const QString in = dir.filePath(QStringLiteral("in put.wav"));
    const QString out = dir.filePath(QStringLiteral("out.wav"));
    test::write_tone_wav(in, 1.0);
    // The input's name contains a blank and must reach ffmpeg as one argument, which passing a
    // list instead of a command line allows.
    QStringList args{QStringLiteral("ffmpeg"), QStringLiteral("-y"), QStringLiteral("-i"), in,
                     QStringLiteral("-ar"), QStringLiteral("22050"), out};
    QVERIFY(run_ffmpeg_command(args).ok());
    // One second at 22050 Hz in 16-bit samples takes at least 44100 bytes, so the limit of 1000
    // tells real sound from a bare header.
    QVERIFY(QFileInfo(out).size() > 1000);
}

void TestTools::runner_ffmpeg_gone()
{
    QTemporaryDir empty;
    ScopedEnv path;
    path.set("PATH", empty.path());
    QStringList args{QStringLiteral("ffmpeg"), QStringLiteral("-version")};
    QVERIFY(HAS_FFMPEG);  // computed at start; the runner looks again
    QCOMPARE(run_ffmpeg_command(args).status, FfmpegRunResult::Status::NotFound);
    // When no program is found the list stays as the caller wrote it, in contrast to the rejected
    // command above.
    QCOMPARE(args.first(), QStringLiteral("ffmpeg"));
}

void TestTools::downloader_version_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("sections");
    QTest::newRow("debian 12") << "2023.03.04" << true;
    // This row and "day before" mark the limit: 2022.06.22 has sections, 2022.06.21 does not.
    QTest::newRow("first with sections") << "2022.06.22" << true;
    QTest::newRow("nightly suffix") << "2024.01.02.232421" << true;
    QTest::newRow("day before") << "2022.06.21" << false;
    QTest::newRow("older year") << "2021.12.27" << false;
    // A version that cannot be read as a date counts as one without sections.
    QTest::newRow("garbage") << "unknown" << false;
}

void TestTools::downloader_version()
{
    QFETCH(QString, version);
    QFETCH(bool, sections);
    QCOMPARE(downloader_version_has_sections(version), sections);
}

void TestTools::downloader_probe()
{
    // The installed yt-dlp is probed first, while PATH is still untouched.
    const DownloaderProbe real = detect_downloader();
    QVERIFY(real.present);
    QVERIFY(real.sections);

    QTemporaryDir fake;
    write_script(fake.filePath(QStringLiteral("yt-dlp")), "echo 2021.12.01\n");
    {
        // The inner block ends this PATH change before the script is rewritten and the next one
        // begins. 2021.12.01 lies before 2022.06.22, so the tool is present but has no sections.
        ScopedEnv path;
        path.prepend_path(fake.path());
        const DownloaderProbe old = detect_downloader();
        QVERIFY(old.present);
        QVERIFY(!old.sections);
    }
    // A yt-dlp that is found but exits with an error counts as absent.
    write_script(fake.filePath(QStringLiteral("yt-dlp")), "exit 3\n");
    ScopedEnv path;
    path.prepend_path(fake.path());
    QVERIFY(!detect_downloader().present);
}

void TestTools::demucs_module_probe()
{
    QTemporaryDir site;
    const QByteArray old = qgetenv("PYTHONPATH");
    qputenv("PYTHONPATH", QFile::encodeName(site.path()));
    // With an empty folder on PYTHONPATH nothing should be found, which requires a python3 that
    // has no demucs module of its own.
    QCOMPARE(detect_demucs_python(), QString());
    QVERIFY(QDir(site.path()).mkdir(QStringLiteral("demucs")));
    QFile init(site.filePath(QStringLiteral("demucs/__init__.py")));
    QVERIFY(init.open(QIODevice::WriteOnly));
    // find_spec must not run the package: importing it would fail loudly.
    init.write("raise SystemExit(7)\n");
    // Closing flushes the line to disk before the Python child process looks at the package.
    init.close();
    const QString python = detect_demucs_python();
    // PYTHONPATH is written back before the comparison, which may leave the function early.
    qputenv("PYTHONPATH", old);
    QCOMPARE(python, *which(QStringLiteral("python3")));
}

void TestTools::demucs_module_probe_ignores_the_current_folder()
{
    // A folder named demucs where stemdesk is started is no separator.
    QTemporaryDir here;
    QVERIFY(QDir(here.path()).mkpath(QStringLiteral("demucs")));
    QFile init(here.filePath(QStringLiteral("demucs/__init__.py")));
    QVERIFY(init.open(QIODevice::WriteOnly));
    init.close();
    ScopedEnv env;
    // With PYTHONPATH unset, the current folder is the only place this test offers the module
    // from.
    env.unset("PYTHONPATH");
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(here.path()));
    const QString python = detect_demucs_python();
    // The working folder is restored before the skip or the comparison can return, and before the
    // temporary folder is deleted.
    QVERIFY(QDir::setCurrent(before));
    if (!python.isEmpty())
        QSKIP("this machine's python3 has a demucs module of its own");
    QCOMPARE(python, QString());
}

void TestTools::separator_lookup_order_data()
{
    // Which of the places that hold a demucs command wins: stemdesk's own
    // environment, then PATH, then ~/.local/bin (uv tool, pipx), then a
    // Python's module.
    QTest::addColumn<QStringList>("places");  // "own", "path", "local", "module"
    QTest::addColumn<QString>("found");
    QTest::newRow("all") << QStringList{"own", "path", "local", "module"} << "own";
    QTest::newRow("PATH before ~/.local/bin") << QStringList{"path", "local", "module"} << "path";
    QTest::newRow("~/.local/bin, not yet on PATH") << QStringList{"local", "module"} << "local";
    QTest::newRow("the module last") << QStringList{"module"} << "module";
    QTest::newRow("none") << QStringList{} << "";
}

void TestTools::separator_lookup_order()
{
    QFETCH(QStringList, places);
    QFETCH(QString, found);
    QTemporaryDir root;
    const QString home = root.filePath(QStringLiteral("home"));
    const QString path_dir = root.filePath(QStringLiteral("bin"));
    QVERIFY(QDir().mkpath(home) && QDir().mkpath(path_dir));
    ScopedEnv env;
    // stemdesk's own environment and ~/.local/bin are both reached through HOME, so the row
    // decides what they contain, not the machine.
    env.set("HOME", home);
    // These variables can move the data and command folders away from their defaults under HOME,
    // where the paths below expect them.
    env.unset("XDG_DATA_HOME");
    for (const char* name : {"UV_TOOL_BIN_DIR", "PIPX_BIN_DIR", "XDG_BIN_HOME"})
        env.unset(name);
    env.set("PATH", path_dir + QDir::listSeparator() + QStringLiteral("/usr/bin:/bin"));
    const QString own = demucs_in_env(QDir(home).filePath(QStringLiteral(".local/share/stemdesk/demucs")));
    const QString on_path = QDir(path_dir).filePath(QStringLiteral("demucs"));
    const QString local = QDir(home).filePath(QStringLiteral(".local/bin/demucs"));
    const QMap<QString, QString> where{{"own", own}, {"path", on_path}, {"local", local}};
    // Only the places named in the row get a script. For {"path", "local", "module"} that is
    // bin/demucs and home/.local/bin/demucs, and the one in bin must be returned.
    for (const QString& place : places) {
        if (place == QLatin1String("module"))
            continue;
        QVERIFY(QDir().mkpath(QFileInfo(where[place]).path()));
        write_script(where[place], "exit 0\n");
    }
    // The module is not looked up here: find_separator is handed the interpreter's path, or an
    // empty string for a row without it.
    const QString python = places.contains(QStringLiteral("module")) ? QStringLiteral("/usr/bin/python3") : QString();
    const SeparatorCommand got = find_separator(python);
    if (found.isEmpty()) {
        QVERIFY(got.empty());
    } else if (found == QLatin1String("module")) {
        QCOMPARE(got.program, python);
        // A module is started through its interpreter, as python3 -m demucs, so the prefix carries
        // the two extra arguments; a demucs command of its own needs none.
        QCOMPARE(got.prefix, (QStringList{"-m", "demucs"}));
    } else {
        QCOMPARE(got.program, where[found]);
        QVERIFY(got.prefix.isEmpty());
    }
}

void TestTools::flags_on_this_machine()
{
    QVERIFY(HAS_FFMPEG);
    QVERIFY(HAS_DOWNLOADER);
    QVERIFY(HAS_DOWNLOAD_RANGE);
#ifdef STEMDESK_HAVE_SNDFILE
    QVERIFY(HAS_DUCK_DEPS);
#endif
#ifdef STEMDESK_HAVE_SOXR
    QVERIFY(HAS_HQ_RESAMPLER);
#endif
    // Demucs may or may not be installed, so the test asks only that the flag agrees with a fresh
    // lookup.
    QCOMPARE(bool(HAS_DEMUCS), !find_separator(DEMUCS_PYTHON).empty());
}

// The generated main creates the application object that applicationDirPath() needs.
QTEST_MAIN(TestTools)
#include "test_tools.moc"
