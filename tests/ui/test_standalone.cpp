// The standalone start, run as a real process.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "ui/host_attach.h"
#include "support/test_support.h"

using namespace stemdesk;

namespace {

// The defaults describe a failed run: if the program does not start or finish in time, the caller
// gets -1 and CrashExit, which no test here accepts.
struct Run {
    int exit_code = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QString out;
    QString err;
};

// Runs the program to its end with a home of its own and collects both output streams as text.
Run run_app(const QString& program, const QString& home)
{
    QProcess p;
    // Starts from the full environment, so that settings such as library paths still reach the
    // program, then replaces what the test controls.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    // The offscreen platform lets the window be shown on a machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("STEMDESK_QUIT_AFTER_SHOW"), QStringLiteral("1"));
    p.setProcessEnvironment(env);
    p.start(program, {});
    Run r;
    // False both on a timeout and when the program could not be started. After kill() the second
    // wait lets the process end before its QProcess is destroyed.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exit_code = p.exitCode();
    r.status = p.exitStatus();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

}  // namespace

class TestStandalone : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void starts_and_creates_recordings();
    void recordings_blocked_by_a_file();
    void missing_theme_collection();
    void environment_defaults_data();
    void environment_defaults();
};

void TestStandalone::starts_and_creates_recordings()
{
    QTemporaryDir home;
    const Run r = run_app(QStringLiteral(STEMDESK_APP_PATH), home.path());
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.exit_code, 0);
    // Any text on standard output fails this test; without a theme collection the same stream
    // carries one line, as missing_theme_collection checks.
    QCOMPARE(r.out, QString());  // themes.json sits beside the built app
    QVERIFY(QFileInfo(QDir(home.path()).filePath(QStringLiteral("recordings"))).isDir());
}

void TestStandalone::recordings_blocked_by_a_file()
{
    QTemporaryDir home;
    // A plain file under the folder's name makes it impossible to create the folder.
    QFile blocker(QDir(home.path()).filePath(QStringLiteral("recordings")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.write("not a folder");
    // Closing flushes the text, so all 12 bytes are on disk before the program starts.
    blocker.close();
    const Run r = run_app(QStringLiteral(STEMDESK_APP_PATH), home.path());
    // Checked before the exit code: a timed-out run has -1, which would also pass as "not 0".
    QCOMPARE(r.status, QProcess::NormalExit);
    QVERIFY(r.exit_code != 0);
    // Keeps only lines that contain "stemdesk", so that messages from Qt or the system do not
    // upset the count of one.
    const QStringList lines = r.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts).filter(QStringLiteral("stemdesk"));
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().contains(QStringLiteral("recordings")));
    QCOMPARE(blocker.size(), 12);  // the user's file is left alone
}

void TestStandalone::missing_theme_collection()
{
    // A copy of the app without a theme collection beside it.
    QTemporaryDir bin, home;
    const QString app = bin.filePath(QStringLiteral("stemdesk"));
    // QFile::copy also copies the permissions, so the copy can be run.
    QVERIFY(QFile::copy(QStringLiteral(STEMDESK_APP_PATH), app));
    const Run r = run_app(app, home.path());
    // A missing collection is no reason to stop: the program ends with 0 and names the fallback
    // theme in a single line.
    QCOMPARE(r.exit_code, 0);
    const QStringList lines = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().contains(QStringLiteral("not found")));
    QVERIFY(lines.first().contains(QStringLiteral("Fallback Dark")));
}

void TestStandalone::environment_defaults_data()
{
    QTest::addColumn<QByteArray>("name");
    // Separate from "given", because an empty variable differs from an unset one: unset gets the
    // default, while empty counts as the user's choice and stays empty.
    QTest::addColumn<bool>("set");
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("logging unset") << QByteArray("QT_LOGGING_RULES") << false << QByteArray()
                                   << QByteArray("*.debug=false;qt.multimedia.ffmpeg=false");
    QTest::newRow("logging empty kept") << QByteArray("QT_LOGGING_RULES") << true << QByteArray() << QByteArray();
    QTest::newRow("logging user value kept") << QByteArray("QT_LOGGING_RULES") << true << QByteArray("*=true")
                                             << QByteArray("*=true");
    QTest::newRow("backend unset") << QByteArray("QT_MEDIA_BACKEND") << false << QByteArray()
                                   << QByteArray("ffmpeg");
    QTest::newRow("backend user value kept") << QByteArray("QT_MEDIA_BACKEND") << true
                                             << QByteArray("gstreamer") << QByteArray("gstreamer");
}

void TestStandalone::environment_defaults()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, set);
    QFETCH(QByteArray, given);
    QFETCH(QByteArray, expected);
    // Read before the change and put back before the checks, since a failing QVERIFY or QCOMPARE
    // returns at once and would leave the variable altered for later rows.
    const QByteArray saved = qgetenv(name.constData());
    // qgetenv gives an empty array for both unset and empty, so this flag decides between
    // restoring and removing.
    const bool was_set = qEnvironmentVariableIsSet(name.constData());
    if (set)
        qputenv(name.constData(), given);
    else
        qunsetenv(name.constData());
    set_standalone_environment_defaults();
    const QByteArray now = qgetenv(name.constData());
    const bool now_set = qEnvironmentVariableIsSet(name.constData());
    if (was_set)
        qputenv(name.constData(), saved);
    else
        qunsetenv(name.constData());
    // Needed beside the comparison: in the "logging empty kept" row a removed variable would also
    // read as the expected empty value.
    QVERIFY(now_set);
    QCOMPARE(now, expected);
}

// No GUI application is needed here, as the windows belong to the processes that run_app starts.
QTEST_GUILESS_MAIN(TestStandalone)
#include "test_standalone.moc"
