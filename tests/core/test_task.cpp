// The one way work leaves the calling thread: a Task's result and failure,
// its stop on destruction, and parallel_for and run_together's failures.

#include <QTest>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/interrupt_watch.h"
#include "core/task.h"

#include <QCoreApplication>
#include <QProcess>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <signal.h>

using namespace stemdesk;

namespace {
constexpr const char* COMMAND_ARG = "--run-interrupted-command";
}

class TestTask : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void a_task_gives_its_result_or_its_failure()
    {
        Task<std::string> fine([](std::stop_token) { return std::string("stems"); });
        QCOMPARE(fine.get(), std::string("stems"));

        Task<int> failing([](std::stop_token) -> int { throw std::runtime_error("no drums"); });
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, failing.get());
    }

    // A task that waits for its stop is ended, not left behind, when it
    // goes; wait_for tells a running task from an ended one.
    void a_task_is_stopped_and_joined_when_it_goes()
    {
        std::atomic<bool> ended{false};
        {
            Task<void> waiting([&](std::stop_token stop) {
                while (!stop.stop_requested())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ended = true;
            });
            QVERIFY(!waiting.wait_for(std::chrono::milliseconds(20)));
        }
        QVERIFY(ended);
    }

    void parallel_for_runs_every_index_once_and_rethrows_the_first_failure_data()
    {
        QTest::addColumn<std::size_t>("threads");
        QTest::newRow("one thread") << std::size_t{1};
        QTest::newRow("the processors") << worker_count();
        QTest::newRow("more than indexes") << std::size_t{64};
    }
    void parallel_for_runs_every_index_once_and_rethrows_the_first_failure()
    {
        QFETCH(std::size_t, threads);
        std::vector<std::atomic<int>> runs(40);
        std::set<std::size_t> workers;
        std::mutex mutex;
        parallel_for(
            runs.size(),
            [&](std::size_t i, std::size_t worker) {
                ++runs[i];
                const std::lock_guard<std::mutex> lock(mutex);
                workers.insert(worker);
            },
            threads);
        for (const std::atomic<int>& r : runs)
            QCOMPARE(r.load(), 1);
        QVERIFY(*workers.rbegin() < std::max<std::size_t>(threads, 1));

        try {
            parallel_for(
                10,
                [](std::size_t i, std::size_t) {
                    if (i == 3 || i == 7)
                        throw std::runtime_error(std::to_string(i));
                },
                threads);
            QFAIL("no failure");
        } catch (const std::runtime_error& e) {
            QCOMPARE(std::string(e.what()), std::string("3"));
        }
    }

    // Stages that wait on each other: one failing stops the others, and its
    // failure is the one told.
    void run_together_stops_the_others_when_one_fails()
    {
        std::atomic<bool> stopped{false};
        const auto wait_for_stop = [&] {
            while (!stopped)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        try {
            run_together({wait_for_stop, [] { throw std::runtime_error("decoder"); }, wait_for_stop},
                         [&] { stopped = true; });
            QFAIL("no failure");
        } catch (const std::runtime_error& e) {
            QCOMPARE(std::string(e.what()), std::string("decoder"));
        }
        QVERIFY(stopped);
    }

    // Ctrl+C ends a command whose work stops at once, and one whose work
    // never returns (a library call that loops) after the grace period or
    // at a second Ctrl+C. The command is this program started again (a
    // process of its own, as a command is), told by its arguments what to
    // run; the signals are sent as a user would, once it is under way.
    void an_interrupted_command_ends_data()
    {
        QTest::addColumn<bool>("work_stops");
        QTest::addColumn<int>("signals");
        QTest::addColumn<int>("grace_ms");
        QTest::addColumn<int>("status");
        QTest::newRow("work that stops") << true << 1 << 60000 << 0;
        QTest::newRow("work that never returns") << false << 1 << 1000 << 128 + SIGINT;
        QTest::newRow("Ctrl+C twice") << false << 2 << 60000 << 128 + SIGINT;
    }
    void an_interrupted_command_ends()
    {
        QFETCH(bool, work_stops);
        QFETCH(int, signals);
        QFETCH(int, grace_ms);
        QFETCH(int, status);
        QProcess command;
        command.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        command.start(QCoreApplication::applicationFilePath(),
                      {QString::fromLatin1(COMMAND_ARG), work_stops ? QStringLiteral("stops") : QStringLiteral("loops"),
                       QString::number(grace_ms)});
        QVERIFY(command.waitForStarted());
        const auto said = [&command](const QByteArray& line) {
            while (!command.canReadLine())
                if (!command.waitForReadyRead(20000))
                    return false;
            return command.readLine().trimmed() == line;
        };
        QVERIFY(said("working"));
        for (int i = 0; i < signals; ++i) {
            QCOMPARE(::kill(pid_t(command.processId()), SIGINT), 0);
            // The next is sent once the command has taken this one.
            QVERIFY(said("asked to stop"));
        }
        // A second signal ends it well before the grace period would.
        QVERIFY(command.waitForFinished(20000 + (signals == 1 ? grace_ms : 0)));
        QCOMPARE(command.exitStatus(), QProcess::NormalExit);
        QCOMPARE(command.exitCode(), status);
    }
};

// The command the test above interrupts: work that stops when asked or
// never does, run as stemdesk-cli runs its work.
int run_interrupted_command(bool work_stops, int grace_ms)
{
    const InterruptWatch interrupts;
    std::stop_source stop;
    const auto say = [](const char* line) {
        std::fputs(line, stdout);
        std::fflush(stdout);
    };
    say("working\n");
    run_until_interrupted(
        interrupts, stop,
        [&] {
            int seen = 0;
            while (true) {
                // A stop comes after its signal is counted: one line for
                // each signal taken, then the work ends if it is to.
                const bool stopping = work_stops && stop.stop_requested();
                for (; seen < interrupts.times_caught(); ++seen)
                    say("asked to stop\n");
                if (stopping)
                    return;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        },
        std::chrono::milliseconds(grace_ms));
    return 0;
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], COMMAND_ARG) == 0)
        return run_interrupted_command(std::strcmp(argv[2], "stops") == 0, std::atoi(argv[3]));
    QCoreApplication app(argc, argv);
    TestTask test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_task.moc"
