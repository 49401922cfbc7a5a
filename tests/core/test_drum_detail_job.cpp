// One drum detail without a window: where its file goes, and the exact
// ffmpeg command it runs (with a stand-in ffmpeg that records its
// arguments), written beside its place and renamed into it when complete.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "jobs/drum_detail_job.h"
#include "jobs/drum_details.h"
#include "support/scoped_env.h"
#include "support/stem_files.h"
#include "support/test_support.h"

using namespace stemdesk;

// Checks the naming rule of drum_detail_output_path() by a table, then runs run_drum_detail() once
// from end to end. That run finds a shell script in place of ffmpeg through PATH; the script notes
// its arguments in a file and writes a token output. The test then compares the noted arguments
// one by one and looks at which files are left.
class TestDrumDetailJob : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void output_paths_data();
    void output_paths();
    void exact_command_line();
};

void TestDrumDetailJob::initTestCase()
{
    test::init_tools_for_tests();
}

void TestDrumDetailJob::output_paths_data()
{
    QTest::addColumn<QString>("drums");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QString>("output");
    QTest::newRow("percussion") << "/x/y/drums.wav" << "percussion" << "/x/y/drums_percussion.wav";
    // The new file is a WAV whatever the source was, and the earlier dot stays part of the name.
    QTest::newRow("only the last extension") << "/x/drums.repaired.flac" << "kick" << "/x/drums.repaired_kick.wav";
    // A bare file name has no folder to write beside, so the fallback folder, the third argument,
    // is used.
    QTest::newRow("no folder part") << "drums.wav" << "snare" << "/rec/drums_snare.wav";
    QTest::newRow("no extension") << "/x/Drums" << "hihat" << "/x/Drums_hihat.wav";
}

void TestDrumDetailJob::output_paths()
{
    QFETCH(QString, drums);
    QFETCH(QString, suffix);
    QFETCH(QString, output);
    QCOMPARE(drum_detail_output_path(drums, suffix, QStringLiteral("/rec")), output);
}

void TestDrumDetailJob::exact_command_line()
{
    QTemporaryDir dir;
    // The spaces, accent and dash in the folder's name show that the path reaches ffmpeg as one
    // unbroken argument.
    const QString drums = test::write_file(dir.filePath(QStringLiteral("Café — live")), QStringLiteral("drums.wav"));
    QVERIFY(!drums.isEmpty());
    // A stand-in ffmpeg that records its arguments and writes the output.
    QTemporaryDir bin;
    const QString log = bin.filePath(QStringLiteral("args.txt"));
    // The first loop writes one argument per line. The second leaves the last one in "last", which
    // works because the command ends with its output path.
    test::write_script(bin.filePath(QStringLiteral("ffmpeg")),
                       "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" + QFile::encodeName(log) +
                           "\"\nfor a in \"$@\"; do last=\"$a\"; done\nprintf RIFF > \"$last\"\n");
    const auto kind = drum_detail_kind(QStringLiteral("hihat"));
    QVERIFY(kind);
    const QString output = drum_detail_output_path(drums, kind->role, dir.path());
    DrumDetailResult result;
    {
        // PATH is changed for this block alone, with the script's folder in front so that it is
        // found before a real ffmpeg.
        test::ScopedEnv path;
        path.prepend_path(bin.path());
        result = run_drum_detail({drums, kind->role, kind->filter_chain, output});
    }

    QFile recorded(log);
    QVERIFY(recorded.open(QIODevice::ReadOnly));
    // Skipping empty parts drops the piece after the final line break, which would otherwise count
    // as an extra argument.
    const QStringList args = QString::fromUtf8(recorded.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Written beside its place, then renamed into it.
    QCOMPARE(output, QFileInfo(drums).dir().filePath(QStringLiteral("drums_hihat.wav")));
    // "-f wav" is needed because ffmpeg cannot tell the format from a name ending in ".part".
    QCOMPARE(args, (QStringList{"-y", "-i", drums, "-af", "highpass=f=6000,afftdn=nr=10", "-ac", "2", "-ar",
                                "48000", "-f", "wav", output + QStringLiteral(".part")}));
    QVERIFY(!result.failed);
    QCOMPARE(result.output, output);
    QVERIFY(QFileInfo(output).isFile());
    QVERIFY(!QFileInfo::exists(output + QStringLiteral(".part")));
}

QTEST_GUILESS_MAIN(TestDrumDetailJob)
#include "test_drum_detail_job.moc"
