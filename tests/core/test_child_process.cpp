// Long child processes run from a job: lines as they arrive, the three ways
// a run can fail, and a stop that ends the child with its own children.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <stop_token>

#include "core/child_process.h"
#include "core/line_splitter.h"
#include "support/processes.h"

using namespace stemdesk;
using stemdesk::test::process_gone;

// Runs real python3 scripts through run_child_process and feeds hand-made byte chunks to
// LineSplitter, comparing the lines and the ending with expected ones. The splitter tests need no
// process: they call feed() for each chunk in order and finish() once at the end, joining what
// both return. The process tests build a ChildCommand, collect lines in handlers that run during
// the call, and check the returned ChildExit. The macro lets QTest carry a status through
// addColumn and QFETCH.
Q_DECLARE_METATYPE(ChildExit::Status)

namespace {

// With `-c`, Python takes the script from the command line, so an argument appended after it
// reaches the script as sys.argv[1]. Callers change the returned command before running it.
ChildCommand python(const QString& script)
{
    return {QStringLiteral("python3"), {QStringLiteral("-c"), script}, false, {}, {}};
}

// The lines of one run, a list per stream, in the order they arrived. How lines of the two streams
// interleave is not recorded.
struct Collected {
    QStringList out;
    QStringList err;
};

// The handlers hold `got` by reference and append to it while the child runs. The default stop
// token has no stop state, so such a run can never be asked to stop.
ChildExit run_collecting(const ChildCommand& command, Collected& got, std::stop_token stop = {})
{
    return run_child_process(
        command, [&](const QString& line) { got.out.append(line); },
        [&](const QString& line) { got.err.append(line); }, stop);
}

}  // namespace

class TestChildProcess : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void splitter_chunks_data();
    void splitter_chunks();
    void splitter_any_cut_data();
    void splitter_any_cut();
    void lines_of_both_streams_data();
    void lines_of_both_streams();
    void lines_arrive_while_it_runs();
    void endings_data();
    void endings();
    void stop_ends_the_whole_tree_data();
    void stop_ends_the_whole_tree();
};

void TestChildProcess::splitter_chunks_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("lines");

    // "d" has no line end, so it has to come from finish().
    QTest::newRow("three line ends") << QList<QByteArray>{"a\rb\nc\r\nd"} << QStringList{"a", "b", "c", "d"};
    // The CR already ends "a" in the first chunk; the splitter must remember it, or the LF that
    // opens the next chunk would add an empty line.
    QTest::newRow("CR LF split across chunks counts once")
        << QList<QByteArray>{"a\r", "\nb\n"} << QStringList{"a", "b"};
    // Each redraw starts with its CR, so the first CR ends a line that holds nothing: hence the
    // leading "".
    QTest::newRow("carriage-return redraws are lines")
        << QList<QByteArray>{"\r 10%", "\r 20%", "\r100%\n"} << QStringList{"", " 10%", " 20%", "100%"};
    QTest::newRow("UTF-8 split inside a character")
        << QList<QByteArray>{"caf\xc3", "\xa9\n"} << QStringList{QStringLiteral("caf\u00e9")};
    // The literal is in two pieces because a hex escape takes every hex digit after it: "\xffb"
    // would be read as one escape.
    QTest::newRow("invalid bytes become replacement characters")
        << QList<QByteArray>{"a\xff" "b\n"} << QStringList{QStringLiteral("a\ufffdb")};
    QTest::newRow("empty lines are kept") << QList<QByteArray>{"\n\n"} << QStringList{"", ""};
}

void TestChildProcess::splitter_chunks()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, lines);
    LineSplitter splitter;
    QStringList got;
    for (const QByteArray& chunk : chunks)
        got += splitter.feed(chunk);
    got += splitter.finish();
    QCOMPARE(got, lines);
}

void TestChildProcess::splitter_any_cut_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");

    // One replacement character is expected for each undecodable byte, not one for each broken
    // sequence: the three bytes f0 9f 8e give three.
    const QString bad = QStringLiteral("\ufffd");
    QTest::newRow("broken lead before a letter")
        << QByteArray("\r\xff\xc3" "a\r") << QStringList{QString(), bad + bad + QStringLiteral("a")};
    // The lead byte e2 expects two more bytes, but the LF after it must still end the line and not
    // be swallowed as part of the character.
    QTest::newRow("stray byte and broken lead before a line end")
        << QByteArray("\x9f\xe2\nx\n") << QStringList{bad + bad, QStringLiteral("x")};
    QTest::newRow("two-, three- and four-byte characters")
        << QByteArray("caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x8e\xb8\r\nok")
        << QStringList{QStringLiteral("caf\u00e9 \u2014 \U0001F3B8"), QStringLiteral("ok")};
    QTest::newRow("character cut off by the end of the output")
        << QByteArray("ab\n\xf0\x9f\x8e") << QStringList{QStringLiteral("ab"), bad + bad + bad};
    QTest::newRow("surrogate and overlong forms")
        << QByteArray("\xed\xa0\x80|\xe0\x80\xaf|\xc0\xaf\n")
        << QStringList{bad + bad + bad + QStringLiteral("|") + bad + bad + bad + QStringLiteral("|") + bad + bad};
}

// However the output is cut into chunks, the same lines come out.
void TestChildProcess::splitter_any_cut()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);

    const auto split = [](const QList<QByteArray>& chunks) {
        LineSplitter splitter;
        QStringList got;
        for (const QByteArray& chunk : chunks)
            got += splitter.feed(chunk);
        got += splitter.finish();
        return got;
    };
    QCOMPARE(split({bytes}), lines);
    // Both ends are included, so an empty first chunk and an empty second one are tried as well.
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        const QStringList got = split({bytes.left(cut), bytes.mid(cut)});
        if (got != lines)
            QFAIL(qPrintable(QStringLiteral("cut after byte %1: %2").arg(cut).arg(got.join(QLatin1Char('|')))));
    }
    // Byte by byte, a four-byte character is spread over four chunks, which a single cut cannot
    // do.
    QList<QByteArray> single_bytes;
    for (const char b : bytes)
        single_bytes.append(QByteArray(1, b));
    QCOMPARE(split(single_bytes), lines);
}

void TestChildProcess::lines_of_both_streams_data()
{
    QTest::addColumn<bool>("merge");
    QTest::addColumn<QStringList>("out");
    QTest::addColumn<QStringList>("err");

    // "last" is written without a line end, so it is reported only if the rest is handed over when
    // the output ends.
    QTest::newRow("separate") << false << QStringList{"one", "two", "three", "x=42", "last"}
                              << QStringList{"oops", "\u00e9t\u00e9"};
    QTest::newRow("merged") << true << QStringList{"one", "two", "three", "oops", "\u00e9t\u00e9", "x=42", "last"}
                            << QStringList{};
}

void TestChildProcess::lines_of_both_streams()
{
    QFETCH(bool, merge);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);

    // The flush after each write fixes the order in which the streams are written, which the
    // merged row relies on: "oops" falls between "three" and "x=42". The accented line goes out as
    // UTF-8 bytes through the buffer, whatever encoding the child's locale would choose.
    ChildCommand command = python(QStringLiteral(
        "import os, sys\n"
        "sys.stdout.write('one\\rtwo\\r\\nthree\\n'); sys.stdout.flush()\n"
        "sys.stderr.buffer.write('oops\\n\\u00e9t\\u00e9\\n'.encode()); sys.stderr.flush()\n"
        "sys.stdout.write('x=' + os.environ['STEMDESK_TEST_X'] + '\\nlast'); sys.stdout.flush()\n"));
    command.merge_output = merge;
    command.extra_environment.insert(QStringLiteral("STEMDESK_TEST_X"), QStringLiteral("42"));
    Collected got;
    const ChildExit exit = run_collecting(command, got);
    QCOMPARE(exit.status, ChildExit::Status::Exited);
    QCOMPARE(exit.exit_code, 0);
    QCOMPARE(got.out, out);
    QCOMPARE(got.err, err);
}

void TestChildProcess::lines_arrive_while_it_runs()
{
    // The child waits for a file that only the handler of its first line
    // creates: if lines came only at the end, it would give up and say so.
    QTemporaryDir dir;
    const QString flag = dir.filePath(QStringLiteral("seen"));
    // The child gives up after 600 waits of 0.05 s, about 30 s, so a failure ends the test instead
    // of hanging it.
    const ChildCommand command = python(QStringLiteral(
        "import os, sys, time\n"
        "print('first', flush=True)\n"
        "for _ in range(600):\n"
        "    if os.path.exists(sys.argv[1]): print('second'); sys.exit(0)\n"
        "    time.sleep(0.05)\n"
        "print('never saw the flag'); sys.exit(1)\n"));
    ChildCommand with_arg = command;
    with_arg.arguments << flag;
    QStringList lines;
    const ChildExit exit = run_child_process(
        with_arg,
        [&](const QString& line) {
            lines.append(line);
            if (line == QLatin1String("first")) {
                QFile f(flag);
                // A failed check here leaves only the handler; the child then never sees the file,
                // and the comparison of lines below fails too.
                QVERIFY(f.open(QIODevice::WriteOnly));
            }
        },
        nullptr, {});
    QCOMPARE(lines, (QStringList{"first", "second"}));
    QCOMPARE(exit.exit_code, 0);
}

void TestChildProcess::endings_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("script");
    QTest::addColumn<ChildExit::Status>("status");
    QTest::addColumn<int>("code");

    QTest::newRow("success") << "python3" << "pass" << ChildExit::Status::Exited << 0;
    QTest::newRow("exit code") << "python3" << "import sys; sys.exit(3)" << ChildExit::Status::Exited << 3;
    // SIGKILL cannot be caught, so the child surely ends by a signal and not with an exit code;
    // the code expected beside it is 0.
    QTest::newRow("crash") << "python3" << "import os, signal; os.kill(os.getpid(), signal.SIGKILL)"
                           << ChildExit::Status::Crashed << 0;
    QTest::newRow("failed to start") << "/nonexistent/stemdesk-no-such-program" << ""
                                     << ChildExit::Status::FailedToStart << 0;
}

void TestChildProcess::endings()
{
    QFETCH(QString, program);
    QFETCH(QString, script);
    QFETCH(ChildExit::Status, status);
    QFETCH(int, code);

    const ChildCommand command{program, {QStringLiteral("-c"), script}, false, {}, {}};
    Collected got;
    const ChildExit exit = run_collecting(command, got);
    QCOMPARE(exit.status, status);
    QCOMPARE(exit.exit_code, code);
    if (status == ChildExit::Status::FailedToStart || status == ChildExit::Status::Crashed)
        QVERIFY(!exit.error_text.isEmpty());
}

void TestChildProcess::stop_ends_the_whole_tree_data()
{
    QTest::addColumn<bool>("ignores_sigterm");
    QTest::newRow("child obeys SIGTERM") << false;
    // An ignored signal stays ignored in a program started later, so in this row the grandchild's
    // `sleep` ignores SIGTERM too, and ending either takes more than that signal.
    QTest::newRow("child ignores SIGTERM") << true;
}

void TestChildProcess::stop_ends_the_whole_tree()
{
    QFETCH(bool, ignores_sigterm);
    // The child starts a grandchild (as yt-dlp starts ffmpeg), names both and
    // then would run for a minute; the first line requests the stop.
    const ChildCommand command = python(QStringLiteral(
        "import os, signal, subprocess, sys, time\n"
        "if %1: signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
        "grandchild = subprocess.Popen(['sleep', '60'])\n"
        "print(os.getpid(), grandchild.pid, flush=True)\n"
        "time.sleep(60)\n")
                                            .arg(ignores_sigterm ? QStringLiteral("True") : QStringLiteral("False")));
    std::stop_source stop;
    QList<qint64> pids;
    const ChildExit exit = run_child_process(
        command,
        [&](const QString& line) {
            for (const QString& field : line.split(QLatin1Char(' ')))
                pids.append(field.toLongLong());
            // Requested from inside the handler, so the stop arrives while the run is under way
            // and both processes are known to have started.
            stop.request_stop();
        },
        nullptr, stop.get_token());
    QCOMPARE(exit.status, ChildExit::Status::Stopped);
    // Checked before the list is indexed: a failed QCOMPARE returns from the test, so pids[0] and
    // pids[1] are read only when both exist.
    QCOMPARE(pids.size(), 2);
    // Checked at once, without waiting: the child itself must be gone by the time the run returns.
    QVERIFY(process_gone(pids[0]));
    // The grandchild is reaped by whoever adopts it.
    QTRY_VERIFY_WITH_TIMEOUT(process_gone(pids[1]), 10000);
}

// No GUI application is created, so the tests need no display. The .moc include after it is
// required because a class with Q_OBJECT is defined in this .cpp.
QTEST_GUILESS_MAIN(TestChildProcess)
#include "test_child_process.moc"
